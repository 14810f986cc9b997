/*
 * Checks that SequenceList gives back the numbers put into it, in order, however it stores them,
 * and that lowerBound and missingRanges read it correctly. Small generators build the inputs, and
 * risingLists feeds the same named lists to the first two tests. Only the round trip adds falling
 * and repeated numbers, because the search is compared with std::lower_bound, which needs sorted
 * input.
 */
#include "verifier/entry_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "verifier/gaps.h"

namespace vesk {
namespace {

constexpr uint64_t kMax = UINT64_MAX;

std::vector<uint64_t> rising(uint64_t from, size_t n) {
  std::vector<uint64_t> v;
  for (size_t i = 0; i < n; ++i) v.push_back(from + i);
  return v;
}

// Runs of two: 1 2, 4 5, 7 8, ... each run starts after a hole.
std::vector<uint64_t> pairs(size_t n) {
  std::vector<uint64_t> v;
  // Starts go 1, 4, 7, so one number is skipped after each full run. An odd n ends on a run of
  // one: pairs(3) gives 1 2 4.
  for (uint64_t s = 1; v.size() < n; s += 3) {
    v.push_back(s);
    if (v.size() < n) v.push_back(s + 1);
  }
  return v;
}

std::vector<uint64_t> joined(std::vector<std::vector<uint64_t>> parts) {
  std::vector<uint64_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

struct Numbers {
  std::string name;
  std::vector<uint64_t> numbers;
};

// Lists whose numbers rise strictly, kept as runs or, past a point, one number each.
std::vector<Numbers> risingLists() {
  return {
      {"one number", {7}},
      {"rising by one", rising(1, 5000)},
      {"rising with holes", joined({rising(1, 100), rising(150, 100), rising(1000, 3)})},
      {"runs of two, past the point where one number each takes less room", pairs(3000)},
      {"up to the largest number", joined({rising(10, 5), rising(kMax - 2, 3)})},
  };
}

TEST(SequenceList, GivesBackEveryNumberInOrderHoweverItKeepsThem) {
  std::vector<Numbers> cases = risingLists();
  cases.insert(
      cases.end(),
      {
          {"the same number again and again", std::vector<uint64_t>(500, 0)},
          {"falling", {9, 8, 7, 6, 5, 4, 3, 2, 1}},
          {"a run into the largest number, then zero", {kMax - 2, kMax - 1, kMax, 0, 1, 2}},
          {"rising, then every number starting a run, then rising again",
           joined({rising(1, 1000), std::vector<uint64_t>(400, 5), rising(2000, 1000)})},
      });
  for (const auto& c : cases) {
    SequenceList list;
    list.reserve(c.numbers.size());
    for (uint64_t s : c.numbers) list.push_back(s);
    std::vector<uint64_t> back;
    list.forEach([&](uint64_t s) { back.push_back(s); });
    EXPECT_EQ(back, c.numbers) << c.name;
    EXPECT_EQ(list.size(), c.numbers.size()) << c.name;
    EXPECT_EQ(list.front(), c.numbers.front()) << c.name;
    EXPECT_EQ(list.back(), c.numbers.back()) << c.name;
  }
}

TEST(SequenceList, FindsTheFirstNumberAtOrAboveAnyOfRisingNumbers) {
  for (const auto& c : risingLists()) {
    SequenceList list;
    for (uint64_t s : c.numbers) list.push_back(s);
    for (size_t k = 0; k < c.numbers.size(); ++k) {
      ASSERT_EQ(list.at(k), c.numbers[k]) << c.name << " at " << k;
    }
    // Every number, the ones on either side of each, and the ends.
    std::vector<uint64_t> asked = {0, 1, kMax - 1, kMax};
    // Unsigned arithmetic wraps, so a list that holds kMax also asks for 0 here, a valid question
    // whose answer is index 0.
    for (uint64_t s : c.numbers) asked.insert(asked.end(), {s - 1, s, s + 1});
    for (uint64_t s : asked) {
      // Past the last number std::lower_bound gives end(), so the list has to answer with its size
      // there.
      const size_t want = static_cast<size_t>(
          std::lower_bound(c.numbers.begin(), c.numbers.end(), s) - c.numbers.begin());
      ASSERT_EQ(list.lowerBound(s), want) << c.name << " for " << s;
    }
  }
  EXPECT_EQ(SequenceList().lowerBound(5), 0u);
}

TEST(SequenceList, MissingRangesAreTheHolesBetweenRuns) {
  SequenceList runs;
  // The numbers are 3 to 6, 10, 11 and kMax. Numbering is taken to start at 1, which makes 1..2 a
  // hole as well.
  for (uint64_t s : joined({rising(3, 4), rising(10, 2), {kMax}})) runs.push_back(s);
  EXPECT_EQ(missingRanges(runs), (std::vector<SequenceRange>{{1, 2}, {7, 9}, {12, kMax - 1}}));

  // The same holes once the numbers are kept one each.
  SequenceList spread;
  // 200 numbers make 100 runs, the last being 298 299. Between them lie 99 holes, 3, 6 and so on
  // to 297, and the jump to 400 adds 300..399 as the hundredth.
  for (uint64_t s : joined({pairs(200), rising(400, 3)})) spread.push_back(s);
  const auto ranges = missingRanges(spread);
  ASSERT_EQ(ranges.size(), 100u);
  EXPECT_EQ(ranges.front(), (SequenceRange{3, 3}));
  EXPECT_EQ(ranges[98], (SequenceRange{297, 297}));
  EXPECT_EQ(ranges.back(), (SequenceRange{300, 399}));
}

}  // namespace
}  // namespace vesk
