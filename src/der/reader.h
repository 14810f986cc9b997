#pragma once
// A small, strict DER reader: a cursor over a byte view that takes one element at a time.
//
// Only the distinguished encoding is accepted: definite lengths in their shortest form, tag
// numbers in their shortest form, minimal INTEGER contents, BOOLEAN as 00 or FF, and universal
// types primitive or constructed as their definition requires. Every read is checked against the
// bytes left, so no read ever goes past the end of the view, and nesting is bounded. The reader
// never copies: elements are views into the caller's bytes, which must outlive them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/text.h"

namespace vesk::der {

// Every decoding failure wraps this sentinel; its text is "der: <what went wrong>".
extern const Sentinel ErrDER;

// The deepest nesting a reader enters: a top-level cursor is level 0, each enter() one more.
inline constexpr int kMaxDepth = 32;

enum class Class : uint8_t { Universal = 0, Application = 1, ContextSpecific = 2, Private = 3 };

// An identifier: class, primitive or constructed, and tag number.
struct Tag {
  Class cls = Class::Universal;
  bool constructed = false;
  uint32_t number = 0;
  bool operator==(const Tag&) const = default;
};

namespace tag {
inline constexpr Tag Boolean{Class::Universal, false, 1};
inline constexpr Tag Integer{Class::Universal, false, 2};
inline constexpr Tag BitString{Class::Universal, false, 3};
inline constexpr Tag OctetString{Class::Universal, false, 4};
inline constexpr Tag Null{Class::Universal, false, 5};
inline constexpr Tag ObjectIdentifier{Class::Universal, false, 6};
inline constexpr Tag UTF8String{Class::Universal, false, 12};
inline constexpr Tag Sequence{Class::Universal, true, 16};
inline constexpr Tag Set{Class::Universal, true, 17};
inline constexpr Tag PrintableString{Class::Universal, false, 19};
inline constexpr Tag IA5String{Class::Universal, false, 22};
inline constexpr Tag UTCTime{Class::Universal, false, 23};
inline constexpr Tag GeneralizedTime{Class::Universal, false, 24};
// A context-specific tag [n]; explicit tagging is always constructed.
constexpr Tag context(uint32_t n, bool constructed) {
  return Tag{Class::ContextSpecific, constructed, n};
}
}  // namespace tag

// A readable name for a tag: "SEQUENCE", "INTEGER", "[0]", "[APPLICATION 3]", "[UNIVERSAL 30]".
std::string tagName(const Tag& t);

// One element as read: its tag, its complete encoding (identifier, length and contents) and its
// contents. Both byte views point into the bytes the reader was given.
struct Element {
  Tag tag;
  std::span<const uint8_t> encoding;
  std::span<const uint8_t> contents;
};

// An element kept undecoded in a record that outlives the input: a copy of the complete
// encoding, with the contents as a view into that copy.
struct RawValue {
  Tag tag;
  Bytes encoding;
  size_t headerLength = 0;

  static RawValue of(const Element& e);
  std::span<const uint8_t> contents() const {
    return std::span<const uint8_t>(encoding).subspan(headerLength);
  }
};

// An INTEGER of any size, kept as its minimal big-endian two's-complement contents (at least one
// byte). Because the form is minimal, two integers are equal exactly when their bytes are.
struct Integer {
  Bytes bytes;

  static Integer of(int64_t v);
  bool negative() const { return !bytes.empty() && (bytes[0] & 0x80) != 0; }
  // The value when it fits a signed 64-bit integer, else nullopt.
  std::optional<int64_t> toInt64() const;
  bool operator==(const Integer&) const = default;
};

// An OBJECT IDENTIFIER as its arcs; compared arc by arc.
struct ObjectIdentifier {
  std::vector<uint64_t> arcs;

  // Dotted decimal, e.g. "1.2.840.113549.1.7.2".
  std::string dotted() const;
  bool operator==(const ObjectIdentifier&) const = default;
};

// A GeneralizedTime in its DER form YYYYMMDDHHMMSS[.f]Z: always UTC. Fraction digits beyond the
// nanosecond are read but not kept.
struct GeneralizedTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanosecond = 0;

  // Whole seconds since 1970-01-01T00:00:00Z (negative before it).
  int64_t unixSeconds() const;
  bool operator==(const GeneralizedTime&) const = default;
};

// Contents decoders, for an element already read (for instance one kept as "any element"). Each
// checks only the contents; the tag is the caller's business. They fail with ErrDER.
//
// parseInteger: non-empty, minimal contents. parseBoolean: exactly one byte, 00 or FF.
// parseObjectIdentifier: non-empty, every arc in its shortest form, no arc above 2^64-1, the last
// sub-identifier complete. parseGeneralizedTime: digits, a fraction only with at least one digit
// and no trailing zero, a final "Z", and a real calendar date and time of day (no leap second).
Expected<Integer> parseInteger(std::span<const uint8_t> contents);
Expected<bool> parseBoolean(std::span<const uint8_t> contents);
Expected<ObjectIdentifier> parseObjectIdentifier(std::span<const uint8_t> contents);
Expected<GeneralizedTime> parseGeneralizedTime(std::span<const uint8_t> contents);

// A cursor over a sequence of DER elements. Reads take the next element and move past it; a
// failed read leaves the cursor where it was. A reader created over a byte view sits at nesting
// level 0; enter() gives a reader over an element's contents one level deeper.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}
  explicit Reader(const Bytes& data) : data_(data) {}
  // A reader only views its bytes, so it cannot be made over a temporary.
  explicit Reader(Bytes&&) = delete;

  // Whether anything is left; callers that must consume a whole structure check this at the
  // end, and callers that ignore extra trailing elements of a SEQUENCE simply stop reading.
  bool empty() const { return data_.empty(); }
  size_t remaining() const { return data_.size(); }
  int depth() const { return depth_; }

  // Reads the next element whatever its tag, keeping its complete encoding and its contents.
  // Fails when nothing is left, or the identifier or length is malformed, non-minimal,
  // indefinite, or longer than the bytes left.
  Expected<Element> readAny();
  // Reads the next element, which must carry exactly this tag; fails as readAny does and when
  // the tag differs. On failure nothing is consumed.
  Expected<Element> read(const Tag& t);
  // For OPTIONAL fields: when the next element carries this tag, reads it; when nothing is left
  // or the tag differs, consumes nothing and gives nullopt. Fails when the next element is
  // malformed, whatever its tag.
  Expected<std::optional<Element>> readOptional(const Tag& t);
  // For optional fields of any tag: reads the next element when anything is left, else nullopt.
  Expected<std::optional<Element>> readOptionalAny();

  // A reader over the contents of an element, one nesting level deeper. Fails when that level
  // would exceed kMaxDepth.
  Expected<Reader> enter(const Element& e) const;
  // Reads a SEQUENCE (or SET) and gives a reader over its contents, one level deeper. Elements
  // left in that reader are the caller's to check or to ignore.
  Expected<Reader> readSequence();
  Expected<Reader> readSet();

  // Read an element of the named universal type and decode its contents with the matching
  // parse function above. readOctetString gives a view of the octets; readNull requires empty
  // contents. On failure nothing is consumed.
  Expected<Integer> readInteger();
  Expected<ObjectIdentifier> readObjectIdentifier();
  Expected<std::span<const uint8_t>> readOctetString();
  Expected<GeneralizedTime> readGeneralizedTime();
  Status readNull();

 private:
  Reader(std::span<const uint8_t> data, int depth) : data_(data), depth_(depth) {}
  // Decodes the next element's identifier and length without moving.
  Expected<Element> next() const;

  std::span<const uint8_t> data_;
  int depth_ = 0;
};

}  // namespace vesk::der
