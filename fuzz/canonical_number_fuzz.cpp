// Canonical number text: never an exponent, idempotent, a valid JSON number that reads back as
// the same value; and the float form of any 64-bit value, which must read back exactly.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "hash/canonical_number.h"
#include "json/value.h"

using namespace vesk;
using fuzz::check;

namespace {

// The shape every canonical number has: an optional "-", an integer part without leading zeros,
// and optionally "." with digits not ending in "0"; "-0" never.
bool canonicalShape(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  size_t intStart = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  size_t intLen = i - intStart;
  if (intLen == 0 || (intLen > 1 && s[intStart] == '0')) return false;
  if (i < s.size()) {
    if (s[i] != '.') return false;
    size_t fracStart = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i != s.size() || i == fracStart || s.back() == '0') return false;
  } else if (s == "-0") {
    return false;
  }
  return true;
}

void checkText(std::string_view text) {
  auto c = hash::canonicalJSONNumber(text);
  auto parsed = hash::parseJSONNumber(text);
  if (!parsed) check(!c.ok(), "a number that does not parse was canonicalised", text);
  // Whatever the JSON reader takes as one number, the canonicaliser parses too, unless its
  // exponent is out of bounds.
  auto asJSON = json::parse(text);
  if (asJSON && asJSON->kind == json::Kind::Number && asJSON->raw.size() == text.size()) {
    check(parsed.ok() || parsed.error().message().find("exponent exceeds") != std::string::npos,
          "a JSON number the reader accepts does not parse", text);
  }
  if (!c) return;
  const std::string& out = *c;
  check(out.find_first_of("eE+") == std::string::npos, "canonical number has an exponent", out);
  check(canonicalShape(out), "canonical number is not in canonical shape", out);
  auto again = hash::canonicalJSONNumber(out);
  check(again.ok() && *again == out, "canonical number is not idempotent", out);
  auto back = json::parse(out);
  check(back.ok() && back->kind == json::Kind::Number, "canonical number does not read as JSON",
        out);
  // For short texts, the value agrees with strtod to the precision of a double.
  if (text.size() < 40 && out.size() < 40) {
    std::string in(text);
    double want = std::strtod(in.c_str(), nullptr);
    double got = std::strtod(out.c_str(), nullptr);
    check(want == got, "canonical number has another value", in + " -> " + out);
  }
}

void checkFloat(double d) {
  std::string out;
  auto err = hash::writeFloat(out, d);
  check(!err == std::isfinite(d), "writeFloat refuses a finite value or takes a non-finite one");
  if (err) {
    check(out.empty(), "writeFloat wrote output on error");
    return;
  }
  check(out.find_first_of("eE+") == std::string::npos, "float form has an exponent", out);
  check(canonicalShape(out), "float form is not in canonical shape", out);
  check(std::strtod(out.c_str(), nullptr) == d, "float form does not read back exactly", out);
  auto again = hash::canonicalJSONNumber(out);
  check(again.ok() && *again == out, "float form is not a canonical number", out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkText(text);
  if (size >= sizeof(double)) {
    double d;
    std::memcpy(&d, data, sizeof d);
    checkFloat(d);
  }
  return 0;
}
