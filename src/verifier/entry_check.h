#pragma once
// A check of an export's single entries beside the chain: it sees every entry as it is read,
// keeps what it needs, and records its findings once all were read.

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

}  // namespace vesk
