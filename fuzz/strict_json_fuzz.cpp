// The strict reader of disclosed files against a reference reader written by the JSON grammar in
// tests/support/strict_reference.h: both accept exactly the same texts, the first fault is of the
// same kind (end of text, stray delimiter, too deep, repeated name with that name, trailing
// data, or a syntax fault), and the members of a top-level object are the same names and raw
// texts.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "evaluation/intake.h"
#include "evaluation/strict.h"
#include "support/json_forms.h"
#include "support/strict_reference.h"

using namespace vesk;
using fuzz::check;
using Fault = testing::strictReference::Fault;

namespace {

bool syntaxMessage(std::string_view m) {
  return m.rfind("invalid character ", 0) == 0 || m == "unexpected end of JSON input";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto err = evaluation::checkStrict(text);
  const testing::strictReference ref(text);
  if (ref.undetermined()) return 0;

  if (ref.fault() == Fault::None) {
    check(!err, "the strict reader refuses a text the reference accepts",
          err ? err->message() : std::string_view());
  } else {
    check(err.has_value(), "the strict reader accepts a text the reference refuses", text);
    const std::string want = testing::strictMessage(ref);
    if (want.empty()) {
      check(syntaxMessage(err->message()), "a syntax fault has another message", err->message());
    } else {
      check(err->message() == want, "the first fault differs from the reference's",
            err->message() + " / " + want);
    }
  }

  evaluation::RawMap members;
  auto unique = evaluation::decodeUnique(text, members);
  if (err) {
    check(unique && unique->message() == err->message(), "decodeUnique reports another fault");
    return 0;
  }
  if (unique) {
    check(ref.members().empty() && unique->message().rfind("cannot decode JSON ", 0) == 0,
          "decodeUnique refuses an object", unique->message());
    return 0;
  }
  check(members.size() == ref.members().size(), "decodeUnique lost or added members");
  for (const auto& [name, raw] : ref.members()) {
    auto it = members.find(name);
    check(it != members.end() && it->second == raw, "a member differs from the reference's", name);
  }
  return 0;
}
