// The public result records carry every field of the verifier's own: the JSON and the report of a
// result are the same after a round trip through the public form.
#include "api/convert.h"

#include <gtest/gtest.h>

#include "api/report.h"
#include "util/timepoint.h"

namespace vesk::testing {
namespace {

// A failed parse is recorded and the zero time returned, so the test goes on without dereferencing
// an error.
Time at(const char* text) {
  auto t = parseRFC3339(text);
  EXPECT_TRUE(t.ok()) << text;
  return t ? *t : Time{};
}

// A result with every field away from its default, times with offsets and fractions.
Result everyField() {
  // A field left at its default would survive a conversion that dropped it, so a field added to
  // Result needs a value here too. The values need not agree with each other: OK is true beside a
  // listed error.
  Result r;
  r.Path = "dir/export.jsonl";
  r.OK = true;
  r.Schema = "vesk.export/v3";
  r.LogID = "vesk/log-id/1/abc";
  r.TenantID = "tenant-acme";
  r.ExportedAt = at("2024-05-01T12:00:00.5-07:30");
  r.EntryCount = 7;
  r.DeclaredEntryCount = 8;
  r.FirstSequence = 3;
  r.LastSequence = 11;
  r.HeadIndex = 10;
  r.HeadTreeSize = 12;
  r.HeadRoot = "ab12";
  r.HeadSignedAt = at("2024-05-01T12:00:00.250+02:00");
  r.RecomputedRoot = "cd34";
  r.ChainOK = r.RootOK = r.SignatureOK = true;
  r.KeySource = "supplied";
  r.PublicKeyHex = "00ff";
  r.AnchorCount = 4;
  r.AnchorsOK = true;
  r.AnchorsVerified = 3;
  r.TimestampsChecked = 2;
  r.TimestampsIndependent = 1;
  r.WitnessesVerified = 5;
  r.IndependentWitnesses = 6;
  r.Gapped = true;
  // The second gap has an empty policy and a time with a single nanosecond, which a conversion
  // through coarser units would lose.
  r.Gaps = {{4, 5, 9, "retention", "dpo", "policy-1", at("2024-04-01T00:00:00Z")},
            {7, 7, 10, "erasure", "legal", "", at("2024-04-02T01:02:03.000000001+05:45")}};
  r.TombstonesChecked = 2;
  r.ProtectedEntries = 3;
  r.ShredEvents = {{"tenant-acme", 6, at("2024-04-03T00:00:00-01:00")}};
  r.Warnings = {"first warning", "second warning"};
  r.Errors = {"an error"};
  r.ResultSchema = "vesk.verify-result/2";
  r.Verdict = "OK_WITH_GAPS";
  return r;
}

std::string marshal(const Result& r) {
  auto [json, err] = MarshalResult(r);
  EXPECT_FALSE(err);
  return json;
}

TEST(Convert, ExportResultRoundTripKeepsEveryField) {
  Result r = everyField();
  veskverify::ExportResult p = api::toPublic(r);
  // Checked on the public form itself: +02:00 is 7200 seconds, and .250 is 250000000 nanoseconds.
  EXPECT_EQ(p.HeadSignedAt.OffsetSeconds, 2 * 3600);
  EXPECT_EQ(p.HeadSignedAt.Nanos, 250000000);
  EXPECT_EQ(p.Gaps.at(1).RemovedAt.Nanos, 1);
  // The round trip is judged by its JSON, so it covers what the JSON carries; the report below is
  // a second view of the same fields.
  EXPECT_EQ(marshal(api::toInternal(p)), marshal(r));
  EXPECT_EQ(veskverify::ExportResultJSON(p), marshal(r));
  EXPECT_EQ(veskverify::ExportReport(p), renderVerify(r));
}

TEST(Convert, DefaultResultsAgree) {
  EXPECT_EQ(veskverify::ExportResultJSON(veskverify::ExportResult{}), marshal(Result{}));
  // The default time is the start of year 1, not 1970.
  EXPECT_EQ(veskverify::FormatTime(veskverify::Time{}), "0001-01-01T00:00:00Z");
}

TEST(Convert, TimesKeepTheirOffset) {
  Result r = everyField();
  // The time is not shifted to UTC, and its fraction stays a single digit.
  EXPECT_EQ(veskverify::FormatTime(api::toPublic(r).ExportedAt), "2024-05-01T12:00:00.5-07:30");
}

TEST(Convert, EvaluationResultRoundTripKeepsEveryField) {
  evaluation::EvaluationResult r;
  r.Verdict = "PASS";
  r.Provider = "vesk.local-provider/3";
  r.DisclosedArtifactCount = 11;
  r.OmittedArtifacts = {"a.json", "b.json"};
  r.SignerKeyPinned = true;
  r.ResealedRecordCount = 9;
  r.IndependentAttestation = true;
  // The nested export result is filled too, so its conversion is covered as part of the whole.
  r.Export = everyField();
  veskverify::EvaluationResult p = api::toPublic(r);
  // The first check covers the way out to the public form, the second the way back.
  EXPECT_EQ(veskverify::EvaluationJSON(p), evaluation::evaluationJSON(r));
  EXPECT_EQ(evaluation::evaluationJSON(api::toInternal(p)), evaluation::evaluationJSON(r));
}

}  // namespace
}  // namespace vesk::testing
