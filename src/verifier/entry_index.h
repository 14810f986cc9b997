#pragma once
// What the checks of an export's entries share of them, gathered as the entries are read: every
// sequence number and whether it carries a tombstone. It takes a few bytes per entry where the
// entries themselves take hundreds.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/export.h"

namespace vesk {

// The sequence numbers of an export's entries, in file order. A valid export's numbers rise by one
// from entry to entry, so they are kept as runs while that takes much less room than one number
// each, and one number each from the first moment it would not (an export whose every entry starts
// a run goes over within its first entries).
class SequenceList {
 public:
  // Room for n numbers kept one each, only reserved until they are.
  void reserve(size_t n);
  void push_back(uint64_t s);
  size_t size() const { return size_; }
  uint64_t front() const { return spread_ ? each_.front() : runs_.front().first; }
  uint64_t back() const { return last_; }
  // Calls f with each number in file order.
  template <typename F>
  void forEach(F f) const {
    for (size_t r = 0; r < runs_.size(); ++r) {
      for (uint64_t k = 0, n = runEnd(r) - runs_[r].at; k < n; ++k) f(runs_[r].first + k);
    }
    for (uint64_t s : each_) f(s);
  }
  // The number at place k (below size()).
  uint64_t at(size_t k) const;
  // Of a list whose numbers rise strictly: the place of the first number at or above s, or size()
  // when there is none.
  size_t lowerBound(uint64_t s) const;

 private:
  struct Run {
    uint64_t first = 0;
    uint64_t at = 0;  // the place of its first number in the list
  };
  // Where run r ends: the place of the next run's first number, or the end of the list.
  uint64_t runEnd(size_t r) const { return r + 1 < runs_.size() ? runs_[r + 1].at : size_; }
  // Goes over to one number each.
  void spread();

  std::vector<Run> runs_;       // while the numbers are kept as runs
  std::vector<uint64_t> each_;  // from the moment they are kept one each
  bool spread_ = false;
  size_t size_ = 0;
  size_t room_ = 0;
  uint64_t last_ = 0;
};

// What every check of the entries may read of them: their count, their sequences and which of
// them carry a tombstone. It only stores; the checks judge.
struct EntryIndex {
  size_t count = 0;
  // The sequence of every entry, in file order.
  SequenceList sequences;
  // Whether the entry at each position in file order carries a tombstone.
  std::vector<bool> tombstoned;

  // Stores the next entry in file order.
  void add(const EntryRef& e);
};

}  // namespace vesk
