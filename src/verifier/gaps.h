#pragma once
// Retention: tombstones, sequence ranges missing from an export, and how they are accounted for.

#include <cstdint>
#include <string>
#include <vector>

#include "model/findings.h"
#include "verifier/entry_index.h"

namespace vesk {

// An inclusive range of sequence numbers.
struct SequenceRange {
  uint64_t from = 0;
  uint64_t to = 0;
  bool operator==(const SequenceRange&) const = default;
};

// Checks tombstones, matches every missing sequence range to a well-formed tombstone, warns about
// tombstones whose range the export still holds and summarises the removed ranges. Expects a chain
// that verified, so that sequences increase strictly.
void checkGaps(const EntryIndex& entries, Findings& f);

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
