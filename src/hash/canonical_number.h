#pragma once
// The canonical text of JSON numbers: the exact decimal expansion of the value, without exponent,
// computed on digit strings (never through binary floating point), and the canonical text of
// binary floating-point values.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vesk::hash {

// The bound on written and adjusted exponents; integer results may have one digit more.
inline constexpr int64_t maxJSONExp = 100000;

// Number text split into its parts. The digit views point into the parsed text.
struct parsedJSONNumber {
  bool neg = false;             // the text began with "-"
  std::string_view intDigits;   // "0", or digits not starting with "0"
  std::string_view fracDigits;  // digits after the point as written; empty without a point
  int64_t exp = 0;              // the written exponent with its sign
};

// The canonical text of JSON number text: "1.50e1" -> "15", "-0.0" -> "0", "1e-7" -> "0.0000001".
Expected<std::string> canonicalJSONNumber(std::string_view s);
// The same, appended to out; out is unchanged on error.
Status appendCanonicalJSONNumber(std::string& out, std::string_view s);

// The RFC 8259 number grammar with the exponent bounds.
Expected<parsedJSONNumber> parseJSONNumber(std::string_view s);
// Parser steps: each reads from position pos of s and returns the position after what it read.
Expected<size_t> scanJSONSign(std::string_view s, parsedJSONNumber& n);
Expected<size_t> parseJSONIntDigits(std::string_view s, size_t pos, parsedJSONNumber& n);
Expected<size_t> parseJSONFracDigits(std::string_view s, size_t pos, parsedJSONNumber& n);
Expected<size_t> parseJSONExponent(std::string_view s, size_t pos, parsedJSONNumber& n);
// Accumulates the exponent digits at pos (at least one) into value, refusing a magnitude above
// maxJSONExp before it can grow further.
Expected<size_t> parseExpDigits(std::string_view s, size_t pos, int64_t& value);

// Formats a parsed number; s is the whole number text, used in messages.
Status formatCanonicalNumber(std::string& out, std::string_view s, const parsedJSONNumber& n);
// The integer M x 10^adj for adj >= 0, bounded to maxJSONExp + 1 digits.
Status formatCanonicalInt(std::string& out, std::string_view s, const parsedJSONNumber& n,
                          int64_t adj);
// The value M / 10^-adj for adj < 0, as an integer or an exact terminating decimal.
Status formatCanonicalFrac(std::string& out, std::string_view s, const parsedJSONNumber& n,
                           int64_t adj);
// Appends "0" for an all-zero digit string, else the digits with "-" in front when neg is set.
// The digits must carry no leading zeros apart from a lone "0".
void signedInt(std::string& out, bool neg, std::string_view digits);
// The digits without leading zeros, keeping at least one digit.
std::string_view trimLeadingZeros(std::string_view digits);

// Appends the canonical text of a binary floating-point value: integral values below 10^15 as
// integers (negative zero as "0"); any other value as its shortest round-trip digits in plain
// positional notation. Fails for NaN and infinities.
Status writeFloat(std::string& out, double value);

}  // namespace vesk::hash
