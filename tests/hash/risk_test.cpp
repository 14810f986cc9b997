/*
 * Pins the text form of risk tiers: 0 to 4 print as "R" and the number, while the values tested
 * outside that range print as "R?" and the number with its sign, down to the smallest int64_t.
 */
#include "hash/risk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vesk {
namespace {

TEST(RiskTier, TextForm) {
  struct Case {
    RiskTier tier;
    const char* want;
  } cases[] = {
      {RiskTierUnspecified, "R?-1"},
      {R0RiskTier, "R0"},
      {R1RiskTier, "R1"},
      {R2RiskTier, "R2"},
      {R3RiskTier, "R3"},
      {R4RiskTier, "R4"},
      {MaxRiskTier, "R4"},
      {RiskTier{5}, "R?5"},
      {RiskTier{-2}, "R?-2"},
      {RiskTier{std::numeric_limits<int64_t>::min()}, "R?-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(String(c.tier), c.want) << value(c.tier);
  EXPECT_EQ(value(RiskTierUnspecified), -1);
  EXPECT_EQ(value(MaxRiskTier), 4);
}

}  // namespace
}  // namespace vesk
