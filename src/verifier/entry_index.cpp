#include "verifier/entry_index.h"

#include <algorithm>

#include "util/memory.h"
#include "verifier/gaps.h"
#include "verifier/shredding.h"

namespace vesk {

void SequenceList::reserve(size_t n) {
  room_ = n;
  if (spread_) each_.reserve(n);
}

void SequenceList::push_back(uint64_t s) {
  ++size_;
  // A run read back counts modulo 2^64, so one may pass from the largest number to zero.
  if (!spread_ && size_ > 1 && s - last_ == 1) {
    ++runs_.back().count;
  } else if (!spread_) {
    runs_.push_back(Run{s, 1});
    // A run takes 16 bytes, a number kept alone 8: the runs go over while they still take half
    // the room the numbers would, so that both together never take more than 12 bytes a number.
    if (runs_.size() > size_ / 4 + 16) spread();
  } else {
    each_.push_back(s);
  }
  last_ = s;
}

void SequenceList::spread() {
  each_.reserve(std::max(room_, size_));
  adviseHugePages(reinterpret_cast<char*>(each_.data()), each_.capacity() * sizeof(uint64_t));
  for (const Run& r : runs_) {
    for (uint64_t k = 0; k < r.count; ++k) each_.push_back(r.first + k);
  }
  std::vector<Run>().swap(runs_);
  spread_ = true;
}

void EntryIndex::add(const EntryRef& e, const std::string& headerTenant) {
  if (!foreignTenant && e.TenantID != headerTenant) {
    foreignTenant = ForeignTenant{count, e.Sequence, std::string(e.TenantID)};
  }
  if (e.ActorID.starts_with(kEncryptedPrefix)) ++protectedEntries;
  tombstoned.push_back(e.Tombstone.has_value());
  if (e.Tombstone) {
    ++tombstones;
    std::string fault;
    const bool describe = tombstoneFaults.size() <= kMaxErrors;
    if (tombstoneFault(e.Sequence, *e.Tombstone, describe ? &fault : nullptr)) {
      if (describe) tombstoneFaults.push_back(std::move(fault));
    } else {
      usable.push_back(Tombstone{e.Sequence, *e.Tombstone});
    }
  }
  if (e.Capability == kKeyShredCapability) {
    shredEvents.push_back(
        veskverify::ShredEvent{std::string(e.TenantID), e.Sequence, publicTime(e.OccurredAt)});
  }
  sequences.push_back(e.Sequence);
  ++count;
}

EntryIndex indexEntries(const std::vector<EntryView>& entries, const std::string& headerTenant) {
  EntryIndex idx;
  idx.sequences.reserve(entries.size());
  idx.tombstoned.reserve(entries.size());
  for (const EntryView& e : entries) idx.add(refOf(e), headerTenant);
  return idx;
}

}  // namespace vesk
