#pragma once
// DER for tests: builders of the universal types the time-stamp code reads, sequences, sets and
// tags, each in its DER form, over the library's writer; and a few reads the library does not
// need.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "der/reader.h"
#include "der/writer.h"
#include "util/text.h"

namespace vesk::der {

// The concatenation of encodings, in the order given.
Bytes concat(std::initializer_list<Bytes> parts);

// A SEQUENCE or SET whose contents are the given encodings in the order given. set() does not
// sort its members: a SET OF that must be in DER order is the caller's to sort.
Bytes sequence(std::initializer_list<Bytes> members);
Bytes set(std::initializer_list<Bytes> members);

// [n] EXPLICIT around one complete encoding (always constructed).
Bytes explicitTag(uint32_t n, std::span<const uint8_t> inner);
// [n] IMPLICIT: the contents kept, the tag replaced by a context-specific one.
Bytes implicitTag(uint32_t n, bool constructed, std::span<const uint8_t> contents);

// Universal types, each in its DER form. objectIdentifier expects a valid identifier: at least
// two arcs, the first 0, 1 or 2, the second below 40 unless the first is 2. generalizedTime
// writes YYYYMMDDHHMMSS, then a fraction without trailing zeros when nanosecond is not zero,
// then "Z".
Bytes integer(int64_t v);
Bytes integer(const Integer& v);
Bytes boolean(bool v);
Bytes null();
Bytes objectIdentifier(const ObjectIdentifier& oid);
Bytes octetString(std::span<const uint8_t> octets);
Bytes utf8String(std::string_view s);
Bytes generalizedTime(const GeneralizedTime& t);

// Decodes the whole of bytes as one element that must carry the tag, with nothing after it.
Expected<Element> readSingle(std::span<const uint8_t> bytes, const Tag& t);

// Reads a BOOLEAN (exactly one byte, 00 or FF); on failure nothing is consumed.
Expected<bool> readBoolean(Reader& r);

// The time in RFC 3339, UTC, with up to nine fraction digits, trailing zeros and an empty
// fraction dropped: "2024-05-01T12:00:00.5Z".
std::string rfc3339(const GeneralizedTime& t);

}  // namespace vesk::der
