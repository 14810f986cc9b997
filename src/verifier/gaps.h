#pragma once
// Retention: tombstones, sequence ranges missing from an export, and how they are accounted for.

#include <cstdint>
#include <string>
#include <vector>

#include "model/findings.h"
#include "verifier/entry_check.h"
#include "verifier/entry_index.h"

namespace vesk {

// An inclusive range of sequence numbers.
struct SequenceRange {
  uint64_t from = 0;
  uint64_t to = 0;
  bool operator==(const SequenceRange&) const = default;
};

// A well-formed tombstone and the sequence of the entry that carries it.
struct UsableTombstone {
  uint64_t sequence = 0;
  TombstoneView tombstone;
};

// Retention: judges each tombstone as it is read, then matches every missing sequence range to a
// well-formed tombstone, warns about tombstones whose range the export still holds and summarises
// the removed ranges. Judged only over a chain that holds, so that sequences rise strictly.
class RetentionCheck final : public EntryCheck {
 public:
  void observe(const EntryRef& e, const HeaderView&) override {
    if (e.Tombstone) judgeTombstone(e);
  }
  void finish(const EntriesRead& read, Findings& f) const override;

 private:
  void judgeTombstone(const EntryRef& e);

  // How many entries carry a tombstone.
  int64_t tombstones_ = 0;
  // The well-formed tombstones, in file order.
  std::vector<UsableTombstone> usable_;
  // What is wrong with each tombstone that is not well formed, in file order: only the first
  // kMaxErrors + 1, as a result shows no more errors than that.
  std::vector<std::string> faults_;
};

// True when the tombstone of the entry of sequence s is not well formed, that is unless it names a
// proper range before the entry itself, with a reason, an authorising operator and a removal
// time; text, when given, is set to the first rule it breaks.
bool tombstoneFault(uint64_t s, const TombstoneView& t, std::string* text);

// The sequence ranges absent between entries, in export order; a first entry above 1 gives a range
// starting at 1, and nothing is inferred after the last entry.
std::vector<SequenceRange> missingRanges(const SequenceList& sequences);

// Marks the result as gapped and lists the accounted ranges when there are any.
void summarizeGaps(Findings& f);

}  // namespace vesk
