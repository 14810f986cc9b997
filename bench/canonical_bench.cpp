/*
 * Times JSON canonicalization, of one large object and of single extreme numbers, and the
 * computing of a Merkle root. Inputs are built before the timed loops, so only the hash library's
 * calls are measured. A canonicalization that fails marks its benchmark as an error rather than
 * giving a time.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "hash/canonical.h"
#include "hash/canonical_number.h"
#include "hash/merkle.h"
#include "support/json_forms.h"
#include "support/merkle_reference.h"

namespace {

using namespace vesk;
using namespace vesk::hash;

// A JSON object of about 4 MiB: members in reverse key order, with text needing escapes, numbers
// in non-canonical spellings and small nested values.
std::string largeObject() {
  std::string s = "{";
  // The size is tested before a member is added, and a member takes about 100 bytes, so the 200
  // spare bytes keep the text under 4 MiB.
  for (int i = 0; s.size() < (4u << 20) - 200; ++i) {
    if (i > 0) s += ",";
    s += "\"key-" + std::to_string(999999 - i) + "\": {\"text\": \"a<b & c\\u2028 caf\xc3\xa9\", ";
    // For i = 7 this writes 7.50e1, which is 75.
    s += "\"n\": " + std::to_string(i) + ".50e1, \"list\": [true, null, -0.0, 1e-3]}";
  }
  s += "}";
  return s;
}

void BM_CanonicalizeLargeObject(benchmark::State& state) {
  const std::string text = largeObject();
  for (auto _ : state) {
    auto out = CanonicalJSONRaw(text);
    // SkipWithError does not leave the body: the rest of this iteration still runs, then the loop
    // ends.
    if (!out.ok()) state.SkipWithError(out.error().message().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CanonicalizeLargeObject)->Unit(benchmark::kMillisecond);

void BM_CanonicalizeNumberText(benchmark::State& state, std::string text) {
  for (auto _ : state) {
    auto out = canonicalJSONNumber(text);
    if (!out.ok()) state.SkipWithError(out.error().message().c_str());
    benchmark::DoNotOptimize(out);
  }
}
// 100000 digits and an exponent that moves the point into them.
BENCHMARK_CAPTURE(BM_CanonicalizeNumberText, digits100000_fraction,
                  "-" + std::string(50000, '3') + "." + std::string(50000, '7') + "e-20000")
    ->Unit(benchmark::kMillisecond);
// The exponent adds one zero to the 100000 nines.
BENCHMARK_CAPTURE(BM_CanonicalizeNumberText, digits100000_integer, std::string(100000, '9') + "e1")
    ->Unit(benchmark::kMillisecond);
// Eight bytes of input for a value of 100001 digits when written out.
BENCHMARK_CAPTURE(BM_CanonicalizeNumberText, exponent_max, std::string("1e100000"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CanonicalizeNumberText, exponent_min, std::string("1e-100000"))
    ->Unit(benchmark::kMillisecond);

void BM_MerkleRoot(benchmark::State& state) {
  std::vector<std::string> leaves;
  // Leaves are hashed here, outside the timed loop.
  for (int64_t i = 0; i < state.range(0); ++i) leaves.push_back(SHA256Hex(std::to_string(i)));
  for (auto _ : state) benchmark::DoNotOptimize(MerkleRoot(leaves));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MerkleRoot)->Arg(1 << 16)->Unit(benchmark::kMillisecond);

}  // namespace
