#pragma once
// The one JSON cursor: a small non-owning view over JSON text that reads one token at a time.
// Every read skips white space first (which stays skipped), then moves past what it read on
// success and no further on failure. Nothing allocates except decoding a string into a caller's
// buffer. Which members a caller wants, whether names repeat, how deep it lets values go below the
// cursor's own bound: those are the caller's choices, layered on this vocabulary.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/scan.h"
#include "util/text.h"

namespace vesk::json {

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

// A name for a kind, as used in decoding messages ("string", "number", ...).
std::string_view kindName(Kind k);

// The default bound on nesting of arrays and objects. Deeper input is refused, never recursed.
inline constexpr int kMaxDepth = 1000;

// A string as written in the text, already checked: escapes well formed, no control byte.
struct StringToken {
  std::string_view body;  // between the quotation marks, as written
  bool escaped = false;   // holds a backslash escape
  bool high = false;      // holds a byte of 0x80 or more
  // True when body is already the decoded text (no escape, valid UTF-8).
  bool plain() const { return !escaped && (!high || isValidUTF8(body)); }
  // The string as written, quotation marks included.
  std::string_view written() const { return {body.data() - 1, body.size() + 2}; }
};

// Appends the decoded text of a checked string to out: escapes resolved, a lone surrogate and
// invalid UTF-8 replaced by U+FFFD.
void appendDecoded(const StringToken& s, std::string& out);

// The decoders' one message for a character that may not stand at text[pos]: "invalid character
// 'X' <context>", the character shown whole (a UTF-8 sequence as one character, an invalid byte
// as \xNN); past the end of the text, "unexpected end of JSON input".
Error invalidCharacter(std::string_view text, size_t pos, std::string_view context);

class Cursor {
 public:
  explicit Cursor(std::string_view text, int maxDepth = kMaxDepth)
      : s_(text), maxDepth_(maxDepth < kMaxDepth ? maxDepth : kMaxDepth) {
    kinds_[0] = 0;
  }

  std::string_view text() const { return s_; }
  size_t offset() const { return pos_; }
  // Objects and arrays entered and not yet closed.
  int depth() const { return depth_; }

  // Skips white space; the kind of the next value, or nullopt when no value can start there
  // (the end of the text, or a byte that begins no value).
  std::optional<Kind> peek();
  // Skips white space; true when nothing else is left.
  bool atEnd();

  // Reads a string, checked but not decoded.
  Status readString(StringToken& out);
  // Reads a string decoded into out (its storage reused).
  Status readString(std::string& out);
  // Reads a number's exact text.
  Status readNumber(std::string_view& out);
  Status readBool(bool& out);
  Status readNull();
  // Reads the opening brace or bracket of the next value, which must be an object or an array;
  // fails with "exceeded max depth" when that would open more containers than the bound.
  Status enterObject();
  Status enterArray();
  // In an object entered: steps to its next member, giving true and the member's name with the
  // cursor at its value, or closes the object and gives false. The value must be read or
  // skipped before the next step.
  Expected<bool> nextMember(StringToken& name);
  // The common case of the two reads above, taken only when it is plain: a member whose name, or
  // a string whose text, holds no escape and no byte of 0x80 or more, so that the text as
  // written is the decoded one. True when it was taken; false, with the cursor where it was, for
  // anything else (which the general reads then handle, faults included).
  bool plainMember(std::string_view& name);
  // The same for a member whose name is written exactly as want, which must be plain text: a
  // step taken without scanning for the name's end.
  bool plainMemberNamed(std::string_view want);
  bool plainString(std::string_view& out);
  // The common case of readNumber: an integer of one to eighteen digits with no fraction or
  // exponent, with a minus sign only when minusAllowed, its value (which fits either 64-bit type)
  // in magnitude and negative. False, with the cursor where it was, for anything else.
  bool plainInteger(bool minusAllowed, uint64_t& magnitude, bool& negative);
  // The common case of readBool: true or false spelt out. False, reading nothing, otherwise.
  bool plainBool(bool& out);
  // In an array entered: steps to its next element (true, the cursor at it), or closes the
  // array (false).
  Expected<bool> nextElement();
  // Reads the next value whatever its kind, giving its text; checked as skipValue checks it.
  Status readRaw(std::string_view& out);
  // Passes over one value of any kind, checked as every read checks, its nesting bounded as
  // enterObject bounds it, without recursing.
  Status skipValue();
  // The message for text left after a complete top-level value (at the offset it starts).
  Error trailing() const { return invalidCharacter(s_, pos_, "after top-level value"); }

 private:
  void skipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }
  // Every byte of JSON's white space is at most a space: one comparison passes over the rest.
  static bool isSpace(char c) {
    return static_cast<unsigned char>(c) <= ' ' &&
           (c == ' ' || c == '\t' || c == '\n' || c == '\r');
  }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  Error fault(size_t at, std::string_view context) const {
    return invalidCharacter(s_, at, context);
  }
  Status enter(char open);
  // Where the next member's name starts (its quotation mark) after white space and, unless the
  // object was just entered, a comma; npos when no name can start there.
  size_t plainNameAt() const;
  // Steps past the colon after a name whose closing quotation mark is at end; false, the cursor
  // where it was, without one.
  bool stepPastColon(size_t end);
  // The end of a plain string whose quotation mark is at p, or 0 when it is not plain.
  size_t plainStringEnd(size_t p) const {
    const size_t start = p + 1;
    bool high = false;
    const size_t end = start + plainStringPrefix(s_.data() + start, s_.size() - start, high);
    return end < s_.size() && s_[end] == '"' && !high ? end : 0;
  }
  Status literal(std::string_view word);
  // Scans a checked string starting at the quotation mark at pos_; on success pos_ is past it.
  Status scanString(StringToken& out);
  Status scanEscapedString(StringToken& out);
  // Records whether the container at depth d (1 for the outermost) is an object.
  void setObject(int d, bool object) {
    // A word's bits are set from the start as containers are entered at its depths.
    if (d % 64 == 0) kinds_[d / 64] = 0;
    uint64_t bit = uint64_t{1} << (d % 64);
    kinds_[d / 64] = object ? (kinds_[d / 64] | bit) : (kinds_[d / 64] & ~bit);
  }
  bool isObject(int d) const { return (kinds_[d / 64] >> (d % 64)) & 1; }

  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
  int maxDepth_;
  // Just entered a container: its first member or element takes no comma.
  bool fresh_ = false;
  // Only the bits of the containers open are ever read, each set when its container was entered,
  // so only the first word starts cleared (a cursor is made for every line, and clearing all the
  // words would cost more than reading a short line); setObject clears each later word as the
  // first depth it holds is entered.
  uint64_t kinds_[(kMaxDepth + 64) / 64];
};

// The members of an object whose text was checked as JSON before, one at a time: each member's
// name and its value's text, without reading the value. The text must be valid: a fault in it is
// a bug of the caller, and stops the program.
class CheckedMembers {
 public:
  explicit CheckedMembers(std::string_view object);
  // Reads the next member; false after the last.
  bool next(StringToken& name, std::string_view& value);

 private:
  Cursor c_;
};

// The elements of an array whose text was checked as JSON before, one at a time, as texts.
class CheckedElements {
 public:
  explicit CheckedElements(std::string_view array);
  // Reads the next element; false after the last.
  bool next(std::string_view& element);

 private:
  Cursor c_;
};

// The reads below run for every member of every export line: kept inline so that a plain string
// costs one vector scan and no call.

inline std::optional<Kind> Cursor::peek() {
  skipSpace();
  switch (at(pos_)) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
    case 'f':
      return Kind::Bool;
    case 'n':
      return Kind::Null;
    default:
      if (at(pos_) == '-' || isDigit(at(pos_))) return Kind::Number;
      return std::nullopt;
  }
}

inline bool Cursor::atEnd() {
  skipSpace();
  return pos_ >= s_.size();
}

inline Status Cursor::scanString(StringToken& out) {
  const size_t start = pos_ + 1;
  bool high = false;
  const size_t end = start + plainStringPrefix(s_.data() + start, s_.size() - start, high);
  if (end < s_.size() && s_[end] == '"') {
    out.body = s_.substr(start, end - start);
    out.escaped = false;
    out.high = high;
    pos_ = end + 1;
    return std::nullopt;
  }
  return scanEscapedString(out);
}

inline Status Cursor::readString(StringToken& out) {
  skipSpace();
  if (at(pos_) != '"') return fault(pos_, "looking for beginning of value");
  return scanString(out);
}

inline Status Cursor::readString(std::string& out) {
  StringToken t;
  VESK_RETURN_IF_ERROR(readString(t));
  if (t.plain()) {
    out.assign(t.body);
  } else {
    out.clear();
    appendDecoded(t, out);
  }
  return std::nullopt;
}

inline Expected<bool> Cursor::nextMember(StringToken& name) {
  skipSpace();
  size_t p = pos_;
  if (at(p) == '}') {
    pos_ = p + 1;
    --depth_;
    fresh_ = false;
    return false;
  }
  if (!fresh_) {
    if (at(p) != ',') return fault(p, "after object key:value pair");
    ++p;
    while (p < s_.size() && isSpace(s_[p])) ++p;
  }
  if (at(p) != '"') return fault(p, "looking for beginning of object key string");
  const size_t start = pos_;
  pos_ = p;
  if (auto err = scanString(name)) {
    pos_ = start;
    return *err;
  }
  skipSpace();
  if (at(pos_) != ':') {
    Error err = fault(pos_, "after object key");
    pos_ = start;
    return err;
  }
  ++pos_;
  fresh_ = false;
  return true;
}

inline size_t Cursor::plainNameAt() const {
  size_t p = pos_;
  while (p < s_.size() && isSpace(s_[p])) ++p;
  if (!fresh_) {
    if (at(p) != ',') return std::string_view::npos;
    ++p;
    while (p < s_.size() && isSpace(s_[p])) ++p;
  }
  return at(p) == '"' ? p : std::string_view::npos;
}

inline bool Cursor::stepPastColon(size_t end) {
  size_t colon = end + 1;
  while (colon < s_.size() && isSpace(s_[colon])) ++colon;
  if (at(colon) != ':') return false;
  pos_ = colon + 1;
  fresh_ = false;
  return true;
}

inline bool Cursor::plainMember(std::string_view& name) {
  const size_t p = plainNameAt();
  if (p == std::string_view::npos) return false;
  const size_t end = plainStringEnd(p);
  if (end == 0 || !stepPastColon(end)) return false;
  name = s_.substr(p + 1, end - p - 1);
  return true;
}

inline bool Cursor::plainMemberNamed(std::string_view want) {
  const size_t p = plainNameAt();
  if (p == std::string_view::npos) return false;
  const size_t end = p + 1 + want.size();
  if (end >= s_.size() || s_[end] != '"' ||
      !sameShortBytes(s_.data() + p + 1, want.data(), want.size())) {
    return false;
  }
  return stepPastColon(end);
}

inline bool Cursor::plainString(std::string_view& out) {
  size_t p = pos_;
  while (p < s_.size() && isSpace(s_[p])) ++p;
  if (at(p) != '"') return false;
  const size_t end = plainStringEnd(p);
  if (end == 0) return false;
  out = s_.substr(p + 1, end - p - 1);
  pos_ = end + 1;
  return true;
}

inline bool Cursor::plainInteger(bool minusAllowed, uint64_t& magnitude, bool& negative) {
  size_t p = pos_;
  while (p < s_.size() && isSpace(s_[p])) ++p;
  negative = minusAllowed && at(p) == '-';
  if (negative) ++p;
  const size_t first = p;
  uint64_t v = 0;
  // Eighteen digits stay below 10^18, in range of both types; a longer integer is read in general.
  const size_t last = s_.size() - first > 18 ? first + 18 : s_.size();
  for (; p < last; ++p) {
    const auto d = static_cast<unsigned char>(s_[p]) - unsigned{'0'};
    if (d > 9) break;
    v = v * 10 + d;
  }
  if (p == first || (s_[first] == '0' && p - first > 1)) return false;
  const char next = at(p);
  if (isDigit(next) || next == '.' || next == 'e' || next == 'E') return false;
  magnitude = v;
  pos_ = p;
  return true;
}

inline bool Cursor::plainBool(bool& out) {
  size_t p = pos_;
  while (p < s_.size() && isSpace(s_[p])) ++p;
  const size_t left = s_.size() - p;
  if (left >= 4 && std::memcmp(s_.data() + p, "true", 4) == 0) {
    out = true;
    pos_ = p + 4;
    return true;
  }
  if (left >= 5 && std::memcmp(s_.data() + p, "false", 5) == 0) {
    out = false;
    pos_ = p + 5;
    return true;
  }
  return false;
}

inline Expected<bool> Cursor::nextElement() {
  skipSpace();
  if (at(pos_) == ']') {
    // After a comma the element is read first, and fails on the bracket.
    ++pos_;
    --depth_;
    fresh_ = false;
    return false;
  }
  if (!fresh_) {
    if (at(pos_) != ',') return fault(pos_, "after array element");
    ++pos_;
  }
  fresh_ = false;
  return true;
}

}  // namespace vesk::json
