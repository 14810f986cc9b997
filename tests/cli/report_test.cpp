// The text report and the output of export mode.
#include "cli/report.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/report.h"
#include "cli/command.h"
#include "support/result_record.h"
#include "util/timepoint.h"
#include "verifier/export_result.h"

namespace vesk::testing {
namespace {

using veskverify::ExportResult;
using veskverify::KeySource;
using veskverify::Verdict;

using testing::publicAt;

// A verified result with an embedded key and no warnings.
ExportResult verified() {
  // Tests that need a passing result start from this one and change just the fields they are
  // about. A value edited here has to be edited in kVerifiedTop too.
  ExportResult r;
  r.Path = "export.jsonl";
  r.OK = true;
  r.Schema = "vesk.export/v3";
  r.LogID = "vesk/log-id/1/abc";
  r.TenantID = "tenant-acme";
  r.ExportedAt = publicAt("2024-05-01T12:00:00Z");
  // The counts, the sequence range and the head agree, as in a log of two entries. Gaps, Gapped,
  // ShredEvents and Warnings keep their defaults, which add nothing to the report.
  r.EntryCount = 2;
  r.DeclaredEntryCount = 2;
  r.FirstSequence = 1;
  r.LastSequence = 2;
  r.HeadIndex = 2;
  r.HeadTreeSize = 2;
  r.HeadRoot = "ab12";
  // The offset and the trailing zero are deliberate: the text report turns this into UTC,
  // 10:00:00.25Z, while the JSON keeps 12:00:00.25+02:00.
  r.HeadSignedAt = publicAt("2024-05-01T12:00:00.250+02:00");
  r.RecomputedRoot = "ab12";
  r.ChainOK = r.RootOK = r.SignatureOK = true;
  r.KeySource = KeySource::Embedded;
  r.AnchorCount = 1;
  r.AnchorsOK = true;
  r.AnchorsVerified = 1;
  r.TimestampsChecked = 1;
  r.TimestampsIndependent = 1;
  r.ResultSchema = "vesk.verify-result/2";
  r.Verdict = Verdict::Pass;
  return r;
}

// Thirteen lines with the values starting in column 24. It stops before the warnings and the
// result line, so a test appends the ending it expects.
const char* const kVerifiedTop =
    "export:                export.jsonl\n"
    "schema:                vesk.export/v3\n"
    "log id:                vesk/log-id/1/abc\n"
    "tenant:                tenant-acme\n"
    "entries:               2 (sequence 1..2, header declares 2)\n"
    "head:                  tree_size=2 index=2\n"
    "head root:             ab12\n"
    "head signed at:        2024-05-01T10:00:00.25Z\n"
    "recomputed root:       ab12\n"
    "chain:                 OK\n"
    "merkle root:           OK\n"
    "head signature:        OK (key embedded in the export: internal consistency only)\n"
    "anchors:               1 (1 verified, 1 external timestamps of which 1 independent, 0 "
    "independent witnesses)\n";

// Values from the export or the command line cannot forge report lines or hide them on a
// terminal: controls, bidirectional overrides and invalid bytes are shown escaped, while the JSON
// keeps the values as they are.
TEST(Report, EscapesValuesThatCouldForgeLines) {
  ExportResult r = verified();
  r.OK = false;
  r.Verdict = Verdict::Fail;
  r.Path = "exp\xff\xc3.jsonl";
  // Printed raw, the newline would begin a second result line, and the escape sequence would
  // conceal the text after it on terminals that honour it.
  r.LogID = "x\nresult:                PASS\x1b[8m";
  // Mixes bidirectional controls, U+0085 and 7f, which must be escaped, with a tab, which the text
  // report passes through.
  r.TenantID = "acme\u202etxt.exe\u2066\tend\u0085\x7f";
  // The length 10 is needed because a plain literal would end at the NUL. The second warning holds
  // an accented letter and U+2028, which must stay unescaped.
  r.Warnings = {std::string("warn\r\n\0ing", 10), "caf\u00e9 \u2028 ok"};
  const std::string text = renderVerify(r);
  EXPECT_NE(text.find("export:                exp\\xff\\xc3.jsonl\n"), std::string::npos) << text;
  EXPECT_NE(text.find("log id:                x\\u000aresult:                PASS\\u001b[8m\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("tenant:                acme\\u202etxt.exe\\u2066\tend\\u0085\\u007f\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("warnings:              warn\\u000d\\u000a\\u0000ing\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(":                      caf\u00e9 \u2028 ok\n"), std::string::npos) << text;
  // The verdict is the last line and has no newline after it, so the count below is the thirteen
  // lines of the top block plus one for each of the two warnings.
  EXPECT_TRUE(text.ends_with("\nresult:                FAIL")) << text;
  // One line per label: nothing the values held started a line of its own.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);
  const std::string json = resultJSON(r);
  EXPECT_NE(json.find("\"log_id\": \"x\\nresult:                PASS\\u001b[8m\""),
            std::string::npos)
      << json;
}

TEST(Report, WithoutWarnings) {
  // Compares the whole text, so an empty warnings list must leave out its label as well.
  EXPECT_EQ(renderVerify(verified()), std::string(kVerifiedTop) + "result:                PASS");
}

TEST(Report, ThreeWarningsUnderOneLabel) {
  ExportResult r = verified();
  // Only the first warning carries the label; later ones keep the column behind a bare colon.
  // Warnings alone do not move the headline away from PASS.
  r.Warnings = {"first", "second", "third"};
  EXPECT_EQ(renderVerify(r), std::string(kVerifiedTop) +
                                 "warnings:              first\n"
                                 ":                      second\n"
                                 ":                      third\n"
                                 "result:                PASS");
}

TEST(Report, HeadlinesAndKeySources) {
  // No case touches Verdict, which stays Pass, so these headlines follow from the other fields.
  // Gapped alone is enough for the gaps headline, while the number in it is the size of Gaps,
  // hence "0 range(s)".
  struct Case {
    const char* name;
    void (*change)(ExportResult&);
    std::string signature, headline;
  } cases[] = {
      {"supplied key, no independence",
       [](ExportResult& r) {
         r.KeySource = KeySource::Supplied;
         r.TimestampsIndependent = 0;
       },
       "OK (against supplied public key; key provenance not verified)", "CONSISTENT"},
      {"two gap ranges", [](ExportResult& r) { r.Gaps.resize(2); },
       "OK (key embedded in the export: internal consistency only)", "OK with gaps (2 range(s))"},
      {"gapped without ranges", [](ExportResult& r) { r.Gapped = true; },
       "OK (key embedded in the export: internal consistency only)", "OK with gaps (0 range(s))"},
      {"gaps and shred events",
       [](ExportResult& r) {
         // With both present, gaps win: the headline gives the range count and does not mention
         // shredded fields.
         r.Gaps.resize(1);
         r.ShredEvents.resize(1);
       },
       "OK (key embedded in the export: internal consistency only)", "OK with gaps (1 range(s))"},
      {"shred events", [](ExportResult& r) { r.ShredEvents.resize(1); },
       "OK (key embedded in the export: internal consistency only)", "OK WITH SHREDDED FIELDS"},
      {"failed with gaps",
       [](ExportResult& r) {
         // A failure outranks gaps, and KeySource::None leaves the parentheses empty.
         r.OK = false;
         r.SignatureOK = false;
         r.Gapped = true;
         r.KeySource = KeySource::None;
       },
       "FAILED ()", "FAIL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExportResult r = verified();
    c.change(r);
    std::string text = renderVerify(r);
    // The newlines on both sides make this a match of the whole line. The check below does the
    // same for the headline, so "OK" with extra words cannot slip through.
    EXPECT_NE(text.find("\nhead signature:        " + c.signature + "\n"), std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("\nresult:                " + c.headline)) << text;
  }
}

TEST(Report, PrintsReportSeparatorAndJSON) {
  ExportResult r = verified();
  std::string out;
  // Appends, so it does not matter in how many pieces the output is written. An empty Status means
  // success, which is why the calls below are expected to be false.
  WriteFn capture = [&](std::string_view s) -> Status {
    out += s;
    return std::nullopt;
  };
  EXPECT_FALSE(printVerifyResult(r, false, capture));
  const std::string json = resultJSON(r);
  EXPECT_EQ(out, renderVerify(r) + "\n--- json ---\n" + json + "\n");
  // The JSON keeps the offset the head was signed with.
  EXPECT_NE(json.find("\"head_signed_at\": \"2024-05-01T12:00:00.25+02:00\""), std::string::npos);
  // The second argument selects JSON alone; without this clear the first run's text would still be
  // in front of it.
  out.clear();
  EXPECT_FALSE(printVerifyResult(r, true, capture));
  EXPECT_EQ(out, json + "\n");
  EXPECT_EQ(out.front(), '{');
}

TEST(Report, EncodingFailureStillPrintsTheFallback) {
  std::string out;
  // The last argument replaces the JSON encoder with one that fails. The caller gets the error
  // with its cause, while the output is still a JSON object with ok false and a general message
  // that omits "boom".
  auto err = printVerifyResult(
      verified(), true,
      [&](std::string_view s) -> Status {
        out += s;
        return std::nullopt;
      },
      [](const veskverify::ExportResult&) -> Expected<std::string> { return Error("boom"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "verifier: result encoding failed: boom");
  EXPECT_EQ(out,
            "{\n  \"ok\": false,\n  \"errors\": [\n    \"internal: result encoding failed\"\n  "
            "]\n}\n");
}

// The failure record of a refused export, through the executable.
TEST(Report, RefusedExportRecord) {
  ScratchDir dir;
  // Both lines are JSON, but the header comes second, so the export is refused at its first line.
  dir.write("export.jsonl", "{\"type\":\"anchor\"}\n{\"type\":\"header\"}\n");
  auto r = runVesk({"--export", "export.jsonl"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "veskverify: first line is a \"anchor\" line, not a header\n");
  // Apart from the path, the report shows default values, including year 1 for the unset time. The
  // reason appears on standard error and in the JSON errors, not in the text part.
  EXPECT_EQ(r.out,
            "export:                export.jsonl\n"
            "schema:                \n"
            "log id:                \n"
            "tenant:                \n"
            "entries:               0 (sequence 0..0, header declares 0)\n"
            "head:                  tree_size=0 index=0\n"
            "head root:             \n"
            "head signed at:        0001-01-01T00:00:00Z\n"
            "recomputed root:       \n"
            "chain:                 FAILED\n"
            "merkle root:           FAILED\n"
            "head signature:        FAILED ()\n"
            "anchors:               0 (0 verified, 0 external timestamps of which 0 independent, "
            "0 independent witnesses)\n"
            "result:                FAIL\n"
            "--- json ---\n"
            "{\n"
            "  \"path\": \"export.jsonl\",\n" +
                std::string(testing::kDefaultResultMembers) +
                ",\n"
                "  \"errors\": [\n"
                "    \"first line is a \\\"anchor\\\" line, not a header\"\n"
                "  ],\n"
                "  \"result_schema\": \"vesk.verify-result/2\",\n"
                "  \"verdict\": \"FAIL\"\n"
                "}\n");
}

// An admitted export that the loader refuses: the same layout, the load error only in the JSON,
// nothing on standard error.
TEST(Report, FailedLoadRecord) {
  ScratchDir dir;
  dir.write("export.jsonl",
            "{\"type\":\"header\",\"schema\":\"vesk.export/v3\"}\nnot json at all\n");
  auto r = runVesk({"--export", "export.jsonl"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\nhead signature:        FAILED ()\n"
                       "anchors:               0 (0 verified, 0 external timestamps of which 0 "
                       "independent, 0 independent witnesses)\n"
                       "result:                FAIL\n--- json ---\n{\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n    \"verifier: malformed export: line 2: "), std::string::npos);
  EXPECT_EQ(r.out.find("warnings"), std::string::npos);
  auto json = runVesk({"--export", "export.jsonl", "--json"}, dir);
  EXPECT_EQ(json.status, 1);
  // 13 is the length of the separator with its newline, so the rest must equal the output of the
  // --json run byte for byte.
  EXPECT_EQ(json.out, r.out.substr(r.out.find("--- json ---\n") + 13));
}

TEST(Report, MissingExportRecord) {
  ScratchDir dir;
  auto r = runVesk({"--export", "missing.jsonl", "--json"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "veskverify: open export: open missing.jsonl: no such file or directory\n");
  // rfind with position 0 can match only at the very start, so nothing may precede the JSON. The
  // path is reported although the file was never opened.
  EXPECT_EQ(r.out.rfind("{\n  \"path\": \"missing.jsonl\",\n  \"ok\": false,\n", 0), 0u);
  EXPECT_NE(r.out.find("  \"errors\": [\n    \"open export: open missing.jsonl: no such file or "
                       "directory\"\n  ],\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vesk::testing
