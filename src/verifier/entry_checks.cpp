/*
 * Fans entries out to an index and a tuple of checks, then collects findings one place at a time.
 */
#include "verifier/entry_checks.h"

namespace vesk {

void EntryChecks::observe(const EntryRef& e, const HeaderView& h) {
  index.add(e);
  std::apply([&](auto&... check) { (check.observe(e, h), ...); }, checks_);
}

void EntryChecks::finish(FindingsPlace place, const HeaderView& h, bool chainHolds,
                         Findings& f) const {
  const EntriesRead read{h, index, chainHolds};
  auto finishAt = [&](const EntryCheck& check) {
    // Other checks are skipped, so each FindingsPlace needs its own call.
    if (check.place() == place) check.finish(read, f);
  };
  // The comma fold runs left to right, which keeps findings in tuple order.
  std::apply([&](const auto&... check) { (finishAt(check), ...); }, checks_);
}

}  // namespace vesk
