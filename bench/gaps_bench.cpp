// Retention checks over a large export: 10^6 entries, 10^4 of them tombstones, 10^5 holes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "support/whole_export.h"
#include "verifier/gaps.h"

namespace vesk {
namespace {

constexpr uint64_t kEntries = 1'000'000;
constexpr uint64_t kTombstones = 10'000;
constexpr uint64_t kHoleEvery = 10;  // one missing sequence after every tenth plain entry

// Plain entries with a one-sequence hole after every kHoleEvery of them, then the tombstones.
// All but the last tombstone name a window of present entries around one hole (so each one is
// both a candidate cover and a partial removal); the last names everything before the
// tombstones, so every hole outside the windows is covered only by the last tombstone in export
// order, the worst case for a search that scans tombstones per hole.
ExportFile largeExport() {
  ExportFile exp;
  exp.Entries.reserve(kEntries);
  uint64_t seq = 0;
  for (uint64_t i = 0; i < kEntries - kTombstones; ++i) {
    seq += (i > 0 && i % kHoleEvery == 0) ? 2 : 1;
    EntryView e;
    e.Sequence = seq;
    exp.Entries.push_back(std::move(e));
  }
  const uint64_t lastPlain = seq;
  TombstoneView t;
  t.Reason = "retention period elapsed";
  t.AuthorizedBy = "ops@acme";
  t.RemovedAt.seconds = 1717192800;
  for (uint64_t k = 0; k < kTombstones; ++k) {
    const uint64_t hole = (k + 1) * (kHoleEvery + 1);
    if (k + 1 < kTombstones) {
      t.FromSequence = hole - 3;
      t.ToSequence = hole + 3;
    } else {
      t.FromSequence = 1;
      t.ToSequence = lastPlain;
    }
    EntryView e;
    e.Sequence = ++seq;
    e.Tombstone = t;
    exp.Entries.push_back(std::move(e));
  }
  return exp;
}

const ExportFile& sharedExport() {
  static const ExportFile exp = largeExport();
  return exp;
}

void BM_retentionCheck(benchmark::State& state) {
  const ExportFile& exp = sharedExport();
  static RetentionCheck check;
  static const EntryIndex index = observeEntries(check, exp.Entries, exp.Header);
  const EntriesRead read{exp.Header, index, /*chainHolds=*/true};
  Findings last;
  for (auto _ : state) {
    Findings found;
    check.finish(read, found);
    benchmark::DoNotOptimize(found.result.Gaps.data());
    last = std::move(found);
  }
  state.counters["gaps"] = static_cast<double>(last.result.Gaps.size());
  state.counters["errors"] = static_cast<double>(last.result.Errors.size());
  state.counters["warnings"] = static_cast<double>(last.result.Warnings.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(exp.Entries.size()));
}
BENCHMARK(BM_retentionCheck)->Unit(benchmark::kMillisecond);

void BM_missingRanges(benchmark::State& state) {
  const ExportFile& exp = sharedExport();
  RetentionCheck check;
  const EntryIndex index = observeEntries(check, exp.Entries, exp.Header);
  for (auto _ : state) {
    auto ranges = missingRanges(index.sequences);
    benchmark::DoNotOptimize(ranges.data());
  }
}
BENCHMARK(BM_missingRanges)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk
