// The strict reader of disclosed files against the general JSON reader: for text holding one
// value with only white space after it, no key repeated within an object and no value deeper
// than the disclosure limit, both read the same value; any other text the strict reader refuses.
#include <cstdint>
#include <set>
#include <string_view>

#include "check.h"
#include "evaluation/intake.h"
#include "json/value.h"

using namespace vesk;
using fuzz::check;

namespace {

// The depth of the deepest value, the top-level value being at depth 1.
int valueDepth(const json::Value& v) {
  int deepest = 0;
  for (const auto& item : v.items) deepest = std::max(deepest, valueDepth(item));
  for (const auto& m : v.members) deepest = std::max(deepest, valueDepth(m.value));
  return deepest + 1;
}

// Whether any object repeats a member name (as decoded).
bool repeatsKey(const json::Value& v) {
  std::set<std::string_view> names;
  for (const auto& m : v.members) {
    if (!names.insert(m.name).second || repeatsKey(m.value)) return true;
  }
  for (const auto& item : v.items) {
    if (repeatsKey(item)) return true;
  }
  return false;
}

// Whether two values read from the same text are the same.
bool sameValue(const json::Value& a, const json::Value& b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text || a.raw != b.raw) {
    return false;
  }
  if (a.items.size() != b.items.size() || a.members.size() != b.members.size()) return false;
  for (size_t i = 0; i < a.items.size(); ++i) {
    if (!sameValue(a.items[i], b.items[i])) return false;
  }
  for (size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].name != b.members[i].name) return false;
    if (!sameValue(a.members[i].value, b.members[i].value)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = evaluation::decodeStrict(text);
  auto general = json::parse(text);

  bool acceptable = general.ok() && !repeatsKey(*general) &&
                    valueDepth(*general) <= evaluation::maxDisclosureDepth;
  if (strict.ok() != acceptable) {
    fuzz::fail(strict.ok() ? "strict reader accepts what it must refuse"
                           : "strict reader refuses what the general reader reads",
               strict.ok() ? text : strict.error().message());
  }
  if (!strict) return 0;
  check(sameValue(*strict, *general), "strict and general readers read other values", text);

  evaluation::RawMap members;
  auto err = evaluation::decodeUnique(text, members);
  check(!err == (general->kind == json::Kind::Object || general->isNull()),
        "decodeUnique refuses an object or takes a non-object");
  if (!err) {
    check(members.size() == general->members.size(), "decodeUnique lost or added members");
    for (const auto& m : general->members) {
      auto it = members.find(m.name);
      check(it != members.end() && it->second == m.value.raw, "decodeUnique member differs",
            m.name);
    }
  }
  return 0;
}
