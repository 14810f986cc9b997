// The result record: error cap, verdicts, JSON members and the encoder fallback.
#include "verifier/result.h"

#include <gtest/gtest.h>

#include "json/writer.h"
#include "util/timepoint.h"
#include "verifier/verify.h"

namespace vesk {
namespace {

Time at(const char* text) {
  auto t = parseRFC3339(text);
  EXPECT_TRUE(t.ok()) << text;
  return t ? *t : Time{};
}

TEST(Result, ErrorCap) {
  Result r;
  for (int i = 0; i < 30; ++i) r.addError("error " + std::to_string(i));
  ASSERT_EQ(r.Errors.size(), 26u);
  EXPECT_EQ(r.Errors[0], "error 0");
  EXPECT_EQ(r.Errors[24], "error 24");
  EXPECT_EQ(r.Errors[25], "... further errors truncated");
}

TEST(Result, Verdicts) {
  struct Case {
    const char* name;
    void (*change)(Result&);
    const char* verdict;
    const char* headline;
  } cases[] = {
      {"consistent", [](Result&) {}, "CONSISTENT", "CONSISTENT"},
      {"independent witness", [](Result& r) { r.IndependentWitnesses = 1; }, "PASS", "PASS"},
      {"independent timestamp", [](Result& r) { r.TimestampsIndependent = 2; }, "PASS", "PASS"},
      {"gapped", [](Result& r) { r.Gapped = true; }, "OK_WITH_GAPS", "CONSISTENT"},
      {"gap ranges only", [](Result& r) { r.Gaps.resize(1); }, "OK_WITH_GAPS", "CONSISTENT"},
      {"gaps and shredding",
       [](Result& r) {
         r.Gaps.resize(1);
         r.ShredEvents.resize(1);
         r.IndependentWitnesses = 1;
       },
       "OK_WITH_GAPS", "PASS"},
      {"shredding", [](Result& r) { r.ShredEvents.resize(1); }, "OK_WITH_SHREDDED_FIELDS",
       "CONSISTENT"},
      {"failed",
       [](Result& r) {
         r.OK = false;
         r.Gapped = true;
         r.IndependentWitnesses = 1;
       },
       "FAIL", "FAIL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r;
    r.OK = true;
    c.change(r);
    EXPECT_EQ(r.computeVerdict(), c.verdict);
    EXPECT_EQ(r.IntegrityHeadline(), c.headline);
  }
}

TEST(Result, EmptyListsAndZerosAreOmittedWhereAllowed) {
  Result r;
  auto [json, err] = MarshalResult(r);
  ASSERT_FALSE(err);
  EXPECT_EQ(json,
            "{\n"
            "  \"ok\": false,\n"
            "  \"schema\": \"\",\n"
            "  \"log_id\": \"\",\n"
            "  \"tenant_id\": \"\",\n"
            "  \"exported_at\": \"0001-01-01T00:00:00Z\",\n"
            "  \"entry_count\": 0,\n"
            "  \"declared_entry_count\": 0,\n"
            "  \"first_sequence\": 0,\n"
            "  \"last_sequence\": 0,\n"
            "  \"head_index\": 0,\n"
            "  \"head_tree_size\": 0,\n"
            "  \"head_root\": \"\",\n"
            "  \"head_signed_at\": \"0001-01-01T00:00:00Z\",\n"
            "  \"recomputed_root\": \"\",\n"
            "  \"chain_ok\": false,\n"
            "  \"root_ok\": false,\n"
            "  \"signature_ok\": false,\n"
            "  \"key_source\": \"\",\n"
            "  \"public_key_hex\": \"\",\n"
            "  \"anchor_count\": 0,\n"
            "  \"anchors_ok\": false,\n"
            "  \"anchors_verified\": 0,\n"
            "  \"timestamps_checked\": 0,\n"
            "  \"timestamps_independent\": 0,\n"
            "  \"witnesses_verified\": 0,\n"
            "  \"independent_witnesses\": 0,\n"
            "  \"gapped\": false,\n"
            "  \"tombstones_checked\": 0\n"
            "}");
}

TEST(Result, EveryMemberInOrder) {
  Result r;
  r.Path = "e.jsonl";
  r.OK = true;
  r.Schema = "vesk.export/v3";
  r.LogID = "vesk/log-id/1/ff";
  r.TenantID = "a<b";
  r.ExportedAt = at("2024-05-01T12:00:00+00:00");
  r.EntryCount = 3;
  r.DeclaredEntryCount = 18446744073709551615u;
  r.FirstSequence = 1;
  r.LastSequence = 5;
  r.HeadIndex = 5;
  r.HeadTreeSize = 3;
  r.HeadRoot = "aa";
  r.HeadSignedAt = at("2024-05-01T10:00:00.500+02:00");
  r.RecomputedRoot = "aa";
  r.ChainOK = r.RootOK = r.SignatureOK = true;
  r.KeySource = "supplied";
  r.PublicKeyHex = "00ff";
  r.AnchorCount = 1;
  r.AnchorsOK = true;
  r.AnchorsVerified = 1;
  r.TimestampsChecked = 1;
  r.TimestampsIndependent = 0;
  r.WitnessesVerified = 2;
  r.IndependentWitnesses = 1;
  r.Gapped = true;
  r.Gaps = {{2, 3, 4, "retention", "ops", "", at("2024-05-01T11:00:00Z")},
            {4, 4, 5, "r", "o", "p-1", at("2024-05-01T11:00:00.123456789-05:30")}};
  r.TombstonesChecked = 2;
  r.ProtectedEntries = 1;
  r.ShredEvents = {{"t&u", 5, at("2024-05-01T10:00:03Z")}};
  r.Warnings = {"w\u2028"};
  r.Errors = {"e>"};
  r.ResultSchema = "vesk.verify-result/2";
  r.Verdict = "OK_WITH_GAPS";
  auto [json, err] = MarshalResult(r);
  ASSERT_FALSE(err);
  EXPECT_EQ(json,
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

TEST(Result, FailingEncoderGivesTheFallback) {
  ResultEncoder saved = resultMarshalIndent;
  resultMarshalIndent = [](const Result&) -> Expected<std::string> {
    return Error("json: unsupported value");
  };
  auto [json, err] = MarshalResult(Result{});
  resultMarshalIndent = saved;
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "verifier: result encoding failed: json: unsupported value");
  EXPECT_EQ(json,
            "{\n  \"ok\": false,\n  \"errors\": [\n    \"internal: result encoding failed\"\n  "
            "]\n}");
  EXPECT_EQ(json.size(), 75u);
}

}  // namespace
}  // namespace vesk
