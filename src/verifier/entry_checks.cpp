#include "verifier/entry_checks.h"

#include "verifier/gaps.h"
#include "verifier/header.h"
#include "verifier/shredding.h"

namespace vesk {

// The checks, in the order their findings appear at each place.
EntryChecks::EntryChecks() {
  checks_.push_back(std::make_unique<TenantCheck>());
  checks_.push_back(std::make_unique<RetentionCheck>());
  checks_.push_back(std::make_unique<ShreddingCheck>());
}

void EntryChecks::observe(const EntryRef& e, const HeaderView& h) {
  index.add(e);
  for (const auto& check : checks_) check->observe(e, h);
}

void EntryChecks::finish(FindingsPlace place, const HeaderView& h, bool chainHolds,
                         Findings& f) const {
  const EntriesRead read{h, index, chainHolds};
  for (const auto& check : checks_) {
    if (check->place() == place) check->finish(read, f);
  }
}

}  // namespace vesk
