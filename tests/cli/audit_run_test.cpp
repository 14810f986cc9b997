// veskaudit audit through the real executable, on really signed exports of several tenants: what
// each outcome leaves in the state folder, the lines and records a run writes, and its status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "cli/audit_exports.h"
#include "cli/command.h"
#include "json/value.h"
#include "support/audit_status_file.h"
#include "support/digest_reference.h"
#include "support/dir_snapshot.h"
#include "support/export_writer.h"

namespace vesk::testing {
namespace {

// Drives the audit command end to end: a test writes signed exports into a scratch folder, runs
// the executable there, and checks the exit status, both output streams and the files left behind.
// What links one run to the next is the state folder "state" inside that scratch folder, so the
// order of runs within a test matters: an earlier run leaves the checkpoints that a later one is
// judged against. Tests share nothing with each other, since each makes its own scratch folder.
// Expected text is built with summaryLine and compared whole where it is fixed, or by its start
// where a detail follows. Files in the state folder are found through tenantDir and read back with
// checkpointSize or readTenantStatus, and JSON output is taken apart by jsonLines.
constexpr std::string_view kMay1 = "2024-05-01T12:00:00Z";
// One day after kMay1, so of two exports of one tenant the one signed at kMay2 has the later head.
// The tests on advancing and on judging order rest on this.
constexpr std::string_view kMay2 = "2024-05-02T12:00:00Z";

// Runs veskaudit audit in dir with the state folder "state" and the arguments that follow.
RunResult auditIn(const ScratchDir& dir, std::vector<std::string> args,
                  const std::string& stdinPath = "") {
  // These go in front, so what the caller passes stays last and may hold options, exports or a
  // lone "--". The state folder is named relative to the scratch folder, which is why messages
  // show it as "state/...".
  args.insert(args.begin(), {"audit", "--state", "state"});
  return runVeskaudit(args, dir.path().string(), stdinPath);
}

// The total is the sum of the six counts, so a match also shows that every export got exactly one
// outcome. For example (0, 1, 2, 0, 0, 0) gives "summary: 3 export(s): 0 first, 1 holds, 2 broken,
// ...". The text ends in a newline, as lastLine returns it too.
std::string summaryLine(int first, int holds, int broken, int failed, int notJudged, int refused) {
  return strf(
      "summary: %d export(s): %d first, %d holds, %d broken, %d failed, %d not_judged, %d "
      "state_refused\n",
      first + holds + broken + failed + notJudged + refused, first, holds, broken, failed,
      notJudged, refused);
}

// The tenant's folder in the state folder of dir, named by the SHA-256 of the id's bytes.
std::filesystem::path tenantDir(const ScratchDir& dir, const std::string& tenant) {
  // Only builds the path and does not touch the disk, so tests can also use it to assert that a
  // tenant has no folder.
  return dir.file("state") / sha256Hex(tenant);
}

// The tree size of the tenant's checkpoint, read back by the library; 0 when it is refused.
uint64_t checkpointSize(const ScratchDir& dir, const std::string& tenant) {
  // A nonzero result therefore also says that the library accepted the file. The 0 cannot be
  // mistaken for an expected size, because the tests expect 3 or more.
  auto c = veskverify::ReadCheckpointFile((tenantDir(dir, tenant) / "checkpoint").string());
  return c ? c->Head.TreeSize : 0;
}

// The JSON lines of a text, parsed.
std::vector<json::Value> jsonLines(const std::string& text) {
  // A line that does not parse is reported as a failure and left out, so the positions of later
  // values shift. Callers check the size before they index. An empty text gives an empty vector.
  std::vector<json::Value> out;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    // On a last line without a newline, nl is npos and the length is huge, which substr cuts to
    // what is left. With "{}\n{}" the first pass takes bytes 0 to 1 and moves to 3, and the second
    // takes the rest and ends the loop.
    auto v = json::parse(text.substr(at, nl - at));
    EXPECT_TRUE(v) << text.substr(at, nl - at);
    if (v) out.push_back(std::move(*v));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// Covers the whole result of a first run: the printed lines, every path in the state folder with
// its mode, the records and the status files.
TEST(AuditOverTime, AFirstAuditWritesEachTenantsPrivateCheckpoint) {
  ScratchDir dir;
  // The three sizes differ, so a checkpoint or a line that got another tenant's size would show.
  const std::vector<std::pair<std::string, size_t>> tenants = {
      {"tenant-acme", 4}, {"tenant-globex", 3}, {"tenant-initech", 5}};
  std::vector<std::string> names;
  for (const auto& [tenant, n] : tenants) {
    dir.write(tenant + ".jsonl", tenantLog(tenant, n, kMay1));
    names.push_back(tenant + ".jsonl");
  }
  // The options come first and the exports after them in the order of tenants, which is the order
  // the lines and records are expected in.
  std::vector<std::string> args = {"--records", "records.jsonl"};
  args.insert(args.end(), names.begin(), names.end());
  RunResult r = auditIn(dir, args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "first: tenant tenant-acme, tenant-acme.jsonl: checkpoint written at tree size 4\n"
            "first: tenant tenant-globex, tenant-globex.jsonl: checkpoint written at tree size 3\n"
            "first: tenant tenant-initech, tenant-initech.jsonl: checkpoint written at tree size "
            "5\n" +
                summaryLine(3, 0, 0, 0, 0, 0));

  // Maps each path below the state folder to its kind, mode and content. Comparing the whole map
  // also fails on anything extra, such as a temporary file left behind.
  std::map<std::string, SnapshotEntry> want;
  for (const auto& [tenant, n] : tenants) {
    const std::string name = sha256Hex(tenant);
    want[name] = {'d', 0700, ""};
    want[name + "/tenant"] = {'f', 0600, tenant + "\n"};
    want[name + "/lock"] = {'f', 0600, ""};
    // The content of the checkpoint and of the status is read from the disk itself, so for these
    // two files the map checks only presence, kind and mode. What they say is checked by
    // checkpointSize here and by readTenantStatus below.
    want[name + "/checkpoint"] = {'f', 0600, readFile(tenantDir(dir, tenant) / "checkpoint")};
    want[name + "/status"] = {'f', 0600, readFile(tenantDir(dir, tenant) / "status")};
    EXPECT_EQ(checkpointSize(dir, tenant), n) << tenant;
  }
  EXPECT_EQ(snapshot(dir.file("state").string()), want);
  // The map has no entry for the state folder itself, so its own mode is read separately. The mask
  // drops the file type bits and keeps the permissions.
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Without --keys every record says that the first checkpoint pinned the key.
  const std::vector<json::Value> records = jsonLines(slurp(dir.file("records.jsonl")));
  // Three exports and the summary. The check stops the test here because the code below indexes up
  // to 3.
  ASSERT_EQ(records.size(), 4u);
  const std::string key = hexEncode(logKey().pub);
  // Ends at 3 to leave out the summary record. The index is good for records, names and tenants
  // alike, as all three are in the same order.
  for (size_t k = 0; k < 3; ++k) {
    const json::Value& rec = records[k];
    EXPECT_EQ(rec.find("outcome")->text, "first");
    EXPECT_EQ(rec.find("key_source")->text, "pinned");
    // The record's digest covers the bytes of the export file as they lie on the disk.
    EXPECT_EQ(rec.find("sha256")->text, sha256Hex(slurp(dir.file(names[k]))));
    const std::vector<json::Value>& warnings = rec.find("warnings")->items;
    // back() on an empty vector is undefined, so this has to stop the test. Only the last warning
    // is compared, which leaves room for others before it.
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back().text, "no key was supplied for tenant " + quote(tenants[k].first) +
                                        ": this first checkpoint pins the key the export embeds (" +
                                        key + "), to which later exports are held");
  }
  EXPECT_EQ(records[3].find("schema")->text, "vesk.audit-summary/1");

  // Each tenant's status notes the outcome and when it held: when its record says it was checked.
  for (size_t k = 0; k < 3; ++k) {
    const auto& [tenant, n] = tenants[k];
    const TenantStatusFile status = readTenantStatus(tenantDir(dir, tenant));
    EXPECT_EQ(status.member("tenant_id"), tenant);
    EXPECT_EQ(status.member("last_outcome"), "first");
    EXPECT_EQ(status.member("tree_size"), std::to_string(n));
    EXPECT_EQ(status.member("head_signed_at"), kMay1);
    // The outcome is a first checkpoint, so the time it last held and the time it was last checked
    // are both the record's checked_at.
    EXPECT_EQ(status.member("last_held_at"), records[k].find("checked_at")->text);
    EXPECT_EQ(status.member("last_checked_at"), records[k].find("checked_at")->text);
  }
}

// One tenant's log extends, one rewrote an old entry and signed its log again, one lost its last
// entries: the extension holds and advances its checkpoint; the other two are broken, and their
// checkpoints stay as they were.
TEST(AuditOverTime, ASecondAuditAdvancesAnExtensionAndKeepsTheCheckpointsOfARewriteAndATruncation) {
  ScratchDir dir;
  dir.write("march/acme.jsonl", tenantLog("tenant-acme", 4, kMay1));
  dir.write("march/globex.jsonl", tenantLog("tenant-globex", 3, kMay1));
  dir.write("march/initech.jsonl", tenantLog("tenant-initech", 5, kMay1));
  // Leaves checkpoints at sizes 4, 3 and 5. Everything below compares against them, so a failure
  // here ends the test.
  ASSERT_EQ(auditIn(dir, {"march/acme.jsonl", "march/globex.jsonl", "march/initech.jsonl"}).status,
            0);
  // The raw bytes are kept, since an equal tree size alone would not show that the file was left
  // untouched.
  const std::string globexBefore = readFile(tenantDir(dir, "tenant-globex") / "checkpoint");
  const std::string initechBefore = readFile(tenantDir(dir, "tenant-initech") / "checkpoint");

  dir.write("april/acme.jsonl", tenantLog("tenant-acme", 6, kMay2));
  // Four entries against the three before, so this log has grown and only the changed entry can
  // break it.
  std::vector<EntryView> rewritten = tenantEntries("tenant-globex", 4);
  // Index 1 is sequence 2, the one the expected line names. The change comes before exportSignedAt
  // links and signs the entries, so the export verifies on its own and only the checkpoint gives
  // the rewrite away.
  rewritten[1].IntentID = "intent-rewritten";
  dir.write("april/globex.jsonl", writeExport(exportSignedAt(rewritten, kMay2)));
  // Three of the five entries, with a later signing time: the export is newer and yet shorter.
  dir.write("april/initech.jsonl", tenantLog("tenant-initech", 3, kMay2));
  RunResult r = auditIn(dir, {"--records", "april.jsonl", "april/acme.jsonl", "april/globex.jsonl",
                              "april/initech.jsonl"});
  // Two broken tenants set the status of the run, although the third one holds.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "holds: tenant tenant-acme, april/acme.jsonl: checkpoint advanced from tree size 4 "
            "to 6\n"
            "broken: tenant tenant-globex, april/globex.jsonl: entry sequence 2 differs between "
            "the exports; 1 common entries differ\n"
            "broken: tenant tenant-initech, april/initech.jsonl: truncated: the later export ends "
            "at sequence 3, the earlier at 5\n" +
                summaryLine(0, 1, 2, 0, 0, 0));
  EXPECT_EQ(checkpointSize(dir, "tenant-acme"), 6u);
  EXPECT_EQ(readFile(tenantDir(dir, "tenant-globex") / "checkpoint"), globexBefore);
  EXPECT_EQ(readFile(tenantDir(dir, "tenant-initech") / "checkpoint"), initechBefore);

  const std::vector<json::Value> records = jsonLines(slurp(dir.file("april.jsonl")));
  ASSERT_EQ(records.size(), 4u);
  const json::Value& holds = records[0];
  // The numbers are compared as text. The appended count is the difference of the two sizes, 6 - 4
  // = 2.
  EXPECT_EQ(holds.find("checkpoint_before")->find("tree_size")->text, "4");
  EXPECT_EQ(holds.find("checkpoint_after")->find("tree_size")->text, "6");
  EXPECT_EQ(holds.find("continuity")->find("appended_entries")->text, "2");
  // Each record carries the status of its own export, so this one says 0 while the run as a whole
  // ends with 1.
  EXPECT_EQ(holds.find("status")->text, "0");
  const json::Value& broken = records[1];
  EXPECT_EQ(broken.find("outcome")->text, "broken");
  EXPECT_EQ(broken.find("status")->text, "1");
  EXPECT_FALSE(broken.find("ok")->boolean);
  // A broken record still names both checkpoints. Being equal in all three members, they say that
  // the export did not move the checkpoint.
  for (const char* member : {"root", "signed_at", "tree_size"}) {
    EXPECT_EQ(broken.find("checkpoint_after")->find(member)->text,
              broken.find("checkpoint_before")->find(member)->text)
        << member;
  }
  EXPECT_FALSE(broken.find("continuity")->find("continuous")->boolean);
  EXPECT_EQ(broken.find("verdict")->text, "CONSISTENT");  // the rewritten export verifies alone
  EXPECT_EQ(records[3].find("counts")->find("broken")->text, "2");
  EXPECT_EQ(records[3].find("status")->text, "1");
}

// An export that is read and does not verify changes nothing in the state folder but the audit
// status of a tenant with a checkpoint, which notes the outcome; a tenant without one is left
// without a trace.
TEST(AuditOverTime, AFailingExportChangesNothingInTheStateFolder) {
  ScratchDir dir;
  dir.write("acme.jsonl", tenantLog("tenant-acme", 4, kMay1));
  // Gives tenant-acme a checkpoint and tenant-globex none, the two situations that are compared
  // below.
  ASSERT_EQ(auditIn(dir, {"acme.jsonl"}).status, 0);
  ExportFile acme = exportSignedAt(tenantEntries("tenant-acme", 6), kMay2);
  acme.Entries[1].IntentID = "intent-edited";  // after it was linked and signed
  dir.write("acme-edited.jsonl", writeExport(acme));
  ExportFile globex = exportSignedAt(tenantEntries("tenant-globex", 3), kMay2);
  // Another field and the first entry this time, again changed after signing, so the hash chain no
  // longer fits.
  globex.Entries[0].ActorID = "actor-edited";
  dir.write("globex-edited.jsonl", writeExport(globex));
  const auto before = snapshot(dir.file("state").string());

  RunResult r = auditIn(dir, {"acme-edited.jsonl", "globex-edited.jsonl"});
  EXPECT_EQ(r.status, 1) << r.err;
  // rfind with position 0 matches only at the start of the text. The message is compared up to its
  // last colon because a detail follows that the test does not fix.
  EXPECT_EQ(r.out.rfind("failed: tenant tenant-acme, acme-edited.jsonl: verifier: hash chain does "
                        "not verify: ",
                        0),
            0u)
      << r.out;
  // The newline in front ties the match to the start of a line, which is where a second outcome
  // has to stand.
  EXPECT_NE(r.out.find("\nfailed: tenant tenant-globex, globex-edited.jsonl: verifier: hash chain "
                       "does not verify: "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(lastLine(r.out), summaryLine(0, 0, 0, 2, 0, 0));
  auto after = snapshot(dir.file("state").string());
  const std::string status = sha256Hex("tenant-acme") + "/status";
  // Read after the failing run, so it holds what that run wrote.
  const TenantStatusFile was = readTenantStatus(tenantDir(dir, "tenant-acme"));
  ASSERT_TRUE(after.count(status));
  EXPECT_NE(after[status].content, before.at(status).content);
  // Puts the earlier entry back into the new snapshot, after the line above has shown that the two
  // differ. The comparison that follows then covers everything else, including that no folder for
  // tenant-globex has appeared.
  after[status] = before.at(status);
  EXPECT_EQ(after, before);
  EXPECT_EQ(was.member("last_outcome"), "failed");
  EXPECT_EQ(was.member("tree_size"), "4");  // the checkpoint's, kept
  EXPECT_EQ(was.member("head_signed_at"), kMay1);
}

// A trust input that cannot be read stops the run before anything is judged: status 2, nothing
// written, and the state folder neither made nor changed.
TEST(AuditOverTime, AMistypedKeysPathStopsTheRunBeforeAnythingIsJudged) {
  ScratchDir dir;
  dir.write("acme.jsonl", tenantLog("tenant-acme", 4, kMay1));
  // The keys file does exist, under the name keys.json. The arguments below ask for keys.jsn, so
  // the run fails on the path and not on the content.
  dir.write("keys.json", "{\"tenant-acme\": \"" + hexEncode(logKey().pub) + "\"}");
  // With both --json and --records, a record made before the failure would show up on standard
  // output or in the file.
  const std::vector<std::string> args = {"--keys",    "keys.jsn",      "--json",
                                         "--records", "records.jsonl", "acme.jsonl"};
  RunResult missing = auditIn(dir, args);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "veskaudit: read keys: open keys.jsn: no such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("state")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("records.jsonl")));

  // The right name makes a state folder with a checkpoint in it, so the second half can show that
  // an existing folder is left as it was.
  ASSERT_EQ(auditIn(dir, {"--keys", "keys.json", "acme.jsonl"}).status, 0);
  const auto before = snapshot(dir.file("state").string());
  RunResult again = auditIn(dir, args);
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(snapshot(dir.file("state").string()), before);
  EXPECT_FALSE(std::filesystem::exists(dir.file("records.jsonl")));
}

TEST(AuditOverTime, AnExportThatCannotBeReadIsNotJudgedAndTheOthersAre) {
  // Three exports fail in different ways, one missing, one a folder and one without a header, and
  // they stand between two good ones. The last line before the summary shows that the run goes on
  // after them.
  ScratchDir dir;
  dir.write("acme.jsonl", tenantLog("tenant-acme", 4, kMay1));
  dir.write("globex.jsonl", tenantLog("tenant-globex", 3, kMay1));
  dir.write("not-an-export.jsonl", "this is not an export\n");
  std::filesystem::create_directory(dir.file("folder.jsonl"));
  RunResult r = auditIn(
      dir, {"acme.jsonl", "gone.jsonl", "folder.jsonl", "not-an-export.jsonl", "globex.jsonl"});
  // No export failed or broke, so the ones that could not be judged decide the status.
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  std::vector<std::string> lines;
  // Each step lands just past a newline, so the pieces in lines do not include it.
  for (size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) {
    lines.push_back(r.out.substr(at, r.out.find('\n', at) - at));
  }
  // Five exports and the summary. The lines are indexed below, so a wrong count has to end the
  // test.
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "first: tenant tenant-acme, acme.jsonl: checkpoint written at tree size 4");
  EXPECT_EQ(lines[1],
            "not_judged: gone.jsonl: open export: open gone.jsonl: no such file or "
            "directory");
  EXPECT_EQ(lines[2], "not_judged: folder.jsonl: read export: read folder.jsonl: is a directory");
  EXPECT_EQ(
      lines[3].rfind("not_judged: not-an-export.jsonl: first line is not an export header: ", 0),
      0u)
      << lines[3];
  EXPECT_EQ(lines[4],
            "first: tenant tenant-globex, globex.jsonl: checkpoint written at tree size 3");
  // The newline that the split removed is added back, because summaryLine ends with one.
  EXPECT_EQ(lines[5] + "\n", summaryLine(2, 0, 0, 0, 3, 0));
  EXPECT_EQ(checkpointSize(dir, "tenant-acme"), 4u);
  EXPECT_EQ(checkpointSize(dir, "tenant-globex"), 3u);
}

// A damaged checkpoint is refused, named, kept as it is, and said how to recover from; once it is
// moved aside, the tenant starts afresh.
TEST(AuditOverTime, ADamagedCheckpointIsRefusedNamedAndKept) {
  ScratchDir dir;
  dir.write("acme.jsonl", tenantLog("tenant-acme", 4, kMay1));
  dir.write("globex.jsonl", tenantLog("tenant-globex", 3, kMay1));
  ASSERT_EQ(auditIn(dir, {"acme.jsonl", "globex.jsonl"}).status, 0);
  const std::filesystem::path file = tenantDir(dir, "tenant-acme") / "checkpoint";
  std::string bytes = readFile(file);
  // Flips one bit of the middle byte and keeps the length, so the damage is in the content alone.
  // The refusal expected below is the one about the digest.
  bytes[bytes.size() / 2] ^= 0x20;
  // ScratchDir takes names relative to its folder, so the full path of the checkpoint is turned
  // into a relative one first.
  dir.write(std::filesystem::relative(file, dir.path()).string(), bytes);

  RunResult r = auditIn(dir, {"acme.jsonl", "globex.jsonl"});
  // The refused tenant decides the status, even though the other tenant is judged in the same run
  // and holds.
  EXPECT_EQ(r.status, 2) << r.err;
  const std::string named = "state/" + sha256Hex("tenant-acme") + "/checkpoint";
  EXPECT_EQ(r.out,
            "state_refused: tenant tenant-acme, acme.jsonl: checkpoint refused: " + named +
                ": its digest does not match its contents: the file is damaged; it is left as it "
                "is: to start tenant \"tenant-acme\" afresh, move it aside (the next audit then "
                "makes the tenant's first checkpoint and takes its key anew)\n"
                "holds: tenant tenant-globex, globex.jsonl: checkpoint advanced from tree size 3 "
                "to 3\n" +
                summaryLine(0, 1, 0, 0, 0, 1));
  // The refusal must not repair or replace the file: the damaged bytes are still there to be
  // examined.
  EXPECT_EQ(readFile(file), bytes);

  // Moves only the checkpoint, out of the state folder. The tenant's other files stay, so what
  // makes the next run a first one is the missing checkpoint.
  std::filesystem::rename(file, dir.file("acme.ckpt.damaged"));
  RunResult afresh = auditIn(dir, {"acme.jsonl"});
  EXPECT_EQ(afresh.status, 0) << afresh.out;
  EXPECT_EQ(afresh.out.rfind("first: tenant tenant-acme, ", 0), 0u) << afresh.out;
  EXPECT_EQ(checkpointSize(dir, "tenant-acme"), 4u);
}

// Tenant ids that would name other paths, or hide or rewrite what a terminal shows, stay inside
// the state folder under their digests, and are shown escaped.
TEST(AuditOverTime, HostileTenantIdsStayInsideTheStateFolder) {
  ScratchDir dir;
  // In turn: a slash inside, a climb to parent folders, the bare parent, an absolute path, control
  // characters with a terminal sequence, characters that turn the writing direction, and an id
  // longer than common file systems allow for one name.
  const std::vector<std::string> ids = {"a/b",
                                        "../../escape",
                                        "..",
                                        "/etc/passwd",
                                        "tab\tnew\nline\x1b[2J",
                                        "\u202eevil\u2066",
                                        std::string(4096, 'x')};
  std::vector<std::string> names;
  for (size_t k = 0; k < ids.size(); ++k) {
    // The ids cannot serve as file names here, so the exports are numbered e0 to e6. The expected
    // lines below refer to e4 and e5 by these positions.
    names.push_back("e" + std::to_string(k) + ".jsonl");
    dir.write(names.back(), tenantLog(ids[k], 3, kMay1));
  }
  // Taken once the exports are written and before the run, so any difference outside the state
  // folder comes from the run.
  const auto outside = snapshot(dir.path().string());
  RunResult r = auditIn(dir, names);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(lastLine(r.out), summaryLine(static_cast<int>(ids.size()), 0, 0, 0, 0, 0));

  // Nothing changed beside the state folder, and in it only the tenants' folders and files.
  auto after = snapshot(dir.path().string());
  // Collects the entries of the state folder under names relative to it, while the loop removes
  // them from after. What remains in after must equal the snapshot from before.
  std::map<std::string, SnapshotEntry> inState;
  for (auto it = after.begin(); it != after.end();) {
    // The prefix is tested with its slash, so an entry beside the folder whose name merely starts
    // with "state" stays in after and would be noticed.
    if (it->first == "state" || it->first.rfind("state/", 0) == 0) {
      if (it->first != "state") inState[it->first.substr(6)] = it->second;
      // erase returns the next entry, so the iterator moves on here and must not be incremented as
      // well.
      it = after.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_EQ(after, outside);
  std::set<std::string> want;
  for (const std::string& id : ids) {
    const std::string name = sha256Hex(id);
    // The empty suffix stands for the tenant's folder itself. Seven ids with five paths each make
    // 35 paths in all.
    for (const std::string f : {"", "/tenant", "/lock", "/checkpoint", "/status"}) {
      want.insert(name + f);
    }
    // Checked before the lookup below, because operator[] would add an empty entry for a missing
    // path.
    ASSERT_TRUE(inState.count(name + "/tenant")) << quote(id);
    // The file keeps the id unescaped, even the one with a newline in it. Escaping is for what is
    // shown, not for what is stored.
    EXPECT_EQ(inState[name + "/tenant"].content, id + "\n");
  }
  std::set<std::string> found;
  for (const auto& [path, entry] : inState) found.insert(path);
  EXPECT_EQ(found, want);

  // The lines show every id escaped: no control or bidirectional character reaches the terminal.
  EXPECT_NE(r.out.find("tenant tab\tnew\\u000aline\\u001b[2J, e4.jsonl"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("tenant \\u202eevil\\u2066, e5.jsonl"), std::string::npos) << r.out;
  // Newline and tab are let through. The cast matters where char is signed: bytes of multibyte
  // characters would be negative there and count as control characters. The direction characters
  // consist of such high bytes and pass this loop, which is why the check above looks for their
  // escaped form.
  for (char c : r.out) {
    EXPECT_TRUE(c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  }
}

// Two runs on one tenant at the same time: one judgement after the other, the second against the
// checkpoint the first left. A run waits while the tenant's lock is held.
TEST(AuditOverTime, TwoRunsAtOnceOnOneTenantJudgeOneAfterTheOther) {
  ScratchDir dir;
  // A large log makes the runs longer and an overlap likelier. The outcomes expected below are the
  // same if the two happen not to overlap.
  dir.write("big.jsonl", tenantLog("tenant-acme", 20000, kMay1));
  RunResult first, second;
  // Each thread writes only its own result, and both are read after the joins, so no lock is
  // needed in the test.
  std::thread a([&] { first = auditIn(dir, {"--json", "big.jsonl"}); });
  std::thread b([&] { second = auditIn(dir, {"--json", "big.jsonl"}); });
  a.join();
  b.join();
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  // Either run may get in first, so the outcomes are gathered without regard to the thread they
  // came from. Two runs that both saw no checkpoint would give "first" twice and fail.
  std::multiset<std::string> outcomes;
  for (const RunResult* run : {&first, &second}) {
    const std::vector<json::Value> lines = jsonLines(run->out);
    ASSERT_EQ(lines.size(), 2u);
    outcomes.insert(lines[0].find("outcome")->text);
    // The run that came second must have started from the size the other one stored, which shows
    // that it read the checkpoint after that one was written.
    if (lines[0].find("outcome")->text == "holds") {
      EXPECT_EQ(lines[0].find("checkpoint_before")->find("tree_size")->text, "20000");
    }
  }
  EXPECT_EQ(outcomes, (std::multiset<std::string>{"first", "holds"}));
  EXPECT_EQ(checkpointSize(dir, "tenant-acme"), 20000u);

  // The test holds the tenant's lock: a run waits for it, then judges.
  const std::string lock = (tenantDir(dir, "tenant-acme") / "lock").string();
  // Opened without O_CREAT, because the runs above must have left the file. O_CLOEXEC keeps the
  // descriptor out of the executable started below: a flock lasts until the last copy of the
  // descriptor is closed, so an inherited copy would keep the lock alive after the test closes its
  // own.
  const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // Atomic because the test reads it while the other thread may be writing it.
  std::atomic<bool> done{false};
  RunResult waited;
  std::thread c([&] {
    waited = auditIn(dir, {"big.jsonl"});
    done = true;
  });
  // Gives a run that ignored the lock the time to finish and set done.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Must come before the close, which gives up the lock and lets the run go on. It is no ASSERT:
  // leaving the test while the thread is not joined would end the whole program.
  EXPECT_FALSE(done);
  ::close(fd);
  c.join();
  EXPECT_EQ(waited.status, 0) << waited.out;
  EXPECT_EQ(waited.out.rfind("holds: tenant tenant-acme, big.jsonl: ", 0), 0u) << waited.out;
}

// An export listed three times is judged three times, each against the checkpoint the one before
// left; the list may come from a file or from standard input, blank lines skipped.
TEST(AuditOverTime, AListWithDuplicatesJudgesEachInTurn) {
  ScratchDir dir;
  dir.write("acme.jsonl", tenantLog("tenant-acme", 4, kMay1));
  // Three names with a blank line before the last one. A blank line taken for an export would add
  // a line and change the summary.
  dir.write("list.txt", "acme.jsonl\nacme.jsonl\n\nacme.jsonl\n");
  // Expected from both ways of passing the list. The same export again adds nothing, so the
  // checkpoint goes from 4 to 4 and still holds.
  const std::string want =
      "first: tenant tenant-acme, acme.jsonl: checkpoint written at tree size 4\n"
      "holds: tenant tenant-acme, acme.jsonl: checkpoint advanced from tree size 4 to 4\n"
      "holds: tenant tenant-acme, acme.jsonl: checkpoint advanced from tree size 4 to 4\n" +
      summaryLine(1, 2, 0, 0, 0, 0);
  RunResult fromFile = auditIn(dir, {"--from", "list.txt"});
  EXPECT_EQ(fromFile.status, 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, want);

  // Without this the second run would find the checkpoint of the first and report three times
  // "holds".
  std::filesystem::remove_all(dir.file("state"));
  RunResult fromInput = auditIn(dir, {"--from", "-"}, dir.file("list.txt").string());
  EXPECT_EQ(fromInput.status, 0) << fromInput.err;
  EXPECT_EQ(fromInput.out, want);
}

// The lines follow the order the exports were named in; each tenant's exports are judged in the
// order their heads were signed.
TEST(AuditOverTime, ATenantsExportsAreJudgedInTheOrderTheirHeadsWereSigned) {
  ScratchDir dir;
  // The export with the later head is named first, so the order of the names and the order of
  // signing disagree.
  dir.write("april.jsonl", tenantLog("tenant-acme", 6, kMay2));
  dir.write("march.jsonl", tenantLog("tenant-acme", 4, kMay1));
  dir.write("globex.jsonl", tenantLog("tenant-globex", 2, kMay1));
  RunResult r = auditIn(dir, {"april.jsonl", "globex.jsonl", "march.jsonl"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The first line already refers to size 4, which comes from the export in the third line. Taken
  // in the order named, april.jsonl would have been the first checkpoint, at size 6.
  EXPECT_EQ(r.out,
            "holds: tenant tenant-acme, april.jsonl: checkpoint advanced from tree size 4 to 6\n"
            "first: tenant tenant-globex, globex.jsonl: checkpoint written at tree size 2\n"
            "first: tenant tenant-acme, march.jsonl: checkpoint written at tree size 4\n" +
                summaryLine(2, 1, 0, 0, 0, 0));
}

// With --keys every tenant is judged under its key: a tenant signed by another key fails, one not
// in the file is not judged; the records name the key and the file's digest.
TEST(AuditOverTime, SuppliedKeysJudgeEachTenantUnderItsOwnKey) {
  ScratchDir dir;
  // A key that signed none of these exports. The file lists it for tenant-globex and leaves
  // tenant-initech out, so each of the three tenants meets a different case.
  const std::string other = hexEncode(keyFromSeed(0x0e).pub);
  const std::string keys = "{\"tenant-acme\": \"" + hexEncode(logKey().pub) +
                           "\", \"tenant-globex\": \"" + other + "\"}\n";
  dir.write("keys.json", keys);
  dir.write("acme.jsonl", tenantLog("tenant-acme", 4, kMay1));
  dir.write("globex.jsonl", tenantLog("tenant-globex", 3, kMay1));
  dir.write("initech.jsonl", tenantLog("tenant-initech", 5, kMay1));
  RunResult r = auditIn(
      dir, {"--keys", "keys.json", "--json", "acme.jsonl", "globex.jsonl", "initech.jsonl"});
  // One export failed and one was not judged. The failure wins, as 1 and not 3 is expected.
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<json::Value> lines = jsonLines(r.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].find("outcome")->text, "first");
  EXPECT_EQ(lines[0].find("key_source")->text, "supplied");
  // Taken over the raw bytes of the key, not over its hexadecimal form.
  EXPECT_EQ(lines[0].find("key_sha256")->text, sha256Hex(asText(logKey().pub)));
  // Taken over the whole file, including the newline at its end, so any edit of the keys file
  // changes the records.
  EXPECT_EQ(lines[0].find("trust")->find("keys")->text, sha256Hex(keys));
  // The member is there and null when no such file was given, so readers can rely on finding it.
  EXPECT_TRUE(lines[0].find("trust")->find("tsa_roots")->isNull());
  EXPECT_EQ(lines[1].find("outcome")->text, "failed");
  EXPECT_EQ(lines[1].find("errors")->items.at(0).text,
            "verifier: supplied public key does not match the key in the export: export was "
            "signed by " +
                hexEncode(logKey().pub) + ", verifier was given " + other);
  EXPECT_EQ(lines[2].find("outcome")->text, "not_judged");
  EXPECT_EQ(lines[2].find("errors")->items.at(0).text,
            "no key for tenant \"tenant-initech\" in keys.json");
  // The export could be read far enough to name its tenant, and the record says so although there
  // was no key to judge it with.
  EXPECT_EQ(lines[2].find("tenant_id")->text, "tenant-initech");
  const json::Value* counts = lines[3].find("counts");
  EXPECT_EQ(counts->find("first")->text, "1");
  EXPECT_EQ(counts->find("failed")->text, "1");
  EXPECT_EQ(counts->find("not_judged")->text, "1");
  EXPECT_EQ(lines[3].find("exports")->text, "3");
  EXPECT_EQ(lines[3].find("status")->text, "1");
  // Neither a failed export nor one without a key starts a folder for a tenant that has none yet.
  EXPECT_FALSE(std::filesystem::exists(tenantDir(dir, "tenant-globex")));
  EXPECT_FALSE(std::filesystem::exists(tenantDir(dir, "tenant-initech")));
}

// --records appends the lines --json prints, run after run, to a private file.
TEST(AuditOverTime, TheRecordsFileGetsEachRunsLinesAppended) {
  ScratchDir dir;
  dir.write("acme.jsonl", tenantLog("tenant-acme", 4, kMay1));
  // One export is good and one is missing, so the comparison of the file with standard output also
  // covers a record of an export that was not judged.
  RunResult one =
      auditIn(dir, {"--json", "--records", "records.jsonl", "acme.jsonl", "gone.jsonl"});
  EXPECT_EQ(one.status, 3);
  EXPECT_EQ(slurp(dir.file("records.jsonl")), one.out);
  // Without --json the run prints plain lines, yet the file still gets JSON.
  RunResult two = auditIn(dir, {"--records", "records.jsonl", "acme.jsonl"});
  EXPECT_EQ(two.status, 0);
  const std::string all = slurp(dir.file("records.jsonl"));
  // What the first run wrote must still stand unchanged at the start. The test stops otherwise,
  // because the cut below relies on it.
  ASSERT_EQ(all.rfind(one.out, 0), 0u);
  const std::vector<json::Value> appended = jsonLines(all.substr(one.out.size()));
  ASSERT_EQ(appended.size(), 2u);
  // The state folder was kept as well, so the second run finds the checkpoint of the first.
  EXPECT_EQ(appended[0].find("outcome")->text, "holds");
  EXPECT_EQ(appended[1].find("exports")->text, "1");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("records.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AuditOverTime, UsageErrorsStopBeforeAnythingIsJudged) {
  ScratchDir dir;
  dir.write("acme.jsonl", tenantLog("tenant-acme", 4, kMay1));
  dir.write("file", "x");
  dir.write("empty.txt", "\n\n");
  // The length is given because a plain C string would end at the NUL. That byte stands at the
  // start of the second line, the line the message names.
  dir.write("nul.txt", std::string("acme.jsonl\n\0x\n", 15));
  std::filesystem::create_directory(dir.file("shared"));
  // Sets the mode on the existing folder, so the process's file mode mask does not take the write
  // permission for others away again.
  std::filesystem::permissions(dir.file("shared"), std::filesystem::perms::all);
  // Ends only the messages about the command line itself. Errors about a folder, a list or a
  // records file stand alone, since the help would not explain them.
  const std::string hint = "Run `veskaudit audit --help` for usage.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"audit", "acme.jsonl"}, "veskaudit: --state is required\n" + hint},
      {{"audit", "--state", "state"},
       "veskaudit: no export named: name the exports or --from LIST\n" + hint},
      {{"audit", "--state", "state", "--from", "empty.txt", "acme.jsonl"},
       "veskaudit: name the exports or --from LIST, not both\n" + hint},
      {{"audit", "--state", "state", "-acme.jsonl"},
       "veskaudit: option provided but not defined: -acme.jsonl\n" + hint},
      {{"audit", "--state", "state", "--pubkey", "k", "acme.jsonl"},
       "veskaudit: option provided but not defined: --pubkey\n" + hint},
      {{"audit", "--state", "file", "acme.jsonl"},
       "veskaudit: state folder file is not a folder\n"},
      {{"audit", "--state", "shared", "acme.jsonl"},
       "veskaudit: state folder shared is writable by others\n"},
      {{"audit", "--state", "state", "--from", "gone.txt"},
       "veskaudit: --from gone.txt: open gone.txt: no such file or directory\n"},
      {{"audit", "--state", "state", "--from", "empty.txt"},
       "veskaudit: --from empty.txt: it names no export\n"},
      {{"audit", "--state", "state", "--from", "nul.txt"},
       "veskaudit: --from nul.txt: line 2 holds a NUL byte\n"},
      {{"audit", "--state", "state", "--records", "no/such/folder.jsonl", "acme.jsonl"},
       "veskaudit: --records no/such/folder.jsonl: no such file or directory\n"},
  };
  // Calls the runner directly and not through auditIn, which would add the --state that the first
  // case has to leave out.
  for (const Case& c : cases) {
    RunResult r = runVeskaudit(c.args, dir.path().string());
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // Only the last case, whose state folder was fine, made it; nothing was judged in it.
  EXPECT_EQ(snapshot(dir.file("state").string()).size(), 0u);

  // Options may follow the exports; after a lone "--", a name that begins with "-" is an export.
  RunResult after = auditIn(dir, {"acme.jsonl", "--json"});
  EXPECT_EQ(after.status, 0) << after.err;
  // A text that starts with a JSON object shows that --json took effect although it came after the
  // export.
  EXPECT_EQ(after.out.rfind("{\"checked_at\":", 0), 0u) << after.out;
  // auditIn puts --state ahead of the "--", so it still counts as an option. The "--json" behind
  // it is an export name, which is why plain lines are expected below.
  RunResult dashed = auditIn(dir, {"--", "-acme.jsonl", "--json"});
  EXPECT_EQ(dashed.status, 3);
  EXPECT_EQ(dashed.out,
            "not_judged: -acme.jsonl: open export: open -acme.jsonl: no such file or directory\n"
            "not_judged: --json: open export: open --json: no such file or directory\n" +
                summaryLine(0, 0, 0, 0, 2, 0));
}

TEST(AuditOverTime, HelpShowsTheSynopsisOutcomesAndStatuses) {
  RunResult r = runVeskaudit({"audit", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: veskaudit audit --state DIR [--keys KEYS.json]", 0), 0u) << r.out;
  for (const char* word : {"first", "holds", "broken", "failed", "not_judged", "state_refused",
                           "Exit status: 1 an export broken or failed"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  // The general help has to list the audit command too. The seven spaces in front are as wide as
  // "Usage: ", so the line belongs to the same synopsis.
  RunResult top = runVeskaudit({"--help"});
  EXPECT_NE(
      top.out.find("       veskaudit audit --state DIR [options] (EXPORT... | --from LIST)\n"),
      std::string::npos)
      << top.out;
}

}  // namespace
}  // namespace vesk::testing
