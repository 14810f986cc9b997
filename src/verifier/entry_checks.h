#pragma once
// The checks of an export's single entries beside the chain: each sees every entry as it is read,
// keeps what it needs, and records its findings once all were read. Both ways of reading an
// export, streamed and loaded whole, feed the same list.

#include <memory>
#include <vector>

#include "model/export.h"
#include "model/findings.h"
#include "verifier/entry_index.h"

namespace vesk {

// Where a check's findings stand among the others: with the header's (after the entry count and
// before the head's log identifier), or after the chain's, root's and signature's.
enum class FindingsPlace { WithHeader, AfterChain };

// What a check has once every entry was read.
struct EntriesRead {
  const HeaderView& header;
  const EntryIndex& entries;
  // No entry was found at fault by the chain check: only then do the sequences rise strictly.
  bool chainHolds;
};

class EntryCheck {
 public:
  virtual ~EntryCheck() = default;
  virtual FindingsPlace place() const { return FindingsPlace::AfterChain; }
  // Sees the next entry in file order.
  virtual void observe(const EntryRef& e, const HeaderView& h) = 0;
  // Records what the check found.
  virtual void finish(const EntriesRead& read, Findings& f) const = 0;
};

// The list of checks, and the index of the entries they share.
class EntryChecks {
 public:
  EntryChecks();

  // Stores the next entry in the index and shows it to every check.
  void observe(const EntryRef& e, const HeaderView& h);
  // Finishes, in the list's order, the checks whose findings stand at that place.
  void finish(FindingsPlace place, const HeaderView& h, bool chainHolds, Findings& f) const;

  EntryIndex index;

 private:
  std::vector<std::unique_ptr<EntryCheck>> checks_;
};

}  // namespace vesk
