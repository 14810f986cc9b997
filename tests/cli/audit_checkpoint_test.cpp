// veskaudit checkpoint, show and continuity from a checkpoint, through the real executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/audit_exports.h"
#include "cli/command.h"
#include "veskverify/veskverify.h"

namespace vesk::testing {
namespace {

// Runs the real veskaudit executable in a fresh scratch directory for each test and checks its
// exit status, its two output streams and the files it leaves. Tests that need exports write them
// there, turn one into a checkpoint through makeCheckpoint, then hand that checkpoint to show or
// continuity by its name in that directory. Across the tests, 0 is success, 1 an export or
// continuity that fails, 2 a refusal or usage error, and 3 an input that cannot be read. Expected
// text is compared byte for byte in many places, so a change of wording in the command shows up
// here.
RunResult audit(const ScratchDir& dir, std::vector<std::string> args) {
  return runVeskaudit(args, dir.path().string());
}

// Makes name's checkpoint at out with the command; the run's result.
RunResult makeCheckpoint(const ScratchDir& dir, const std::string& name, const std::string& out,
                         std::vector<std::string> extra = {}) {
  // The sample exports carry no anchors, so without --allow-pre-anchor they would not verify and
  // no checkpoint would be made. Whatever is in extra goes last, as --json or --force does below.
  std::vector<std::string> args = {"checkpoint", "--export", name,
                                   "--out",      out,        "--allow-pre-anchor"};
  args.insert(args.end(), extra.begin(), extra.end());
  return audit(dir, args);
}

// The permission bits alone, without the file type. A file that cannot be examined gives 0, which
// never equals 0600, so a missing checkpoint fails the mode checks too.
mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(CheckpointCommand, WritesThePrivateCheckpointOfAnExportThatVerifies) {
  ScratchDir dir;
  dir.write("old.jsonl", sampleExport(4, "2024-05-01T12:00:00Z"));
  // Built from the same entries and signing time as old.jsonl, so its root hash is the one the
  // command must print.
  const ExportFile exp = exportAt(sampleEntries(4), "2024-05-01T12:00:00Z");
  RunResult r = makeCheckpoint(dir, "old.jsonl", "old.ckpt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "checkpoint of tenant \"tenant-acme\" at tree size 4, root " +
                       exp.Header.Head.RootHash + ", written to old.ckpt\n");
  EXPECT_EQ(modeOf(dir.file("old.ckpt")), 0600u);
  // rfind with position 0 can match only at the start, so this is a prefix test; the later checks
  // of this form work the same way.
  EXPECT_EQ(slurp(dir.file("old.ckpt")).rfind("vesk.checkpoint/1\n", 0), 0u);

  RunResult show = audit(dir, {"show", "old.ckpt"});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out.rfind("checkpoint: old.ckpt\n  tenant: tenant-acme\n", 0), 0u) << show.out;
  EXPECT_NE(show.out.find("\n  entries: 4 in 1 sequence run(s), 1..4\nexport: old.jsonl\n"),
            std::string::npos)
      << show.out;
  EXPECT_NE(show.out.find(" by veskaudit "), std::string::npos) << show.out;

  RunResult json = audit(dir, {"show", "--json", "old.ckpt"});
  EXPECT_EQ(json.status, 0);
  // The flag is accepted on either side of the file name.
  EXPECT_EQ(audit(dir, {"show", "old.ckpt", "--json"}).out, json.out);
  EXPECT_EQ(json.out.rfind("{\"entry_count\":4,\"export\":{", 0), 0u) << json.out;
  // The first line feed is also the last byte, so the JSON is one line. Empty output would satisfy
  // this, as both sides become npos, but the prefix check above fails it.
  EXPECT_EQ(json.out.find('\n'), json.out.size() - 1);
  // Needs a name of its own: old.ckpt exists by now and --force is not given. With --json the
  // command prints what show --json prints for the file it has just written.
  RunResult again = makeCheckpoint(dir, "old.jsonl", "again.ckpt", {"--json"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, audit(dir, {"show", "--json", "again.ckpt"}).out);
}

TEST(CheckpointCommand, NeverReplacesAFileWithoutForce) {
  ScratchDir dir;
  dir.write("old.jsonl", sampleExport(4, "2024-05-01T12:00:00Z"));
  // These bytes are not a checkpoint, so show succeeding at the end proves that --force really
  // replaced them.
  dir.write("old.ckpt", "kept");
  RunResult r = makeCheckpoint(dir, "old.jsonl", "old.ckpt");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "veskaudit: --out old.ckpt is already there; give --force to replace it\n"
            "Run `veskaudit checkpoint --help` for usage.\n");
  EXPECT_EQ(slurp(dir.file("old.ckpt")), "kept");
  RunResult forced = makeCheckpoint(dir, "old.jsonl", "old.ckpt", {"--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(audit(dir, {"show", "old.ckpt"}).status, 0);
}

TEST(CheckpointCommand, AnExportThatFailsOrCannotBeReadLeavesNoFile) {
  ScratchDir dir;
  writePairs(dir);
  // The tampered export is read but does not verify, hence 1; the missing file and the one that is
  // no export cannot be read as one, hence 3.
  struct Case {
    std::string exportName;
    int status;
  } cases[] = {{"old-tampered.jsonl", 1}, {"gone.jsonl", 3}, {"not-an-export.jsonl", 3}};
  for (const Case& c : cases) {
    RunResult r = makeCheckpoint(dir, c.exportName, "out.ckpt", {"--json"});
    EXPECT_EQ(r.status, c.status) << c.exportName;
    RunResult verify = runVesk({"--export", c.exportName, "--allow-pre-anchor", "--json"}, dir);
    EXPECT_EQ(r.out, verify.out) << c.exportName;
    // The two programs' messages differ only in the lead, whose 12 characters substr drops. It is
    // evaluated for status 3 alone, where a message is expected; on text shorter than 12
    // characters it would throw.
    EXPECT_EQ(r.err, c.status == 3 ? "veskaudit: " + verify.err.substr(12) : "") << c.exportName;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.ckpt"))) << c.exportName;
  }
}

// For every pair of the continuity tests' exports whose earlier export verifies, the comparison
// from the earlier export's checkpoint exits with the same status and prints the same JSON, but
// for the earlier side's path and kind.
TEST(ContinuityFromACheckpoint, GivesTheStatusAndJSONOfTheExportForEveryPair) {
  ScratchDir dir;
  writePairs(dir);
  const std::string files[] = {"old.jsonl",           "new.jsonl",          "short.jsonl",
                               "old-tampered.jsonl",  "new-tampered.jsonl", "other-tenant.jsonl",
                               "not-an-export.jsonl", "gone.jsonl"};
  int compared = 0;
  for (const std::string& earlier : files) {
    const std::string ckpt = earlier + ".ckpt";
    // An export that does not verify leaves no checkpoint to compare from. The count after the
    // loops keeps this skip from hiding an export that should have verified.
    if (makeCheckpoint(dir, earlier, ckpt).status != 0) continue;
    // The later side runs over all eight names, including the earlier export itself and the
    // unreadable ones, so failing comparisons must agree as well.
    for (const std::string& later : files) {
      auto run = [&](const std::string& from) {
        return audit(dir, {"continuity", "--earlier", from, "--later", later, "--allow-pre-anchor",
                           "--json"});
      };
      RunResult fromExport = run(earlier);
      RunResult fromCheckpoint = run(ckpt);
      EXPECT_EQ(fromCheckpoint.status, fromExport.status) << earlier << " " << later;
      std::string want = fromExport.out;
      // Turns the export run's JSON into what the checkpoint run must print. The first match is
      // the earlier side's kind, and the path is searched from there, which picks the right one
      // even when both sides name the same file. For old.jsonl, kind becomes "checkpoint" and path
      // becomes "old.jsonl.ckpt". The path lies after `at`, so replacing it first leaves `at`
      // valid.
      const std::string side = "\"kind\":\"export\",";
      const size_t at = want.find(side);
      // Must stop the test here, since replace at npos would throw.
      ASSERT_NE(at, std::string::npos) << want;
      const std::string path = "\"path\":\"" + earlier + "\"";
      want.replace(want.find(path, at), path.size(), "\"path\":\"" + ckpt + "\"");
      want.replace(at, side.size(), "\"kind\":\"checkpoint\",");
      EXPECT_EQ(fromCheckpoint.out, want) << earlier << " " << later;
      ++compared;
    }
  }
  // Four earlier exports times eight later ones is 32; the two tampered exports,
  // not-an-export.jsonl and gone.jsonl are skipped as the earlier side.
  EXPECT_EQ(compared, 4 * 8);  // old, new, short and other-tenant verify
}

// A damaged checkpoint is refused, naming the file and what failed, with status 2; it is left as
// it is, also when --checkpoint-out names it.
TEST(ContinuityFromACheckpoint, ARefusedCheckpointIsNamedAndLeftAsItIs) {
  ScratchDir dir;
  writePairs(dir);
  ASSERT_EQ(makeCheckpoint(dir, "old.jsonl", "old.ckpt").status, 0);
  std::string bytes = slurp(dir.file("old.ckpt"));
  // Flips one bit of the middle byte, so the length stays the same and the contents surely differ.
  bytes[bytes.size() / 2] ^= 0x20;
  dir.write("old.ckpt", bytes);
  RunResult r = audit(dir, {"continuity", "--earlier", "old.ckpt", "--later", "new.jsonl",
                            "--allow-pre-anchor", "--checkpoint-out", "old.ckpt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "veskaudit: checkpoint refused: old.ckpt: its digest does not match its contents: "
            "the file is damaged\n");
  EXPECT_EQ(slurp(dir.file("old.ckpt")), bytes);
  RunResult show = audit(dir, {"show", "old.ckpt"});
  EXPECT_EQ(show.status, 2);
  // Both commands refuse the damaged file in the same words; a missing checkpoint, below, is a
  // read failure with status 3 instead.
  EXPECT_EQ(show.err, r.err);
  RunResult gone = audit(dir, {"show", "gone.ckpt"});
  EXPECT_EQ(gone.status, 3);
  EXPECT_EQ(gone.err, "veskaudit: read checkpoint: open gone.ckpt: no such file or directory\n");
}

TEST(ContinuityFromACheckpoint, AnAuditorAdvancesTheCheckpointOnlyWhenContinuityHolds) {
  ScratchDir dir;
  writePairs(dir);
  ASSERT_EQ(makeCheckpoint(dir, "old.jsonl", "state.ckpt").status, 0);
  const std::string before = slurp(dir.file("state.ckpt"));
  // Broken: the checkpoint stays.
  RunResult broken = audit(dir, {"continuity", "--earlier", "state.ckpt", "--later", "short.jsonl",
                                 "--allow-pre-anchor", "--checkpoint-out", "state.ckpt"});
  // The checkpoint covers sequences 1..4, while short.jsonl, signed later, ends at 3.
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(slurp(dir.file("state.ckpt")), before);
  // Holds: the checkpoint becomes the later export's, still private.
  RunResult holds = audit(dir, {"continuity", "--earlier", "state.ckpt", "--later", "new.jsonl",
                                "--allow-pre-anchor", "--checkpoint-out", "state.ckpt"});
  EXPECT_EQ(holds.status, 0) << holds.err;
  EXPECT_EQ(lastLine(holds.out), "continuity: HOLDS\n");
  EXPECT_EQ(modeOf(dir.file("state.ckpt")), 0600u);
  RunResult show = audit(dir, {"show", "state.ckpt"});
  // The export named and the entries 1..6 show that the checkpoint was rebuilt from the later
  // export, not merely kept.
  EXPECT_NE(show.out.find("\nexport: new.jsonl\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("  entries: 6 in 1 sequence run(s), 1..6\n"), std::string::npos);
  EXPECT_NE(show.out.find(" by veskaudit "), std::string::npos) << show.out;
  // A new file is written too; one that is neither new nor the --earlier checkpoint is not.
  RunResult fresh = audit(dir, {"continuity", "--earlier", "old.jsonl", "--later", "new.jsonl",
                                "--allow-pre-anchor", "--checkpoint-out", "fresh.ckpt"});
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(audit(dir, {"show", "fresh.ckpt"}).status, 0);
  // One target is a valid checkpoint and the other the later export itself; being a checkpoint is
  // not enough, it has to be the one given as --earlier.
  for (const std::string target : {"fresh.ckpt", "new.jsonl"}) {
    const std::string kept = slurp(dir.file(target));
    RunResult refused = audit(dir, {"continuity", "--earlier", "state.ckpt", "--later", "new.jsonl",
                                    "--allow-pre-anchor", "--checkpoint-out", target});
    EXPECT_EQ(refused.status, 2) << target;
    EXPECT_EQ(refused.err, "veskaudit: --checkpoint-out " + target +
                               " is already there and is not the --earlier checkpoint; it is "
                               "left as it is\nRun `veskaudit continuity --help` for usage.\n");
    EXPECT_EQ(slurp(dir.file(target)), kept);
  }
  // Named as both, the earlier export is not replaced by a checkpoint.
  const std::string exportText = slurp(dir.file("old.jsonl"));
  // Here the target does match --earlier, so the rule checked in the loop above does not stop it;
  // what it holds does. The message therefore differs and has no usage hint.
  RunResult itself = audit(dir, {"continuity", "--earlier", "old.jsonl", "--later", "new.jsonl",
                                 "--allow-pre-anchor", "--checkpoint-out", "old.jsonl"});
  EXPECT_EQ(itself.status, 2);
  EXPECT_EQ(itself.err,
            "veskaudit: --checkpoint-out old.jsonl names the earlier export, not a checkpoint; "
            "it is left as it is\n");
  EXPECT_EQ(slurp(dir.file("old.jsonl")), exportText);
}

TEST(ContinuityFromACheckpoint, AnotherSuppliedKeyFailsTheEarlierSide) {
  ScratchDir dir;
  writePairs(dir);
  // A key other than the log's. The checkpoint is made without it, so the mismatch first appears
  // when continuity checks the earlier side against the supplied key.
  dir.write("other.pub", hexEncode(keyFromSeed(0x17).pub) + "\n");
  ASSERT_EQ(makeCheckpoint(dir, "old.jsonl", "old.ckpt").status, 0);
  RunResult r = audit(dir, {"continuity", "--earlier", "old.ckpt", "--later", "new.jsonl",
                            "--allow-pre-anchor", "--pubkey", "other.pub"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nnot compared: the earlier export does not verify\n"
                       "finding: earlier export does not verify\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nfinding: earlier: verifier: signature does not verify under the "
                       "supplied public key\n"),
            std::string::npos)
      << r.out;
}

TEST(ContinuityFromACheckpoint, ACheckpointThroughAPipeIsToldByItsContent) {
  ScratchDir dir;
  writePairs(dir);
  ASSERT_EQ(makeCheckpoint(dir, "old.jsonl", "old.ckpt").status, 0);
  const std::string fifo = dir.file("old.pipe").string();
  // The FIFO must exist before PipeWriter starts, because its thread opens the path without
  // creating it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  RunResult r;
  {
    // The bytes pass through the pipe once and cannot be read again from the start, so the kind
    // has to be told from the same read that loads the checkpoint. The inner scope joins the
    // writer's thread before the result is checked.
    PipeWriter writer(fifo, slurp(dir.file("old.ckpt")));
    r = audit(
        dir, {"continuity", "--earlier", "old.pipe", "--later", "new.jsonl", "--allow-pre-anchor"});
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("earlier checkpoint: old.pipe\n", 0), 0u) << r.out;
}

TEST(CheckpointCommand, UsageErrorsExitTwo) {
  ScratchDir dir;
  // The undefined options are ones another command takes: --later and --pubkey belong to
  // continuity, --force to checkpoint. Each command accepts only its own.
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string command;
  } cases[] = {
      {{"checkpoint", "--out", "x.ckpt"}, "--export is required", "checkpoint"},
      {{"checkpoint", "--export", "x.jsonl"}, "--out is required", "checkpoint"},
      {{"checkpoint", "--export", "x.jsonl", "--out", "x.ckpt", "--later", "y"},
       "option provided but not defined: --later",
       "checkpoint"},
      {{"show"}, "a checkpoint file is required", "show"},
      {{"show", "a.ckpt", "b.ckpt"}, "unexpected positional argument \"b.ckpt\"", "show"},
      {{"show", "a.ckpt", "--pubkey", "k"}, "option provided but not defined: --pubkey", "show"},
      {{"continuity", "--earlier", "a", "--later", "b", "--force"},
       "option provided but not defined: --force",
       "continuity"},
  };
  // The directory holds none of the named files, so status 2 rather than 3 shows that the
  // arguments are rejected before a file is read.
  for (const Case& c : cases) {
    RunResult r = audit(dir, c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "veskaudit: " + c.message + "\nRun `veskaudit " + c.command +
                         " --help` for usage.\n");
  }
}

}  // namespace
}  // namespace vesk::testing
