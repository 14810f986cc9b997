// The export result record: error cap, verdicts and JSON members.
#include <gtest/gtest.h>

#include "json/writer.h"
#include "model/findings.h"
#include "support/result_record.h"
#include "util/timepoint.h"
#include "verifier/export_result.h"

namespace vesk {
namespace {

using veskverify::ExportResult;
using veskverify::KeySource;
using veskverify::Verdict;

using testing::publicAt;

// Thirty calls overrun the cap. Errors 0 to 24 fill the first 25 slots, call 26 adds the
// truncation line as the last slot, and the remaining calls leave the size at 26.
TEST(Result, ErrorCap) {
  Findings f;
  for (int i = 0; i < 30; ++i) f.addError("error " + std::to_string(i));
  ASSERT_EQ(f.result.Errors.size(), 26u);
  EXPECT_EQ(f.result.Errors[0], "error 0");
  EXPECT_EQ(f.result.Errors[24], "error 24");
  EXPECT_EQ(f.result.Errors[25], "... further errors truncated");
}

// Two values are derived from one record. The verdict ranks failure first, then gaps, then
// shredding, and only then tells PASS from CONSISTENT by independent evidence. The headline
// ignores gaps and shredding, so a gapped export without a witness reads OK_WITH_GAPS beside
// CONSISTENT.
TEST(Result, Verdicts) {
  struct Case {
    const char* name;
    // A plain function pointer, so a row's lambda can't capture anything; whatever it changes must
    // come through the record it is given.
    void (*change)(ExportResult&);
    const char* verdict;
    const char* headline;
  } cases[] = {
      {"consistent", [](ExportResult&) {}, "CONSISTENT", "CONSISTENT"},
      {"independent witness", [](ExportResult& r) { r.IndependentWitnesses = 1; }, "PASS", "PASS"},
      {"independent timestamp", [](ExportResult& r) { r.TimestampsIndependent = 2; }, "PASS",
       "PASS"},
      {"gapped", [](ExportResult& r) { r.Gapped = true; }, "OK_WITH_GAPS", "CONSISTENT"},
      {"gap ranges only", [](ExportResult& r) { r.Gaps.resize(1); }, "OK_WITH_GAPS", "CONSISTENT"},
      {"gaps and shredding",
       [](ExportResult& r) {
         // All three conditions at once: the gap outranks the shred event in the verdict and hides
         // the witness there, while the headline still shows the witness as PASS.
         r.Gaps.resize(1);
         r.ShredEvents.resize(1);
         r.IndependentWitnesses = 1;
       },
       "OK_WITH_GAPS", "PASS"},
      {"shredding", [](ExportResult& r) { r.ShredEvents.resize(1); }, "OK_WITH_SHREDDED_FIELDS",
       "CONSISTENT"},
      {"failed",
       [](ExportResult& r) {
         // Neither a gap nor a witness may soften a failure, so both are set here and both texts
         // must still be FAIL.
         r.OK = false;
         r.Gapped = true;
         r.IndependentWitnesses = 1;
       },
       "FAIL", "FAIL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each row, so that one row's gaps or witnesses can't leak into the next.
    ExportResult r;
    // Set before the row's change runs, because the failed row has to be able to turn it off
    // again.
    r.OK = true;
    c.change(r);
    EXPECT_EQ(veskverify::VerdictText(computeVerdict(r)), c.verdict);
    EXPECT_EQ(veskverify::VerdictText(IntegrityHeadline(r)), c.headline);
  }
}

// Compares the whole text of a default record, so a member that newly appears or disappears at its
// default value fails here.
TEST(Result, EmptyListsAndZerosAreOmittedWhereAllowed) {
  EXPECT_EQ(resultJSON(ExportResult{}),
            std::string("{\n") + testing::kDefaultResultMembers + "\n}");
}

// The values need not form a believable export, since the writer is only asked to print them. The
// comparison covers the full text, so renaming, moving or adding a member means changing the
// expected text too.
TEST(Result, EveryMemberInOrder) {
  ExportResult r;
  r.Path = "e.jsonl";
  r.OK = true;
  r.Schema = "vesk.export/v3";
  r.LogID = "vesk/log-id/1/ff";
  r.TenantID = "a<b";
  // An offset of +00:00 comes out as Z.
  r.ExportedAt = publicAt("2024-05-01T12:00:00+00:00");
  r.EntryCount = 3;
  // The largest 64-bit unsigned value; a detour through a signed integer or a double would change
  // its digits.
  r.DeclaredEntryCount = 18446744073709551615u;
  r.FirstSequence = 1;
  r.LastSequence = 5;
  r.HeadIndex = 5;
  r.HeadTreeSize = 3;
  r.HeadRoot = "aa";
  // The fraction loses its trailing zeros, .500 becoming .5, but the +02:00 offset is kept and not
  // turned into UTC.
  r.HeadSignedAt = publicAt("2024-05-01T10:00:00.500+02:00");
  r.RecomputedRoot = "aa";
  r.ChainOK = r.RootOK = r.SignatureOK = true;
  r.KeySource = KeySource::Supplied;
  r.PublicKeyHex = "00ff";
  r.AnchorCount = 1;
  r.AnchorsOK = true;
  r.AnchorsVerified = 1;
  r.TimestampsChecked = 1;
  // Zero on purpose: the expected text still has timestamps_independent, here next to one checked
  // timestamp.
  r.TimestampsIndependent = 0;
  r.WitnessesVerified = 2;
  r.IndependentWitnesses = 1;
  r.Gapped = true;
  // The third number is an index into Tombstones, not a sequence. Gap 2..3 has index 0 and so
  // prints tombstone_sequence 4; gap 4..4 has index 1 and prints 5.
  r.Gaps = {{2, 3, 0}, {4, 4, 1}};
  // The first tombstone has an empty policy, so its gap is written without policy_id; the second
  // has p-1 and shows the member.
  r.Tombstones = {{4, "retention", "ops", "", publicAt("2024-05-01T11:00:00Z")},
                  {5, "r", "o", "p-1", publicAt("2024-05-01T11:00:00.123456789-05:30")}};
  r.TombstonesChecked = 2;
  r.ProtectedEntries = 1;
  r.ShredEvents = {{"t&u", 5, publicAt("2024-05-01T10:00:03Z")}};
  // The line separator U+2028 must come out as an escape, as must <, > and & in the other texts.
  r.Warnings = {"w\u2028"};
  r.Errors = {"e>"};
  r.ResultSchema = "vesk.verify-result/2";
  // Set by hand, since the writer prints the stored verdict.
  r.Verdict = Verdict::OkWithGaps;
  EXPECT_EQ(resultJSON(r),
            "{\n"
            "  \"path\": \"e.jsonl\",\n"
            "  \"ok\": true,\n"
            "  \"schema\": \"vesk.export/v3\",\n"
            "  \"log_id\": \"vesk/log-id/1/ff\",\n"
            "  \"tenant_id\": \"a\\u003cb\",\n"
            "  \"exported_at\": \"2024-05-01T12:00:00Z\",\n"
            "  \"entry_count\": 3,\n"
            "  \"declared_entry_count\": 18446744073709551615,\n"
            "  \"first_sequence\": 1,\n"
            "  \"last_sequence\": 5,\n"
            "  \"head_index\": 5,\n"
            "  \"head_tree_size\": 3,\n"
            "  \"head_root\": \"aa\",\n"
            "  \"head_signed_at\": \"2024-05-01T10:00:00.5+02:00\",\n"
            "  \"recomputed_root\": \"aa\",\n"
            "  \"chain_ok\": true,\n"
            "  \"root_ok\": true,\n"
            "  \"signature_ok\": true,\n"
            "  \"key_source\": \"supplied\",\n"
            "  \"public_key_hex\": \"00ff\",\n"
            "  \"anchor_count\": 1,\n"
            "  \"anchors_ok\": true,\n"
            "  \"anchors_verified\": 1,\n"
            "  \"timestamps_checked\": 1,\n"
            "  \"timestamps_independent\": 0,\n"
            "  \"witnesses_verified\": 2,\n"
            "  \"independent_witnesses\": 1,\n"
            "  \"gapped\": true,\n"
            "  \"gaps\": [\n"
            "    {\n"
            "      \"from_sequence\": 2,\n"
            "      \"to_sequence\": 3,\n"
            "      \"tombstone_sequence\": 4,\n"
            "      \"reason\": \"retention\",\n"
            "      \"authorised_by\": \"ops\",\n"
            "      \"removed_at\": \"2024-05-01T11:00:00Z\"\n"
            "    },\n"
            "    {\n"
            "      \"from_sequence\": 4,\n"
            "      \"to_sequence\": 4,\n"
            "      \"tombstone_sequence\": 5,\n"
            "      \"reason\": \"r\",\n"
            "      \"authorised_by\": \"o\",\n"
            "      \"policy_id\": \"p-1\",\n"
            "      \"removed_at\": \"2024-05-01T11:00:00.123456789-05:30\"\n"
            "    }\n"
            "  ],\n"
            "  \"tombstones_checked\": 2,\n"
            "  \"protected_entries\": 1,\n"
            "  \"shred_events\": [\n"
            "    {\n"
            "      \"tenant_id\": \"t\\u0026u\",\n"
            "      \"sequence\": 5,\n"
            "      \"occurred_at\": \"2024-05-01T10:00:03Z\"\n"
            "    }\n"
            "  ],\n"
            "  \"warnings\": [\n"
            "    \"w\\u2028\"\n"
            "  ],\n"
            "  \"errors\": [\n"
            "    \"e\\u003e\"\n"
            "  ],\n"
            "  \"result_schema\": \"vesk.verify-result/2\",\n"
            "  \"verdict\": \"OK_WITH_GAPS\"\n"
            "}");
  // Compact form: the same members without the indentation.
  json::Writer w;
  writeResult(w, r);
  EXPECT_EQ(w.str().substr(0, 40), "{\"path\":\"e.jsonl\",\"ok\":true,\"schema\":\"ve");
}

// Gaps that one tombstone explains refer to it, and each is written with its texts; the texts are
// held once, and the JSON handed to a sink in pieces is the same text.
TEST(Result, GapsShareTheirTombstone) {
  ExportResult r;
  // Long enough that the sink further down gets the text in several pieces.
  const std::string reason(40000, 'r');
  // Both gaps carry index 0, so the single reason is stored once but must appear twice in the
  // JSON.
  r.Gaps = {{1, 1, 0}, {3, 3, 0}};
  r.Tombstones = {{4, reason, "ops", "", publicAt("2024-05-01T11:00:00Z")}};
  json::Writer w;
  writeResult(w, r);
  const std::string gap = "\"tombstone_sequence\":4,\"reason\":\"" + reason +
                          "\",\"authorised_by\":\"ops\",\"removed_at\":\"2024-05-01T11:00:00Z\"}";
  EXPECT_NE(w.str().find("\"gaps\":[{\"from_sequence\":1,\"to_sequence\":1," + gap +
                         ",{\"from_sequence\":3,\"to_sequence\":3," + gap + "]"),
            std::string::npos);

  std::vector<std::string> pieces;
  // The indent of 2 matches the form resultJSON gives, which the joined text is compared with.
  // Each piece is copied into a string, so nothing depends on the view after the callback returns.
  json::Writer sunk(2, [&](std::string_view p) { pieces.emplace_back(p); });
  writeResult(sunk, r);
  // Hands over what the writer still holds; without it the joined text could lack its end.
  sunk.flush();
  // More than two pieces shows that text is passed on while writing, not only at the final flush.
  EXPECT_GT(pieces.size(), 2u);
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, resultJSON(r));
}

}  // namespace
}  // namespace vesk
