// The option rules, the mode checks and their exit statuses, through the real executable.
#include <gtest/gtest.h>

#include <cctype>

#include "cli/command.h"

namespace vesk::testing {
namespace {

// The usage text, written out option by option.
std::string expectedUsage() {
  return "Usage of veskverify:\n"
         "  -allow-pre-anchor\n"
         "    \taccept an export that declares pre_anchor when the head signature does not cover "
         "that flag\n"
         "  -evaluation string\n"
         "    \tdisclosed evaluation directory; authenticate artifacts, re-seal records and bind "
         "the v3 export\n"
         "  -export string\n"
         "    \texported JSONL log to verify\n"
         "  -json\n"
         "    \tprint only the machine-readable JSON summary\n"
         "  -pubkey string\n"
         "    \tEd25519 public key file (hex or base64); omit to use the key embedded in the "
         "export\n"
         "  -records string\n"
         "    \tcurrent record/2 sidecar to re-seal and bind to --export (see RECORDS.md)\n"
         "  -require-independent\n"
         "    \trequire a countersignature or timestamp verified against supplied witness keys "
         "or TSA roots\n"
         "  -tsa-roots string\n"
         "    \tPEM bundle of TSA trust roots; without this, timestamps are checked but "
         "independence is not claimed\n"
         "  -version\n"
         "    \tprint verifier release, source revision and supported export schema\n"
         "  -witness-trust string\n"
         "    \tJSON object mapping trusted witness IDs to hex/base64 public keys obtained "
         "independently of the export\n";
}

// "veskverify external-v3-candidate.5 (source-<16 lowercase hex digits>), export schema
// vesk.export/v3" and a newline.
bool isVersionLine(const std::string& s) {
  const std::string head = "veskverify external-v3-candidate.5 (source-";
  const std::string tail = "), export schema vesk.export/v3\n";
  if (s.size() != head.size() + 16 + tail.size()) return false;
  if (s.compare(0, head.size(), head) != 0 || !s.ends_with(tail)) return false;
  for (size_t i = head.size(); i < head.size() + 16; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i])) && (s[i] < 'a' || s[i] > 'f')) return false;
  }
  return true;
}

// An export refused at its first line: whichever options are accepted, the run ends with this
// message and status 1, which shows that the options before it were taken.
constexpr const char* kEntryFirst = R"({"type":"entry","sequence":1})"
                                    "\n";
constexpr const char* kEntryFirstMessage =
    "veskverify: first line is a \"entry\" line, not a header\n";

TEST(Options, StatusesAndMessages) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // exact standard error
  } cases[] = {
      {{}, 2, "veskverify: --export is required\n"},
      {{"--version=false"}, 2, "veskverify: --export is required\n"},
      {{"--export="}, 2, "veskverify: --export is required\n"},
      {{"--evaluation="}, 2, "veskverify: --export is required\n"},
      {{"--json", "false"}, 2, "veskverify: unexpected positional arguments\n"},
      {{"--", "--export", "bad.jsonl"}, 2, "veskverify: unexpected positional arguments\n"},
      {{"bad.jsonl", "--export", "bad.jsonl"}, 2, "veskverify: unexpected positional arguments\n"},
      {{"-"}, 2, "veskverify: unexpected positional arguments\n"},
      {{"--export", "bad.jsonl", "extra"}, 2, "veskverify: unexpected positional arguments\n"},
      {{"--records", "r.jsonl"}, 2, "veskverify: choose --export [--records] or --evaluation\n"},
      {{"--export=", "--records", "r.jsonl"},
       2,
       "veskverify: choose --export [--records] or --evaluation\n"},
      {{"--evaluation", "d", "--records", "r.jsonl"},
       2,
       "veskverify: choose --export [--records] or --evaluation\n"},
      {{"--evaluation", "d", "--export", "bad.jsonl"},
       2,
       "veskverify: choose --export [--records] or --evaluation\n"},
      {{"--help"}, 0, expectedUsage()},
      {{"-h"}, 0, expectedUsage()},
      {{"-help"}, 0, expectedUsage()},
      {{"--export", "bad.jsonl", "-h"}, 0, expectedUsage()},
      {{"--foo"}, 2, "flag provided but not defined: -foo\n" + expectedUsage()},
      {{"--export"}, 2, "flag needs an argument: -export\n" + expectedUsage()},
      {{"--export", "bad.jsonl", "--json=yes"},
       2,
       "invalid boolean value \"yes\" for -json: parse error\n" + expectedUsage()},
      {{"---export", "bad.jsonl"}, 2, "bad flag syntax: ---export\n" + expectedUsage()},
      {{"-=x"}, 2, "bad flag syntax: -=x\n" + expectedUsage()},
      // Accepted spellings: one or two dashes, joined or separate values, joined booleans.
      {{"--export", "bad.jsonl"}, 1, kEntryFirstMessage},
      {{"-export", "bad.jsonl"}, 1, kEntryFirstMessage},
      {{"--export=bad.jsonl"}, 1, kEntryFirstMessage},
      {{"-export=bad.jsonl", "-json"}, 1, kEntryFirstMessage},
      {{"--export", "bad.jsonl", "--json=T"}, 1, kEntryFirstMessage},
      {{"--export", "bad.jsonl", "--json=False"}, 1, kEntryFirstMessage},
      // A string option given twice in any spelling is refused, whatever the values; booleans
      // may repeat.
      {{"--export", "other.jsonl", "--export", "bad.jsonl"},
       2,
       "veskverify: --export given more than once\n"},
      {{"-export=bad.jsonl", "--export", "bad.jsonl"},
       2,
       "veskverify: --export given more than once\n"},
      {{"--export=", "--export=bad.jsonl"}, 2, "veskverify: --export given more than once\n"},
      {{"--export", "bad.jsonl", "--pubkey", "k", "-pubkey=k", "--tsa-roots=", "--tsa-roots="},
       2,
       "veskverify: --pubkey given more than once\n"},
      {{"--export", "bad.jsonl", "--export", "bad.jsonl", "stray"},
       2,
       "veskverify: --export given more than once\n"},
      {{"--export", "bad.jsonl", "--export", "bad.jsonl", "--foo"},
       2,
       "flag provided but not defined: -foo\n" + expectedUsage()},
      {{"--json", "-json", "--json=true", "--export", "bad.jsonl"}, 1, kEntryFirstMessage},
      {{"--allow-pre-anchor=1", "--require-independent=TRUE", "--export", "bad.jsonl"},
       1,
       kEntryFirstMessage},
      {{"--pubkey", "missing.pub", "--export", "missing.jsonl"},
       2,
       "veskverify: read public key: open missing.pub: no such file or directory\n"},
  };
  ScratchDir dir;
  dir.write("bad.jsonl", kEntryFirst);
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    auto r = runVesk(c.args, dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 2 || c.status == 0) {
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(Options, VersionWinsOverEveryLaterCheck) {
  ScratchDir dir;
  const std::vector<std::string> cases[] = {
      {"--version"},
      {"-version"},
      {"--version=true"},
      {"--version", "stray"},
      {"--export", "e.jsonl", "--evaluation", "d", "--version"},
      {"--version", "--pubkey", "missing.pub", "--export", "missing.jsonl"},
      {"--export", "a.jsonl", "--export", "b.jsonl", "--version"},
  };
  for (const auto& args : cases) {
    auto r = runVesk(args, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(isVersionLine(r.out)) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(Options, JsonFlagPrintsOnlyTheRecord) {
  ScratchDir dir;
  dir.write("bad.jsonl", kEntryFirst);
  auto plain = runVesk({"--export", "bad.jsonl", "--json=false"}, dir);
  EXPECT_EQ(plain.out.rfind("export:                bad.jsonl\n", 0), 0u) << plain.out;
  auto json = runVesk({"--export", "bad.jsonl", "--json"}, dir);
  ASSERT_FALSE(json.out.empty());
  EXPECT_EQ(json.out.front(), '{');
  EXPECT_EQ(json.out.substr(json.out.size() - 2), "}\n");
  EXPECT_EQ(json.out.find("--- json ---"), std::string::npos);
}

TEST(Options, TrustInputsComeBeforeRecordsAndEvaluation) {
  ScratchDir dir;
  dir.write("trust.json", "{}");
  // A bad trust input is reported before the export, the sidecar or the directory is opened.
  for (std::vector<std::string> args : {
           std::vector<std::string>{"--export", "e.jsonl", "--records", "r.jsonl"},
           std::vector<std::string>{"--evaluation", "d"},
       }) {
    args.insert(args.end(), {"--witness-trust", "trust.json"});
    auto r = runVesk(args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "veskverify: witness trust file names no trusted keys\n");
  }
  // A missing evaluation directory is an evaluation failure, not a usage error.
  auto evaluation = runVesk({"--evaluation", "d", "--json"}, dir);
  EXPECT_EQ(evaluation.status, 1);
  EXPECT_EQ(evaluation.out,
            "{\"error\":\"disclosure root must be a regular directory\",\"ok\":false,"
            "\"schema\":\"vesk.disclosed-evaluation-verification/1\",\"verdict\":\"FAIL\"}\n");
  EXPECT_EQ(evaluation.err, "");
}

TEST(Options, UnwritableStandardOutputFails) {
  ScratchDir dir;
  dir.write("bad.jsonl", kEntryFirst);
  auto version = runVesk({"--version"}, dir, "/dev/full");
  EXPECT_EQ(version.status, 1);
  EXPECT_EQ(version.err, "veskverify: write /dev/stdout: no space left on device\n");
  auto failed = runVesk({"--export", "bad.jsonl"}, dir, "/dev/full");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "veskverify: write /dev/stdout: no space left on device\n" +
                            std::string(kEntryFirstMessage));
}

}  // namespace
}  // namespace vesk::testing
