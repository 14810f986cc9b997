#pragma once
// A minimal DER writer: identifier, shortest definite length and contents, plus builders for
// the universal types the time-stamp code reads. Used to re-encode signed attributes under their
// universal SET tag and to build structures in tests.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "der/reader.h"
#include "util/text.h"

namespace vesk::der {

// The identifier and length octets of an element with this tag and contents length: short-form
// tag numbers below 31, long form above; the shortest definite length form. Never fails.
Bytes header(const Tag& t, size_t length);

// A complete element: header(t, contents.size()) followed by the contents exactly as given.
Bytes element(const Tag& t, std::span<const uint8_t> contents);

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

}  // namespace vesk::der
