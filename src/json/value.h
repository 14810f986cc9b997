#pragma once
// JSON values as read: numbers keep their exact text, strings are decoded to valid UTF-8, objects
// keep every member in document order (repeated names included), and every value remembers its
// raw text in the source.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vesk::json {

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

// A name for a kind, as used in decoding messages ("string", "number", ...).
std::string_view kindName(Kind k);

struct Member;

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;             // the decoded string, or the number's exact text
  std::vector<Value> items;     // array elements
  std::vector<Member> members;  // object members in document order, repeated names kept
  std::string_view raw;         // this value's text in the source it was read from

  bool isNull() const { return kind == Kind::Null; }
  // The last member with exactly this name, or nullptr.
  const Value* find(std::string_view name) const;
};

struct Member {
  std::string name;
  Value value;
};

// The default bound on nesting of arrays and objects. Deeper input is refused, never recursed.
inline constexpr int kMaxDepth = 1000;

// A cursor over JSON text that reads one complete value at a time.
class Reader {
 public:
  explicit Reader(std::string_view text, int maxDepth = kMaxDepth)
      : s_(text), maxDepth_(maxDepth) {}

  // Reads the next value after optional white space; fails on a syntax error, on the end of
  // input ("unexpected end of JSON input") or on nesting deeper than the bound.
  Expected<Value> readValue();
  // Checks the next value as readValue would, with the same messages, keeping nothing.
  Status skipValue();
  // Reads the next value, which must be a string, decoded as readValue decodes strings (invalid
  // UTF-8 replaced), into out, reusing its storage.
  Status readString(std::string& out);
  // Skips white space; true when nothing else is left.
  bool atEnd();
  size_t offset() const { return pos_; }

 private:
  Status parseValue(Value* out, int depth);
  Status parseString(std::string* out);
  Status parseNumber(Value* out);
  Error unexpected(std::string_view context) const;
  void skipSpace();

  std::string_view s_;
  size_t pos_ = 0;
  int maxDepth_;
};

// Reads exactly one value with optional white space around it; anything after it is an error
// ("invalid character 'x' after top-level value").
Expected<Value> parse(std::string_view text, int maxDepth = kMaxDepth);

// Checks that the text is exactly one JSON value with optional white space around it; the error
// is the one parse would give. Builds nothing.
Status validate(std::string_view text, int maxDepth = kMaxDepth);

// The decoders' one message for a character that may not stand at text[pos]: "invalid character
// 'X' <context>", the character shown whole (a UTF-8 sequence as one character, an invalid byte
// as \xNN). pos must lie inside text.
Error invalidCharacter(std::string_view text, size_t pos, std::string_view context);

// True when the text is exactly one valid JSON value (with optional surrounding white space).
bool valid(std::string_view text);

}  // namespace vesk::json
