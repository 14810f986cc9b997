// The findings of one export verification: the capped error list, the uncapped warnings and the
// independence predicate.
#include "model/findings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

TEST(Findings, StartsAsAnExportWithNothingFound) {
  Findings f;
  EXPECT_TRUE(f.result.Errors.empty());
  EXPECT_TRUE(f.result.Warnings.empty());
  EXPECT_TRUE(f.result.AnchorsOK);
  EXPECT_FALSE(f.result.Gapped);
  EXPECT_FALSE(f.result.IndependentAttestation());
}

TEST(Findings, KeepsTwentyFiveErrorsThenOneTruncationLine) {
  Findings f;
  for (int i = 0; i < 30; ++i) f.addError("error " + std::to_string(i));
  ASSERT_EQ(f.result.Errors.size(), 26u);
  EXPECT_EQ(f.result.Errors.front(), "error 0");
  EXPECT_EQ(f.result.Errors[24], "error 24");
  EXPECT_EQ(f.result.Errors[25], "... further errors truncated");
}

TEST(Findings, TwentyFiveErrorsAreNotTruncated) {
  Findings f;
  for (int i = 0; i < 25; ++i) f.addError("error " + std::to_string(i));
  ASSERT_EQ(f.result.Errors.size(), 25u);
  EXPECT_EQ(f.result.Errors.back(), "error 24");
}

TEST(Findings, WarningsAreNotCapped) {
  Findings f;
  for (int i = 0; i < 40; ++i) f.warn("warning " + std::to_string(i));
  ASSERT_EQ(f.result.Warnings.size(), 40u);
  EXPECT_EQ(f.result.Warnings.back(), "warning 39");
  EXPECT_TRUE(f.result.Errors.empty());
}

TEST(Findings, CappedAppendHonoursTextsAlreadyPresent) {
  // A list that already holds the truncation line takes nothing more.
  std::vector<std::string> errors(25, "e");
  appendCappedError(errors, "first over");
  appendCappedError(errors, "second over");
  ASSERT_EQ(errors.size(), 26u);
  EXPECT_EQ(errors.back(), "... further errors truncated");
  // A list holding more than 26 texts (appended past the cap directly) is left as it is.
  std::vector<std::string> over(27, "x");
  appendCappedError(over, "dropped");
  EXPECT_EQ(over.size(), 27u);
}

TEST(Findings, IndependentEvidenceIsAWitnessOrATimestamp) {
  Findings witness;
  witness.result.IndependentWitnesses = 1;
  EXPECT_TRUE(witness.result.IndependentAttestation());
  Findings timestamp;
  timestamp.result.TimestampsIndependent = 1;
  EXPECT_TRUE(timestamp.result.IndependentAttestation());
  Findings verifiedOnly;
  verifiedOnly.result.WitnessesVerified = 3;
  verifiedOnly.result.TimestampsChecked = 2;
  EXPECT_FALSE(verifiedOnly.result.IndependentAttestation());
}

}  // namespace
}  // namespace vesk
