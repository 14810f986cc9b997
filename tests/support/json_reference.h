#pragma once
// A second, plainly written reader of JSON text, kept apart from the program's own: a recursive
// descent over the JSON grammar that only says whether a text is one JSON value and, if not, where
// its first fault is. Tests and fuzz targets compare the program's reader with it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::testing {

// The first fault of a text that is not one JSON value.
struct JsonFault {
  // The offset of the byte that may not stand there; the text's size when the text ends too soon.
  size_t offset = 0;
  // What the reader was looking for at that byte ("looking for beginning of value", "after
  // array element", ...); empty when the text ends too soon or nests too deep.
  std::string_view context;
  // The bracket or brace at offset would open more containers than allowed.
  bool tooDeep = false;
};

// Checks that text is exactly one JSON value with optional white space (space, tab, line feed,
// carriage return) around it, nested at most maxDepth arrays and objects deep. Returns the first
// fault in reading order, or nullopt for valid text.
std::optional<JsonFault> referenceJsonFault(std::string_view text, int maxDepth);

// The program's message for a fault the reference found: "exceeded max depth", "unexpected end of
// JSON input", or "invalid character 'X' <context>" with the character shown by the program's
// own message builder (the offset and the context are the reference's).
std::string referenceJsonMessage(std::string_view text, const JsonFault& fault);

}  // namespace vesk::testing
