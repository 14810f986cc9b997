// The veskaudit command through the real executable, on really signed exports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "cli/audit_exports.h"
#include "cli/command.h"
#include "support/export_writer.h"
#include "veskverify/veskverify.h"

namespace vesk::testing {
namespace {

// Runs veskaudit as a user would, chiefly its continuity command, which compares an earlier and a
// later export of one log. A test writes the exports it needs into a scratch folder, runs the
// command there and checks the status, the report or JSON on standard output, and the messages on
// standard error. These runs name no state folder, so each result depends only on the files and
// options given. Where the wording or version should agree with veskverify, the test runs that
// program as well and derives the expected text from its output.
TEST(AuditCommand, HelpShowsSynopsisStatusesAndAnExample) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"continuity", "--help"}}) {
    RunResult r = runVeskaudit(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Usage: veskaudit continuity --earlier OLD.jsonl --later NEW.jsonl"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Exit status: 0 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 an export"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Example:\n  veskaudit continuity --earlier "), std::string::npos)
        << r.out;
  }
}

TEST(AuditCommand, VersionNamesVeskauditWithTheVerifiersBuild) {
  // The expected text comes from the verifier's own output, so the test needs no change when the
  // version does.
  RunResult verify = runVeskverify({"--version"});
  ASSERT_EQ(verify.status, 0);
  ASSERT_EQ(verify.out.rfind("veskverify ", 0), 0u) << verify.out;
  // Swaps the program name and keeps all that follows it, the final newline included. The check
  // above makes sure that the cut falls right behind the name.
  const std::string want = "veskaudit" + verify.out.substr(std::string("veskverify").size());
  // One dash or two, with or without the command. The last case adds a stray argument, which would
  // be a usage error if the version were not answered first.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"-version"},
        std::vector<std::string>{"continuity", "--version"},
        std::vector<std::string>{"continuity", "-version", "x"}}) {
    RunResult r = runVeskaudit(args);
    EXPECT_EQ(r.status, 0) << args.back() << r.err;
    EXPECT_EQ(r.out, want) << args.back();
    EXPECT_EQ(r.err, "") << args.back();
  }
}

TEST(AuditCommand, UsageErrorsExitTwoAndPointToTheHelpThatListsTheOptions) {
  ScratchDir dir;
  // A real export, so that in the cases naming it the arguments are what is wrong and not the
  // file.
  dir.write("a.jsonl", writeExport(makeExport(sampleEntries(3))));
  // Errors found before a command is recognised point to the general help, later ones to the help
  // of continuity.
  const std::string top = "Run `veskaudit --help` for usage.\n";
  const std::string sub = "Run `veskaudit continuity --help` for usage.\n";
  // Some cases fix finer rules. "-earlier" and "--earlier" are one option, and the message about a
  // repeat uses the spelling of the second one. After a lone "--" even "--later" is a positional
  // argument, and it is reported as such rather than as a missing --later.
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string hint;
  } cases[] = {
      {{}, "veskaudit: a command is required", top},
      {{"rewind"}, "veskaudit: unknown command \"rewind\"", top},
      {{"--bogus"}, "veskaudit: option provided but not defined: --bogus", top},
      {{"continuity", "--later", "a.jsonl"}, "veskaudit: --earlier is required", sub},
      {{"continuity", "--earlier", "a.jsonl"}, "veskaudit: --later is required", sub},
      {{"continuity", "--earlier=a.jsonl", "--later", "a.jsonl", "--bogus"},
       "veskaudit: option provided but not defined: --bogus",
       sub},
      {{"continuity", "--earlier=a.jsonl", "--later", "a.jsonl", "-bogus"},
       "veskaudit: option provided but not defined: -bogus",
       sub},
      {{"continuity", "--earlier=a.jsonl", "--later", "a.jsonl", "extra"},
       "veskaudit: unexpected positional argument \"extra\"",
       sub},
      {{"continuity", "--earlier=a.jsonl", "--later", "a.jsonl", "--", "extra"},
       "veskaudit: unexpected positional argument \"extra\"",
       sub},
      {{"continuity", "--earlier=a.jsonl", "--", "--later", "a.jsonl"},
       "veskaudit: unexpected positional argument \"--later\"",
       sub},
      {{"continuity", "-earlier", "a.jsonl", "--earlier=a.jsonl", "--later", "a.jsonl"},
       "veskaudit: --earlier given more than once",
       sub},
      {{"continuity", "--earlier", "a.jsonl", "-earlier", "a.jsonl", "--later", "a.jsonl"},
       "veskaudit: -earlier given more than once",
       sub},
      {{"continuity", "--earlier", "a.jsonl", "--later"},
       "veskaudit: option needs an argument: --later",
       sub},
      {{"continuity", "--earlier", "a.jsonl", "-later"},
       "veskaudit: option needs an argument: -later",
       sub},
      {{"continuity", "--earlier", "a.jsonl", "--later", "a.jsonl", "--json=maybe"},
       "veskaudit: invalid boolean value \"maybe\" for --json",
       sub},
      {{"continuity", "--earlier", "a.jsonl", "--later", "a.jsonl", "---json"},
       "veskaudit: bad option syntax: ---json",
       sub},
  };
  for (const Case& c : cases) {
    RunResult r = runVeskaudit(c.args, dir.path().string());
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    // All of standard error is compared, so nothing may be printed besides the message and the
    // hint.
    EXPECT_EQ(r.err, c.message + "\n" + c.hint);
  }
}

TEST(AuditCommand, ALoneDoubleDashEndsTheOptions) {
  ScratchDir dir;
  dir.write("old.jsonl", sampleExport(4, "2024-05-01T12:00:00Z"));
  dir.write("new.jsonl", sampleExport(6, "2024-05-01T20:00:00Z"));
  // In the second form the "--" stands before the command. It ends only the options ahead of the
  // command word, so those after continuity are still read as options.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"continuity", "--earlier", "old.jsonl", "--later", "new.jsonl",
                                 "--allow-pre-anchor", "--"},
        std::vector<std::string>{"--", "continuity", "--earlier", "old.jsonl", "--later",
                                 "new.jsonl", "--allow-pre-anchor"}}) {
    RunResult r = runVeskaudit(args, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lastLine(r.out), "continuity: HOLDS\n") << r.out;
  }
}

TEST(AuditCommand, TrustInputErrorsReadAsTheVerifiersPrefixed) {
  ScratchDir dir;
  dir.write("a.jsonl", writeExport(makeExport(sampleEntries(3))));
  // Both programs are given the same missing key file, so their messages should differ in the
  // program name alone.
  RunResult verify =
      runVeskverify({"--export", "a.jsonl", "--pubkey", "missing.pub"}, dir.path().string());
  RunResult audit = runVeskaudit(
      {"continuity", "--earlier", "a.jsonl", "--later", "a.jsonl", "--pubkey", "missing.pub"},
      dir.path().string());
  EXPECT_EQ(audit.status, 2);
  // The cut below removes this prefix by its length, so the test stops if it is not there.
  ASSERT_EQ(verify.err.rfind("veskverify: ", 0), 0u) << verify.err;
  EXPECT_EQ(audit.err, "veskaudit: " + verify.err.substr(std::string("veskverify: ").size()));
}

TEST(AuditCommand, AnExtensionHoldsAndATruncationIsBroken) {
  ScratchDir dir;
  // The same kind of log at three lengths: new.jsonl extends old.jsonl by two entries, and
  // short.jsonl ends one entry before it.
  dir.write("old.jsonl", sampleExport(4, "2024-05-01T12:00:00Z"));
  dir.write("new.jsonl", sampleExport(6, "2024-05-01T20:00:00Z"));
  dir.write("short.jsonl", sampleExport(3, "2024-05-01T20:00:00Z"));
  dir.write("log.pub", hexEncode(logKey().pub) + "\n");

  RunResult holds = runVeskaudit({"continuity", "--earlier", "old.jsonl", "--later", "new.jsonl",
                                  "--pubkey", "log.pub", "--allow-pre-anchor"},
                                 dir.path().string());
  EXPECT_EQ(holds.status, 0) << holds.out << holds.err;
  EXPECT_NE(holds.out.find("earlier export: old.jsonl\n"), std::string::npos) << holds.out;
  EXPECT_NE(holds.out.find("later export: new.jsonl\n"), std::string::npos) << holds.out;
  EXPECT_NE(holds.out.find("key: " + hexEncode(logKey().pub) + " (supplied with --pubkey)\n"),
            std::string::npos)
      << holds.out;
  // The later export has 6 entries and the earlier 4. All 4 are common, so none is removed and two
  // are appended.
  EXPECT_NE(holds.out.find("common entries: 4\nremoved entries: 0\nappended entries: 2\n"),
            std::string::npos)
      << holds.out;
  // Takes the last line. The search starts before the final newline and so finds the one that ends
  // the line before: in "a\nb\n" it starts at 2, finds 1, and leaves "b\n".
  EXPECT_EQ(holds.out.substr(holds.out.rfind('\n', holds.out.size() - 2) + 1),
            "continuity: HOLDS\n");

  RunResult broken = runVeskaudit(
      {"continuity", "--earlier", "old.jsonl", "--later", "short.jsonl", "--allow-pre-anchor"},
      dir.path().string());
  EXPECT_EQ(broken.status, 1) << broken.err;
  // Ends at sequence 3 against 4. No --pubkey is given in this run, so the result does not need a
  // supplied key.
  EXPECT_NE(broken.out.find("finding: truncated: the later export ends at sequence 3, the "
                            "earlier at 4\n"),
            std::string::npos)
      << broken.out;
  EXPECT_EQ(broken.out.substr(broken.out.rfind('\n', broken.out.size() - 2) + 1),
            "continuity: BROKEN\n");

  RunResult json = runVeskaudit({"continuity", "--earlier", "old.jsonl", "--later", "short.jsonl",
                                 "--allow-pre-anchor", "--json"},
                                dir.path().string());
  EXPECT_EQ(json.status, 1);
  // The members come in the order of their names, so the counts and the two flags open the object.
  // A broken pair still counts as compared, with the three entries both exports hold.
  EXPECT_EQ(json.out.rfind("{\"appended_entries\":0,\"common_entries\":3,\"compared\":true,"
                           "\"continuous\":false,",
                           0),
            0u)
      << json.out;
  EXPECT_NE(json.out.find("\"errors\":[\"truncated: the later export ends at sequence 3, the "
                          "earlier at 4\"]"),
            std::string::npos)
      << json.out;
  // The first newline is also the last byte, so the JSON is a single line that tools can read line
  // by line.
  EXPECT_EQ(json.out.back(), '\n');
  EXPECT_EQ(json.out.find('\n'), json.out.size() - 1);
}

TEST(AuditCommand, TheReportShowsTheTenantAndTheSigningTimesItCompares) {
  // The later export was exported first: only the heads' signing times, which the comparison
  // reads, say why the pair is in order.
  ScratchDir dir;
  ExportFile old = exportAt(sampleEntries(4), "2024-05-01T12:00:00Z");
  // Set after the export was built and signed. The verdict expected below is still CONSISTENT, so
  // this time is shown but does not decide whether the export verifies.
  old.Header.ExportedAt = *parseRFC3339("2024-05-03T09:30:00Z");
  // With the offset taken off this is 18:00:00.25 UTC, about six hours after the earlier head. The
  // fraction and the offset must come through to the report as written.
  ExportFile young = exportAt(sampleEntries(6), "2024-05-01T20:00:00.25+02:00");
  young.Header.ExportedAt = *parseRFC3339("2024-05-02T08:00:00Z");
  dir.write("old.jsonl", writeExport(old));
  dir.write("new.jsonl", writeExport(young));
  dir.write("log.pub", hexEncode(logKey().pub) + "\n");
  const std::string key = hexEncode(logKey().pub);
  // The beginning of the report for both exports. The roots are taken from the exports just built,
  // so the text follows the sample entries if they change.
  const std::string want =
      "earlier export: old.jsonl\n"
      "  tenant: tenant-acme\n"
      "  sequences: 1..4\n"
      "  head: tree size 4, root " +
      old.Header.Head.RootHash +
      "\n"
      "  head signed_at: 2024-05-01T12:00:00Z\n"
      "  exported_at: 2024-05-03T09:30:00Z\n"
      "  verdict: CONSISTENT\n"
      "later export: new.jsonl\n"
      "  tenant: tenant-acme\n"
      "  sequences: 1..6\n"
      "  head: tree size 6, root " +
      young.Header.Head.RootHash +
      "\n"
      "  head signed_at: 2024-05-01T20:00:00.25+02:00\n"
      "  exported_at: 2024-05-02T08:00:00Z\n"
      "  verdict: CONSISTENT\n";

  RunResult supplied = runVeskaudit({"continuity", "--earlier", "old.jsonl", "--later", "new.jsonl",
                                     "--pubkey", "log.pub", "--allow-pre-anchor"},
                                    dir.path().string());
  EXPECT_EQ(supplied.status, 0) << supplied.out << supplied.err;
  // Compares from the very first byte, which fixes the order of the lines and rules out anything
  // printed before them.
  EXPECT_EQ(supplied.out.substr(0, want.size()), want);
  EXPECT_NE(supplied.out.find("\nkey: " + key +
                              " (supplied with --pubkey)\n"
                              "common entries: 4\nremoved entries: 0\nappended entries: 2\n"),
            std::string::npos)
      << supplied.out;

  // The same pair without --pubkey: the key is the same, and only the note about where it came
  // from changes.
  RunResult embedded = runVeskaudit(
      {"continuity", "--earlier", "old.jsonl", "--later", "new.jsonl", "--allow-pre-anchor"},
      dir.path().string());
  EXPECT_EQ(embedded.status, 0) << embedded.out << embedded.err;
  EXPECT_NE(embedded.out.find("\nkey: " + key + " (taken from the earlier export)\n"),
            std::string::npos)
      << embedded.out;

  RunResult json = runVeskaudit({"continuity", "--earlier", "old.jsonl", "--later", "new.jsonl",
                                 "--allow-pre-anchor", "--json"},
                                dir.path().string());
  EXPECT_EQ(json.status, 0) << json.err;
  // Checks the earlier export's object as a whole, up to its closing brace, so an added or renamed
  // member shows up here. Sequences and tree size are numbers, the rest is text.
  EXPECT_NE(json.out.find("\"compared\":true,\"continuous\":true,\"earlier\":{"
                          "\"exported_at\":\"2024-05-03T09:30:00Z\",\"first_sequence\":1,"
                          "\"head_root\":\"" +
                          old.Header.Head.RootHash +
                          "\",\"head_signed_at\":\"2024-05-01T12:00:00Z\",\"head_tree_size\":4,"
                          "\"kind\":\"export\",\"last_sequence\":4,\"path\":\"old.jsonl\","
                          "\"public_key_hex\":\"" +
                          key + "\",\"tenant_id\":\"tenant-acme\",\"verdict\":\"CONSISTENT\"}"),
            std::string::npos)
      << json.out;
  // The signing time is not converted to UTC in the JSON either.
  EXPECT_NE(json.out.find("\"head_signed_at\":\"2024-05-01T20:00:00.25+02:00\""), std::string::npos)
      << json.out;
}

TEST(AuditCommand, FindingsComeBeforeWarnings) {
  ScratchDir dir;
  dir.write("old.jsonl", sampleExport(4, "2024-05-01T12:00:00Z"));
  dir.write("short.jsonl", sampleExport(3, "2024-05-01T20:00:00Z"));
  RunResult r = runVeskaudit(
      {"continuity", "--earlier", "old.jsonl", "--later", "short.jsonl", "--allow-pre-anchor"},
      dir.path().string());
  EXPECT_EQ(r.status, 1) << r.err;
  // The newline in front finds the words only at the start of a line, not inside another message.
  const size_t finding = r.out.find("\nfinding: truncated: ");
  const size_t warning = r.out.find("\nwarning: ");
  ASSERT_NE(finding, std::string::npos) << r.out;
  ASSERT_NE(warning, std::string::npos) << r.out;
  EXPECT_LT(finding, warning) << r.out;
  // Searches from the first warning to the end. Together with the comparison above this puts all
  // findings ahead of all warnings.
  EXPECT_EQ(r.out.find("\nfinding: ", warning), std::string::npos) << r.out;
}

// Each way two exports go uncompared: the report names the reason in place of the counts, the
// JSON says "compared": false with every count 0, and the status tells evidence (1) from an export
// that could not be judged (3).
TEST(AuditCommand, ExportsNotComparedSayWhyInPlaceOfTheCounts) {
  ScratchDir dir;
  // Writes the exports that the cases below refer to by name. gone.jsonl is meant to be absent.
  writePairs(dir);
  // The last case takes a pair that is in order and swaps its roles, so only the order of the two
  // heads is wrong. The reason is the short form in the report, and firstFinding the start of the
  // list of errors.
  struct Case {
    std::string earlier, later;
    std::string reason;
    int status;
    std::string firstFinding;
  } cases[] = {
      {"gone.jsonl", "new.jsonl", "the earlier export could not be read", 3,
       "earlier export could not be read"},
      {"old.jsonl", "gone.jsonl", "the later export could not be read", 3,
       "later export could not be read"},
      {"old-tampered.jsonl", "new.jsonl", "the earlier export does not verify", 1,
       "earlier export does not verify"},
      {"old.jsonl", "new-tampered.jsonl", "the later export does not verify", 1,
       "later export does not verify"},
      {"old.jsonl", "other-tenant.jsonl", "the exports are of different tenants", 1,
       "tenant differs: earlier \"tenant-acme\", later \"tenant-other\""},
      {"new.jsonl", "old.jsonl", "the later export's head was signed before the earlier export's",
       1,
       "the later export's head was signed before the earlier export's: 2024-05-01T12:00:00Z "
       "before 2024-05-01T20:00:00Z"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> args = {"continuity", "--earlier", c.earlier,
                                           "--later",    c.later,     "--allow-pre-anchor"};
    RunResult r = runVeskaudit(args, dir.path().string());
    EXPECT_EQ(r.status, c.status) << c.reason << r.err;
    // The reason and the first finding must follow each other directly, with no counts between
    // them.
    EXPECT_NE(r.out.find("\nnot compared: " + c.reason + "\nfinding: " + c.firstFinding + "\n"),
              std::string::npos)
        << r.out;
    // The counts are left out entirely here. Printed zeros would read like the result of a
    // comparison.
    EXPECT_EQ(r.out.find("entries: "), std::string::npos) << r.out;
    // Here 3 is the one status without evidence against the log, so the closing line must not say
    // BROKEN for it.
    EXPECT_EQ(lastLine(r.out), c.status == 3 ? "continuity: NOT JUDGED\n" : "continuity: BROKEN\n");

    std::vector<std::string> withJSON = args;
    withJSON.push_back("--json");
    RunResult json = runVeskaudit(withJSON, dir.path().string());
    EXPECT_EQ(json.status, c.status) << c.reason;
    // The JSON keeps its members in every case, with zeros for the counts. A reader has to look at
    // "compared" before it uses them.
    EXPECT_EQ(json.out.rfind("{\"appended_entries\":0,\"common_entries\":0,\"compared\":false,"
                             "\"continuous\":false,",
                             0),
              0u)
        << json.out;
    // inJSON escapes the quotation marks that the finding about the tenants contains. The closing
    // quote is left off, so the finding may go on after the expected part.
    EXPECT_NE(json.out.find("\"errors\":[\"" + inJSON(c.firstFinding)), std::string::npos)
        << json.out;
    // Checked apart from the other counts, because by its name it comes much later in the object.
    EXPECT_NE(json.out.find(",\"removed_entries\":0,"), std::string::npos) << json.out;
  }
}

TEST(AuditCommand, AnExportThatCouldNotBeReadShowsNoFactsOfIt) {
  ScratchDir dir;
  dir.write("old.jsonl", sampleExport(4, "2024-05-01T12:00:00Z"));
  RunResult r = runVeskaudit(
      {"continuity", "--earlier", "gone.jsonl", "--later", "old.jsonl", "--allow-pre-anchor"},
      dir.path().string());
  EXPECT_EQ(r.status, 3) << r.err;
  // For the missing export the verdict follows its path at once: no tenant, sequences, head or
  // times, since none of them were read.
  EXPECT_EQ(r.out.rfind("earlier export: gone.jsonl\n"
                        "  verdict: FAIL (could not be read)\n"
                        "later export: old.jsonl\n",
                        0),
            0u)
      << r.out;
  // The key was to come from the earlier export, so none is resolved. The general finding comes
  // before the detailed one, whose end is the system's wording and is left open.
  EXPECT_NE(r.out.find("\nkey: none resolved (to be taken from the earlier export)\n"
                       "not compared: the earlier export could not be read\n"
                       "finding: earlier export could not be read\n"
                       "finding: earlier: open export: open gone.jsonl: "),
            std::string::npos)
      << r.out;
}

// The status of every kind of outcome: 0 holds, 1 evidence against the log, 2 usage or trust
// input, 3 an export that could not be opened, read or admitted; evidence wins over an export
// that could not be read.
TEST(AuditCommand, TheExitStatusTellsEvidenceFromAnExportThatCouldNotBeJudged) {
  ScratchDir dir;
  writePairs(dir);
  // A key file that exists but holds no key, beside gone.pub, which does not exist. Both are
  // errors of the trust input and end with 2.
  dir.write("bad.pub", "not a key\n");
  std::filesystem::create_directory(dir.file("folder.jsonl"));
  // A tampered export is paired with a missing one in both orders, because the status must not
  // depend on which of the two is looked at first.
  struct Case {
    std::vector<std::string> options;
    int status;
  } cases[] = {
      {{"--earlier", "old.jsonl", "--later", "new.jsonl"}, 0},
      {{"--earlier", "old.jsonl", "--later", "short.jsonl"}, 1},
      {{"--earlier", "old-tampered.jsonl", "--later", "new.jsonl"}, 1},
      {{"--earlier", "old-tampered.jsonl", "--later", "gone.jsonl"}, 1},
      {{"--earlier", "gone.jsonl", "--later", "old-tampered.jsonl"}, 1},
      {{"--earlier", "old.jsonl", "--later", "new.jsonl", "--bogus"}, 2},
      {{"--earlier", "old.jsonl", "--later", "new.jsonl", "--pubkey", "bad.pub"}, 2},
      {{"--earlier", "old.jsonl", "--later", "new.jsonl", "--pubkey", "gone.pub"}, 2},
      {{"--earlier", "gone.jsonl", "--later", "new.jsonl"}, 3},
      {{"--earlier", "old.jsonl", "--later", "gone.jsonl"}, 3},
      {{"--earlier", "gone.jsonl", "--later", "also-gone.jsonl"}, 3},
      {{"--earlier", "folder.jsonl", "--later", "new.jsonl"}, 3},
      {{"--earlier", "old.jsonl", "--later", "not-an-export.jsonl"}, 3},
  };
  for (const Case& c : cases) {
    // Given in all cases, so that they differ only in their own options.
    std::vector<std::string> args = {"continuity", "--allow-pre-anchor"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = runVeskaudit(args, dir.path().string());
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.options) << r.out << r.err;
  }
}

// Of two exports that both fail, each is named before the errors of either: an earlier export
// with more errors than the cap holds cannot hide the later one's failure.
TEST(AuditCommand, BothFailedExportsAreNamedBeforeTheCap) {
  // Every second sequence of 1..60 is missing and no tombstone accounts for it: an error for each
  // of the 29 missing sequences.
  std::vector<EntryView> odd;
  // Steps of two from 1 to 59 give 30 entries, with gaps at 2, 4 and so on up to 58.
  for (uint64_t s = 1; s <= 59; s += 2) odd.push_back(sampleEntry(s));
  ScratchDir dir;
  dir.write("old.jsonl", writeExport(exportAt(odd, "2024-05-01T12:00:00Z")));
  dir.write("new-tampered.jsonl", tamperedExport(60, "2024-05-01T20:00:00Z"));
  // The later export fails once by not verifying and once by being absent. The earlier one gives
  // evidence in both runs, so the status is 1 each time.
  for (const std::string later : {"new-tampered.jsonl", "gone.jsonl"}) {
    RunResult r = runVeskaudit(
        {"continuity", "--earlier", "old.jsonl", "--later", later, "--allow-pre-anchor", "--json"},
        dir.path().string());
    EXPECT_EQ(r.status, 1) << later << r.err;
    const std::string lead =
        later == "gone.jsonl" ? "later export could not be read" : "later export does not verify";
    // The two general errors must come first and side by side, and only then the details of the
    // earlier export, which are the ones that fill the list.
    EXPECT_NE(
        r.out.find("\"errors\":[\"earlier export does not verify\",\"" + lead + "\",\"earlier: "),
        std::string::npos)
        << r.out;
    // The closing bracket is part of the match, so the note about the cut is the last element.
    // This also shows that the cap was really reached.
    EXPECT_NE(r.out.find("\"... further errors truncated\"]"), std::string::npos) << r.out;
  }
}

TEST(AuditCommand, HelpStatesTheRemovalCheckAsItWorks) {
  RunResult r = runVeskaudit({"continuity", "--help"});
  EXPECT_EQ(r.status, 0);
  // One wording must be absent and another present: the help has to explain the check by the
  // removal time a tombstone states. The expected texts contain the line breaks of the help, so
  // wrapping it anew means changing them here.
  EXPECT_EQ(r.out.find("made after the earlier export was signed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("no tombstone added since that names an entry the\nearlier export held "
                       "with a removal time before the earlier head was signed"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("3 an export\ncould not be opened, read or admitted"), std::string::npos)
      << r.out;
}

TEST(AuditCommand, ReportValuesCannotStartALineOfTheirOwn) {
  ScratchDir dir;
  // The name contains a newline followed by the very words of a closing line that holds. Printed
  // as it is, it would put a false verdict on a line of its own.
  dir.write("old\ncontinuity: HOLDS.jsonl", writeExport(makeExport(sampleEntries(3))));
  RunResult r = runVeskaudit(
      {"continuity", "--earlier", "old\ncontinuity: HOLDS.jsonl", "--later", "missing.jsonl"},
      dir.path().string());
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.out.find("earlier export: old\\u000acontinuity: HOLDS.jsonl\n"), std::string::npos)
      << r.out;
  // The words may appear within a line but not at the start of one. The missing later export makes
  // sure that no true verdict of this kind is printed.
  EXPECT_EQ(r.out.find("\ncontinuity: HOLDS"), std::string::npos) << r.out;
}

TEST(AuditCommand, OnePipeNamedByBothOptionsStopsWithStatusTwo) {
  ScratchDir dir;
  const std::string fifo = dir.file("export.pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A symbolic link and a hard link give the pipe two more names. The target is relative and is
  // looked up beside the link.
  ASSERT_EQ(::symlink("export.pipe", dir.file("link.pipe").c_str()), 0);
  ASSERT_EQ(::link(fifo.c_str(), dir.file("second.pipe").c_str()), 0);
  const std::string text = sampleExport(4, "2024-05-01T12:00:00Z");
  // One name is the same and two are different for the same pipe, so comparing the paths as text
  // would catch only the first case.
  for (const std::string later : {"export.pipe", "link.pipe", "second.pipe"}) {
    RunResult r;
    {
      // Opening a pipe to read waits until something opens it to write, so a writer has to be
      // there during the run. The block ends its life before the results are checked.
      PipeWriter writer(fifo, text);
      r = runVeskaudit(
          {"continuity", "--earlier", "export.pipe", "--later", later, "--allow-pre-anchor"},
          dir.path().string());
    }
    EXPECT_EQ(r.status, 2) << later;
    EXPECT_EQ(r.out, "") << later;
    // What a pipe has delivered cannot be read again, so one pipe cannot supply both exports. The
    // run says so and prints no report.
    EXPECT_EQ(r.err, "veskaudit: --earlier and --later name the same pipe\n") << later;
  }
}

TEST(AuditCommand, APipeBesideAFileIsReadAsAnExport) {
  ScratchDir dir;
  const std::string fifo = dir.file("old.pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  dir.write("new.jsonl", sampleExport(6, "2024-05-01T20:00:00Z"));
  RunResult r;
  {
    // The pipe supplies the earlier export and an ordinary file the later one. With a single pipe
    // there is nothing to refuse.
    PipeWriter writer(fifo, sampleExport(4, "2024-05-01T12:00:00Z"));
    r = runVeskaudit(
        {"continuity", "--earlier", "old.pipe", "--later", "new.jsonl", "--allow-pre-anchor"},
        dir.path().string());
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The same counts as for two files of these lengths, so the whole export came through the pipe.
  EXPECT_NE(r.out.find("common entries: 4\nremoved entries: 0\nappended entries: 2\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace vesk::testing
