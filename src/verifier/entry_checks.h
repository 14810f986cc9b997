#pragma once
// The list of the checks of an export's single entries. Both ways of reading an export, streamed
// and loaded whole, feed the same list.

#include <tuple>

#include "model/export.h"
#include "model/findings.h"
#include "verifier/entry_check.h"
#include "verifier/entry_index.h"
#include "verifier/gaps.h"
#include "verifier/header.h"
#include "verifier/shredding.h"

namespace vesk {

// The checks, and the index of the entries they share.
class EntryChecks {
 public:
  // Stores the next entry in the index and shows it to every check.
  void observe(const EntryRef& e, const HeaderView& h);
  // Finishes, in the list's order, the checks whose findings stand at that place.
  void finish(FindingsPlace place, const HeaderView& h, bool chainHolds, Findings& f) const;

  EntryIndex index;

 private:
  // The checks, in the order their findings appear at each place. Held by value, so that each
  // entry costs a direct call per check.
  std::tuple<TenantCheck, RetentionCheck, ShreddingCheck> checks_;
};

}  // namespace vesk
