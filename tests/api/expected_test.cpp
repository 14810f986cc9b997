// Reading the value of a public Expected that holds an error stops the program with a message
// naming the error, whichever way the value is read.
#include <gtest/gtest.h>

#include "veskverify/veskverify.h"

namespace {

using veskverify::ErrorKind;
using veskverify::Expected;
using veskverify::ExportResult;

Expected<ExportResult> refused() {
  return veskverify::VerifyExportFile("/nonexistent/export.jsonl", veskverify::TrustInputs{});
}

TEST(ExpectedDeathTest, ReadingTheValueOfAnErrorStopsWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto r = refused();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Kind, ErrorKind::ExportUnreadable);
  const char* const why =
      "the value of an Expected that holds an error was read: open export: open "
      "/nonexistent/export.jsonl: no such file or directory";
  EXPECT_DEATH((void)r->OK, why);
  EXPECT_DEATH((void)(*r).Path, why);
  EXPECT_DEATH((void)r.value().Errors, why);
  EXPECT_DEATH((void)std::move(r).value(), why);

  Expected<int> value = 7;
  EXPECT_DEATH((void)value.error(), "the error of an Expected that holds a value was read");
  EXPECT_EQ(*value, 7);
}

// Each public call that can fail says which kind of input it refused.
TEST(Expected, ErrorsCarryTheirKind) {
  veskverify::TrustFiles missingKey;
  missingKey.PublicKey = "/nonexistent/log.pub";
  auto trust = veskverify::LoadTrustInputs(missingKey);
  ASSERT_FALSE(trust.ok());
  EXPECT_EQ(trust.error().Kind, ErrorKind::TrustInput);

  veskverify::TrustData badKey;
  badKey.PublicKey = "not a key";
  auto parsed = veskverify::ParseTrustInputs(badKey);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().Kind, ErrorKind::TrustInput);

  auto bytes = veskverify::VerifyExportBytes("not an export\n", veskverify::TrustInputs{});
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().Kind, ErrorKind::ExportUnreadable);

  auto eval = veskverify::VerifyEvaluationDir("/nonexistent/evaluation", veskverify::TrustInputs{});
  ASSERT_FALSE(eval.ok());
  EXPECT_EQ(eval.error().Kind, ErrorKind::EvaluationFailed);
}

}  // namespace
