#pragma once
// JSON values as read: numbers keep their exact text, strings are decoded to valid UTF-8, objects
// keep every member in document order (repeated names included), and every value remembers its
// raw text in the source.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/cursor.h"
#include "util/error.h"

namespace vesk::json {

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

// Reads one value at the cursor into a tree; on failure the cursor stays where it was. For texts
// of a bounded size only: a tree costs many times its text, so whole untrusted files are read
// with the cursor into compact records instead.
Expected<Value> readValue(Cursor& c);

// Reads exactly one value with optional white space around it; anything after it is an error
// ("invalid character 'x' after top-level value").
Expected<Value> parse(std::string_view text, int maxDepth = kMaxDepth);

// Checks that the text is exactly one JSON value with optional white space around it; the error
// is the one parse would give. Builds nothing.
Status validate(std::string_view text, int maxDepth = kMaxDepth);

// True when the text is exactly one valid JSON value (with optional surrounding white space).
bool valid(std::string_view text);

}  // namespace vesk::json
