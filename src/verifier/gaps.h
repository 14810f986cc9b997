#pragma once
// Retention: tombstones, sequence ranges missing from an export, and how they are accounted for.

#include <cstdint>
#include <span>
#include <vector>

#include "model/export.h"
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
void checkGaps(const ExportFile& exp, Findings& f);
// The same with the entries given by their index.
void checkGaps(const EntryIndex& entries, Findings& f);

// Counts the entries that carry a tombstone and returns those whose tombstone is well-formed, in
// export order. The pointers refer into exp.Entries.
std::vector<const EntryView*> checkTombstones(const ExportFile& exp, Findings& f);

// True when the entry's tombstone names a proper range before the entry itself, with a reason, an
// authorising operator and a removal time; otherwise records the first rule it breaks and returns
// false. The entry must carry a tombstone.
bool tombstoneIsWellFormed(const EntryView& e, Findings& f);

// The sequence ranges absent between entries, in export order; a first entry above 1 gives a range
// starting at 1, and nothing is inferred after the last entry.
std::vector<SequenceRange> missingRanges(const std::vector<EntryView>& entries);
std::vector<SequenceRange> missingRanges(std::span<const uint64_t> sequences);

// Records a gap for each missing range that lies within a single usable tombstone's range (the
// first such tombstone in export order), and an error for each range that none names.
void coverMissingRanges(const ExportFile& exp, const std::vector<const EntryView*>& usable,
                        Findings& f);

// Warns, for each usable tombstone, when the export still holds entries without a tombstone inside
// the range it names.
void warnPartiallyRemovedRanges(const ExportFile& exp, const std::vector<const EntryView*>& usable,
                                Findings& f);

// Marks the result as gapped and lists the accounted ranges when there are any.
void summarizeGaps(Findings& f);

}  // namespace vesk
