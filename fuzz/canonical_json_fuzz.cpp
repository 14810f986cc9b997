// Canonical JSON of any text: the output reads back as JSON, has no white space between tokens,
// and canonicalising it again gives the same bytes; the output of a value read from the text is
// the same as that of the text itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "hash/canonical.h"
#include "json/value.h"
#include "support/json_forms.h"

using namespace vesk;
using fuzz::check;

namespace {

// No white space outside string contents.
bool noSpaceBetweenTokens(std::string_view s) {
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = hash::CanonicalJSONRaw(text);

  auto decoded = hash::decodeJSON(text);
  check(decoded.ok() || !c.ok(), "canonical output for text that does not decode");
  if (decoded) {
    auto viaValue = hash::CanonicalJSON(*decoded);
    check(viaValue.ok() == c.ok(), "value and raw text canonicalise differently");
    if (c) check(*viaValue == *c, "value and raw text give other bytes", *c);
  }
  if (!c) return 0;

  const std::string& out = *c;
  auto back = json::parse(out);
  check(back.ok(), "canonical JSON does not read back", out);
  check(noSpaceBetweenTokens(out), "canonical JSON has white space between tokens", out);
  auto again = hash::CanonicalJSONRaw(out);
  check(again.ok(), "canonical JSON does not canonicalise again", out);
  check(*again == out, "canonical JSON is not idempotent", out);
  return 0;
}
