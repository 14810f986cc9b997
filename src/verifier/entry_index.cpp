#include "verifier/entry_index.h"

#include <algorithm>

#include "util/memory.h"

namespace vesk {

void SequenceList::reserve(size_t n) {
  room_ = n;
  if (spread_) each_.reserve(n);
}

void SequenceList::push_back(uint64_t s) {
  // A run read back counts modulo 2^64, so one may pass from the largest number to zero. A number
  // that continues the last run only makes the list longer.
  const bool startsRun = !spread_ && (size_ == 0 || s - last_ != 1);
  if (startsRun) {
    runs_.push_back(Run{s, size_});
  } else if (spread_) {
    each_.push_back(s);
  }
  ++size_;
  last_ = s;
  // A run takes 16 bytes, a number kept alone 8: the runs go over while they still take half the
  // room the numbers would, so that both together never take more than 12 bytes a number.
  if (startsRun && runs_.size() > size_ / 4 + 16) spread();
}

void SequenceList::spread() {
  each_.reserve(std::max(room_, size_));
  adviseHugePages(reinterpret_cast<char*>(each_.data()), each_.capacity() * sizeof(uint64_t));
  for (size_t r = 0; r < runs_.size(); ++r) {
    for (uint64_t k = 0, n = runEnd(r) - runs_[r].at; k < n; ++k)
      each_.push_back(runs_[r].first + k);
  }
  std::vector<Run>().swap(runs_);
  spread_ = true;
}

uint64_t SequenceList::at(size_t k) const {
  if (spread_) return each_[k];
  // The last run that starts at or before place k.
  auto r = std::upper_bound(runs_.begin(), runs_.end(), uint64_t{k},
                            [](uint64_t place, const Run& run) { return place < run.at; });
  --r;
  return r->first + (k - r->at);
}

size_t SequenceList::lowerBound(uint64_t s) const {
  if (spread_)
    return static_cast<size_t>(std::lower_bound(each_.begin(), each_.end(), s) - each_.begin());
  // The last run whose first number is at or below s holds s when s lies within it; otherwise the
  // next run's first number is the first above s.
  auto r = std::upper_bound(runs_.begin(), runs_.end(), s,
                            [](uint64_t n, const Run& run) { return n < run.first; });
  if (r == runs_.begin()) return 0;
  const size_t k = static_cast<size_t>(r - runs_.begin()) - 1;
  const uint64_t end = runEnd(k);
  const uint64_t within = s - runs_[k].first;
  return static_cast<size_t>(within < end - runs_[k].at ? runs_[k].at + within : end);
}

void EntryIndex::add(const EntryRef& e) {
  tombstoned.push_back(e.Tombstone.has_value());
  sequences.push_back(e.Sequence);
  ++count;
}

}  // namespace vesk
