// Records mode and evaluation mode through the real executable.

#include <gtest/gtest.h>

#include <algorithm>

#include "evaluation/disclosure.h"
#include "support/export_writer.h"
#include "support/file_tree.h"
#include "support/process.h"
#include "support/records_writer.h"

namespace vesk::evaluation {
namespace {

using namespace vesk::testing;

// Without --json this banner comes before the JSON line, and it ends in a newline, so
// kBanner.size() is the offset at which the JSON must start.
const std::string kBanner = "Record/2 re-sealing and export binding\n";

// A really signed export of n records and the sidecar that binds them, written as export.jsonl
// and r.jsonl.
struct recordsCase {
  // Kept beside exp and lines so that a test can alter one record and rebuild just its line.
  // Changing a record here does not update the export or the sidecar by itself.
  std::vector<RecordSpec> records;
  ExportFile exp;
  std::vector<std::string> lines;
  FileTree dir;

  // Sequences run from 1 to n, and each export entry is derived from its record, so the export and
  // the sidecar agree until a test changes one of them. lines[0] is the header, so record k sits
  // at lines[k] and is file line k + 1.
  explicit recordsCase(int n) {
    std::vector<EntryView> entries;
    for (int k = 1; k <= n; ++k) {
      records.push_back(defaultRecord(static_cast<uint64_t>(k)));
      entries.push_back(entryView(entryFor(records.back())));
    }
    exp = makeExport(entries);
    lines.push_back(sidecarHeader(exp.Header.LogID, exp.Header.TenantID, n));
    for (const RecordSpec& r : records) lines.push_back(recordLine(r));
  }
  // The export is written again on every call, so edits to exp made after construction take
  // effect. The sidecar is written only when r.jsonl does not exist yet: a test can put something
  // else there first, and a second run reuses the first run's file even if lines has changed
  // since.
  RunResult run(std::vector<std::string> extra = {}) {
    dir.write("export.jsonl", writeExport(exp));
    if (!dir.exists("r.jsonl")) dir.write("r.jsonl", joinLines(lines));
    std::vector<std::string> args = {"--export", "export.jsonl", "--records", "r.jsonl"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runVeskverify(args, dir.path());
  }
};

// Counts newline characters, so a last line without one would not be counted.
size_t lineCount(const std::string& s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(RecordsMode, BoundSidecarPasses) {
  recordsCase c(3);
  RunResult r = c.run();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
  // One line for the banner and one for the JSON.
  EXPECT_EQ(lineCount(r.out), 2u);
  EXPECT_NE(r.out.find(R"(,"ok":true,"receipt_chain_verified":false,"resealed_record_count":3,)"
                       R"("sealed_records_resealed":true,"sealed_sidecar_binding_verified":true,)"
                       R"("verdict":"CONSISTENT"})"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("{\"export\":{\"path\":\"export.jsonl\",\"ok\":true,"), kBanner.size());

  // With --json the banner is gone and the output starts directly with the JSON object.
  RunResult json = c.run({"--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(lineCount(json.out), 1u);
  EXPECT_EQ(json.out.rfind("{\"export\":", 0), 0u);
}

TEST(RecordsMode, SidecarFailureIsFoldedIntoTheResult) {
  recordsCase c(2);
  c.records[1].decisionHash = sha256Hex("elsewhere");
  c.lines[2] = recordLine(c.records[1]);
  RunResult r = c.run({"--json"});
  // A failed verification exits with 1 but leaves stderr empty, because the error is reported
  // inside the JSON. The count is 0, not 1, although the first record line was left untouched.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(
      r.out.find("\"errors\":[\"sidecar line 3: record/2 re-sealing mismatch (legacy encodings "
                 "are unsupported)\"],\"result_schema\":\"vesk.verify-result/2\","
                 "\"verdict\":\"FAIL\"},\"ok\":false,\"receipt_chain_verified\":false,"
                 "\"resealed_record_count\":0,\"sealed_records_resealed\":false,"
                 "\"sealed_sidecar_binding_verified\":false,\"verdict\":\"FAIL\"}"),
      std::string::npos)
      << r.out;
}

TEST(RecordsMode, SidecarIsNotOpenedWhenTheExportFails) {
  for (const char* sidecar : {"pipe", "missing"}) {
    recordsCase c(2);
    c.exp.Entries[1].ActorID = "actor-9";  // breaks the chain link
    // Made before run(), which then leaves the FIFO in place of a sidecar. Had it been examined,
    // the output would carry the "nonregular disclosure path" error that the next test expects.
    if (std::string(sidecar) == "pipe") c.dir.mkfifo("r.jsonl");
    RunResult r = c.run({"--json"});
    EXPECT_EQ(r.status, 1) << sidecar;
    EXPECT_EQ(r.out.find("disclosure"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no such file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("verifier: hash chain does not verify"), std::string::npos) << r.out;
    // The summary fields are still printed when the sidecar step is skipped, with a zero count and
    // false flags.
    EXPECT_NE(r.out.find(R"("resealed_record_count":0,"sealed_records_resealed":false,)"),
              std::string::npos);
  }
}

TEST(RecordsMode, UnreadableSidecarsAreRefused) {
  {
    recordsCase c(1);
    c.dir.mkfifo("r.jsonl");
    RunResult r = c.run({"--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(R"("errors":["nonregular disclosure path: r.jsonl"])"), std::string::npos)
        << r.out;
  }
  {
    recordsCase c(1);
    // The sidecar is an ordinary file, but it is reached through a symlinked directory. run()
    // would pass r.jsonl in the root, so this case writes the export and builds the arguments
    // itself.
    c.dir.write("real/r.jsonl", joinLines(c.lines));
    c.dir.symlink("real", "link");
    c.dir.write("export.jsonl", writeExport(c.exp));
    RunResult r = runVeskverify({"--export", "export.jsonl", "--records", "link/r.jsonl", "--json"},
                                c.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(R"("errors":["disclosure root must be a regular directory"])"),
              std::string::npos)
        << r.out;
  }
}

TEST(RecordsSummary, HeadlineIgnoresGapsWhileTheResultKeepsItsVerdict) {
  veskverify::ExportResult res;
  res.OK = true;
  // The gaps verdict must survive in the nested export result while the headline at the end of the
  // summary reads CONSISTENT.
  res.Verdict = veskverify::Verdict::OkWithGaps;
  std::string s = recordsSummaryJSON(res, 4);
  EXPECT_NE(s.find(R"("verdict":"OK_WITH_GAPS"},"ok":true,)"), std::string::npos) << s;
  EXPECT_TRUE(s.ends_with(",\"verdict\":\"CONSISTENT\"}\n")) << s;
  // One independent witness is the only change, and it alone lifts the headline from CONSISTENT to
  // PASS; the gaps verdict is still set.
  res.IndependentWitnesses = 1;
  s = recordsSummaryJSON(res, 4);
  EXPECT_TRUE(s.ends_with(",\"verdict\":\"PASS\"}\n")) << s;
}

TEST(EvaluationMode, ResultAndFailureForms) {
  std::vector<RecordSpec> records = {defaultRecord(1)};
  ExportFile exp = makeExport({entryView(entryFor(records[0]))});
  std::string sidecar =
      joinLines({sidecarHeader(exp.Header.LogID, exp.Header.TenantID, 1), recordLine(records[0])});
  // The public half goes into the spec and the same key is handed to writeEvaluation, so the two
  // have to stay paired.
  Ed25519Key key = Ed25519Key::fromSeed(asText(logKey().seed));
  EvaluationSpec spec = evaluationSpec(writeExport(exp), sidecar, key.publicHex());
  FileTree dir;
  writeEvaluation(dir.at("eval"), spec, key);

  RunResult r = runVeskverify({"--evaluation", "eval"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // rfind with position 0 matches only at the start, so this fixes the banner and the first JSON
  // field together.
  EXPECT_EQ(r.out.rfind("Disclosed evaluation verification (omitted source and receipt-chain "
                        "seals are outside this profile)\n{\"disclosed_artifact_count\":13,",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find(R"("resealed_record_count":1,"schema":"vesk.disclosed-evaluation-)"
                       R"(verification/1","sealed_records_resealed":true,)"),
            std::string::npos);

  // The directory that has just passed gains one unlisted file, so the failure can come from
  // nothing else. The whole output is compared, which shows that the failure form carries an error
  // and has no banner or counts.
  dir.write("eval/extra.txt", "x");
  r = runVeskverify({"--evaluation", "eval", "--json"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\"error\":\"unexpected disclosure artifact: extra.txt\",\"ok\":false,"
            "\"schema\":\"vesk.disclosed-evaluation-verification/1\",\"verdict\":\"FAIL\"}\n");
}

}  // namespace
}  // namespace vesk::evaluation
