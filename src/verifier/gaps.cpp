#include "verifier/gaps.h"

#include <algorithm>
#include <cinttypes>
#include <limits>
#include <numeric>
#include <string>

#include "util/text.h"
#include "util/timepoint.h"

namespace vesk {

namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();

// Minimum over prefixes of a fixed-size array whose values only ever decrease (a Fenwick tree).
class PrefixMin {
 public:
  explicit PrefixMin(size_t n) : tree_(n + 1, kNone) {}
  // Lowers the value at i to v when v is smaller.
  void lower(size_t i, size_t v) {
    for (++i; i < tree_.size(); i += i & (~i + 1)) tree_[i] = std::min(tree_[i], v);
  }
  // The minimum over positions 0..i.
  size_t upTo(size_t i) const {
    size_t best = kNone;
    for (++i; i > 0; i -= i & (~i + 1)) best = std::min(best, tree_[i]);
    return best;
  }

 private:
  std::vector<size_t> tree_;
};

// For each range, the index into usable of the first tombstone whose range contains it, or kNone.
// A sweep over the ranges by their start admits the tombstones that start no later; among those,
// the earliest in export order that ends no earlier is found with a prefix minimum over the
// tombstones' ends, taken in descending order.
std::vector<size_t> firstCoveringTombstones(const std::vector<SequenceRange>& ranges,
                                            const std::vector<UsableTombstone>& usable) {
  std::vector<size_t> found(ranges.size(), kNone);
  if (ranges.empty() || usable.empty()) return found;

  std::vector<uint64_t> ends;
  ends.reserve(usable.size());
  for (const auto& u : usable) ends.push_back(u.tombstone.ToSequence);
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  const size_t n = ends.size();
  // Position of the first distinct end that is at least `to`, counted from the largest end.
  auto reversedPos = [&](uint64_t to) {
    return n - 1 -
           static_cast<size_t>(std::lower_bound(ends.begin(), ends.end(), to) - ends.begin());
  };

  std::vector<size_t> byStart(usable.size());
  std::iota(byStart.begin(), byStart.end(), 0);
  std::stable_sort(byStart.begin(), byStart.end(), [&](size_t a, size_t b) {
    return usable[a].tombstone.FromSequence < usable[b].tombstone.FromSequence;
  });
  std::vector<size_t> rangeOrder(ranges.size());
  std::iota(rangeOrder.begin(), rangeOrder.end(), 0);
  std::stable_sort(rangeOrder.begin(), rangeOrder.end(),
                   [&](size_t a, size_t b) { return ranges[a].from < ranges[b].from; });

  PrefixMin admitted(n);
  size_t next = 0;
  for (size_t r : rangeOrder) {
    while (next < byStart.size() &&
           usable[byStart[next]].tombstone.FromSequence <= ranges[r].from) {
      const size_t t = byStart[next++];
      admitted.lower(reversedPos(usable[t].tombstone.ToSequence), t);
    }
    if (ranges[r].to > ends.back()) continue;
    found[r] = admitted.upTo(reversedPos(ranges[r].to));
  }
  return found;
}

// Records a gap for each range that lies within a usable tombstone's range, an error for the
// others.
void coverRanges(const std::vector<SequenceRange>& ranges,
                 const std::vector<UsableTombstone>& usable, Findings& f);

// Warns about usable tombstones whose range still holds some of the kept sequences (those of the
// entries without a tombstone).
void warnKeptInRanges(std::vector<uint64_t> kept, const std::vector<UsableTombstone>& usable,
                      Findings& f);

}  // namespace

void RetentionCheck::judgeTombstone(const EntryRef& e) {
  ++tombstones_;
  std::string fault;
  const bool describe = faults_.size() <= kMaxErrors;
  if (tombstoneFault(e.Sequence, *e.Tombstone, describe ? &fault : nullptr)) {
    if (describe) faults_.push_back(std::move(fault));
  } else {
    usable_.push_back(UsableTombstone{e.Sequence, *e.Tombstone});
  }
}

void RetentionCheck::finish(const EntriesRead& read, Findings& f) const {
  if (!read.chainHolds) return;
  const EntryIndex& entries = read.entries;
  if (entries.count > 0 && entries.sequences.front() == 0) {
    f.addError("the export's first entry has sequence 0; sequences start at 1");
    return;
  }
  // Each tombstone was judged as it was read; its finding, if any, is recorded here in file order.
  f.result.TombstonesChecked += tombstones_;
  for (const std::string& fault : faults_) f.addError(fault);
  coverRanges(missingRanges(entries.sequences), usable_, f);
  if (!usable_.empty()) {
    std::vector<uint64_t> kept;
    kept.reserve(entries.count - static_cast<size_t>(tombstones_));
    size_t i = 0;
    entries.sequences.forEach([&](uint64_t s) {
      if (!entries.tombstoned[i++]) kept.push_back(s);
    });
    warnKeptInRanges(std::move(kept), usable_, f);
  }
  summarizeGaps(f);
}

bool tombstoneFault(uint64_t s, const TombstoneView& t, std::string* text) {
  const uint64_t from = t.FromSequence, to = t.ToSequence;
  // The text is written only when asked for: a result shows few of them.
  auto fault = [text](auto&&... args) {
    if (text) *text = strf(args...);
    return true;
  };
  if (from == 0 || to < from) {
    return fault("entry sequence %" PRIu64 ": tombstone range %" PRIu64 "..%" PRIu64
                 " is not a range",
                 s, from, to);
  }
  if (to >= s) {
    return fault("entry sequence %" PRIu64 ": tombstone names %" PRIu64 "..%" PRIu64
                 ", which does not precede the tombstone's own sequence; a tombstone "
                 "cannot explain itself away",
                 s, from, to);
  }
  if (trimSpace(t.Reason).empty()) {
    return fault("entry sequence %" PRIu64 ": tombstone names range %" PRIu64 "..%" PRIu64
                 " and states no reason",
                 s, from, to);
  }
  // A retention policy names a rule, not the operator who applied it.
  if (trimSpace(t.AuthorizedBy).empty()) {
    return fault("entry sequence %" PRIu64 ": tombstone names range %" PRIu64 "..%" PRIu64
                 " and no authorising operator or policy",
                 s, from, to);
  }
  if (t.RemovedAt.isZero()) {
    return fault("entry sequence %" PRIu64 ": tombstone names range %" PRIu64 "..%" PRIu64
                 " and no removal time",
                 s, from, to);
  }
  return false;
}

std::vector<SequenceRange> missingRanges(const SequenceList& sequences) {
  std::vector<SequenceRange> ranges;
  uint64_t prev = 0;
  sequences.forEach([&](uint64_t s) {
    // Written as a difference so that a previous sequence of 2^64 - 1 cannot wrap around.
    if (s > prev && s - prev > 1) ranges.push_back({prev + 1, s - 1});
    prev = std::max(prev, s);
  });
  return ranges;
}

namespace {

void coverRanges(const std::vector<SequenceRange>& ranges,
                 const std::vector<UsableTombstone>& usable, Findings& f) {
  const std::vector<size_t> found = firstCoveringTombstones(ranges, usable);
  // Each usable tombstone's place in the findings' table, once a gap refers to it: many gaps may
  // share one tombstone, whose texts are then held once.
  std::vector<size_t> tableIndex(usable.size(), kNone);
  for (size_t i = 0; i < ranges.size(); ++i) {
    const SequenceRange& r = ranges[i];
    if (found[i] == kNone) {
      f.addError(strf("sequence range %" PRIu64 "..%" PRIu64
                      " is missing from the export and no tombstone names it; a range removed "
                      "without a tombstone is a deleted record, not retention",
                      r.from, r.to));
      continue;
    }
    size_t& slot = tableIndex[found[i]];
    if (slot == kNone) {
      const UsableTombstone& u = usable[found[i]];
      const TombstoneView& t = u.tombstone;
      slot = f.result.Tombstones.size();
      f.result.Tombstones.push_back(veskverify::Tombstone{u.sequence, t.Reason, t.AuthorizedBy,
                                                          t.PolicyID, publicTime(t.RemovedAt)});
    }
    f.result.Gaps.push_back(veskverify::Gap{r.from, r.to, slot});
  }
}

void warnKeptInRanges(std::vector<uint64_t> kept, const std::vector<UsableTombstone>& usable,
                      Findings& f) {
  // Sorted for counting by binary search. They arrive sorted when the chain verified; the sort
  // only guards the count for any other input.
  if (!std::is_sorted(kept.begin(), kept.end())) std::sort(kept.begin(), kept.end());

  for (const UsableTombstone& u : usable) {
    const TombstoneView& t = u.tombstone;
    const auto first = std::lower_bound(kept.begin(), kept.end(), t.FromSequence);
    const auto last = std::upper_bound(first, kept.end(), t.ToSequence);
    const auto count = static_cast<unsigned long long>(last - first);
    if (count == 0) continue;
    f.warn(strf("tombstone at sequence %" PRIu64 " names range %" PRIu64 "..%" PRIu64
                " and the export still contains %llu entry(ies) in it; the log "
                "was linked before the removal, so the removal is recorded but "
                "nothing is missing from this export",
                u.sequence, t.FromSequence, t.ToSequence, count));
  }
}

}  // namespace

void summarizeGaps(Findings& f) {
  if (f.result.Gaps.empty()) return;
  f.result.Gapped = true;
  std::string list;
  for (const veskverify::Gap& g : f.result.Gaps) {
    if (!list.empty()) list += ", ";
    list += strf("%" PRIu64 "..%" PRIu64, g.FromSequence, g.ToSequence);
  }
  f.warn(strf("%zu sequence range(s) were removed under retention and are named by tombstones: %s",
              f.result.Gaps.size(), list));
}

}  // namespace vesk
