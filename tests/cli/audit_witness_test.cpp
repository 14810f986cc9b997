// veskaudit as a witness through the real executables: a key made by `openssl genpkey`, an audit
// that countersigns, the anchor line appended to the export, and veskverify counting the witness
// under the trust file veskaudit witness-trust printed; every head the witness must refuse, and
// every key file it must refuse before anything is judged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "cli/audit_exports.h"
#include "cli/command.h"
#include "json/value.h"
#include "support/digest_reference.h"
#include "support/dir_snapshot.h"
#include "support/export_writer.h"
#include "support/witness_keys.h"

namespace vesk::testing {
namespace {

constexpr std::string_view kWitnessMay1 = "2024-05-01T12:00:00Z";
constexpr std::string_view kWitnessMay2 = "2024-05-02T12:00:00Z";
constexpr std::string_view kWitnessMay3 = "2024-05-03T12:00:00Z";

// The openssl executable on PATH.
std::string opensslProgram() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    const size_t colon = std::min(dirs.find(':', at), dirs.size());
    const std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(at, colon - at)) / "openssl";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = colon + 1;
  }
  return "/usr/bin/openssl";
}

// The export of tenant-acme's log with entries (linked there), its head signed at signedAt.
ExportFile witnessedLog(std::vector<EntryView> entries, std::string_view signedAt) {
  return exportSignedAt(std::move(entries), signedAt);
}

// Runs veskaudit audit in dir with the state folder "state" as the witness "auditor-1" whose key
// is witness.pem, then the arguments.
RunResult auditAsWitness(const ScratchDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"audit", "--state", "state", "--witness-key", "witness.pem",
                             "--witness-id", "auditor-1"});
  return runVeskaudit(args, dir.path().string());
}

// The tenant folder's path as the output names it, from dir.
std::string acmeFolder() {
  return "state/" + sha256Hex("tenant-acme");
}

// The anchor file of the head, relative to dir.
std::string anchorFileOf(const TreeHead& head) {
  return acmeFolder() + "/cosigned/" + std::to_string(head.TreeSize) + "-" +
         head.RootHash.substr(0, 16) + ".jsonl";
}

std::string witnessSummary(int first, int holds, int broken, std::string_view witness) {
  return strf(
      "summary: %d export(s): %d first, %d holds, %d broken, 0 failed, 0 not_judged, 0 "
      "state_refused; witness: %s\n",
      first + holds + broken, first, holds, broken, std::string(witness));
}

// A fresh witness key in dir/witness.pem, made by the openssl executable, mode 0600.
void makeWitnessKey(const ScratchDir& dir) {
  RunResult made =
      runProgram(opensslProgram(), {"genpkey", "-algorithm", "ed25519", "-out", "witness.pem"},
                 dir.path().string());
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(::chmod(dir.file("witness.pem").c_str(), 0600), 0);
}

TEST(AuditWitnessCommand, AnAnchorLineAppendedToTheExportCountsAsOneIndependentWitness) {
  ScratchDir dir;
  makeWitnessKey(dir);
  const ExportFile exp = witnessedLog(tenantEntries("tenant-acme", 4), kWitnessMay1);
  dir.write("acme.jsonl", writeExport(exp));

  RunResult audited =
      auditAsWitness(dir, {"--key-holder", "Audit Co", "--records", "records.jsonl", "acme.jsonl"});
  ASSERT_EQ(audited.status, 0) << audited.out << audited.err;
  EXPECT_EQ(audited.err, "");
  EXPECT_EQ(audited.out,
            "first: tenant tenant-acme, acme.jsonl: checkpoint written at tree size 4\n"
            "countersigned: tenant tenant-acme, acme.jsonl: anchor line in " +
                anchorFileOf(exp.Header.Head) + "\n" +
                witnessSummary(1, 0, 0,
                               "1 countersigned, 0 not_held, 0 older_head, 0 inconsistent, 0 "
                               "state_refused, 0 not_judged"));
  const std::string line = slurp(dir.file(anchorFileOf(exp.Header.Head)));
  ASSERT_FALSE(line.empty());
  const std::string records = slurp(dir.file("records.jsonl"));
  auto first = json::parse(records.substr(0, records.find('\n')));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->find("cosigned")->text + "\n", line);
  const json::Value* witness = first->find("witness");
  ASSERT_TRUE(witness && !witness->isNull());
  EXPECT_EQ(witness->find("outcome")->text, "countersigned");
  EXPECT_EQ(witness->find("id")->text, "auditor-1");
  EXPECT_EQ(witness->find("anchor_file")->text, anchorFileOf(exp.Header.Head));
  EXPECT_EQ(line.find("\"timestamp\""), std::string::npos);
  EXPECT_NE(line.find("\"key_holder\":\"Audit Co\""), std::string::npos);

  // The trust file names the witness with the public key of the private key openssl made.
  RunResult trust =
      runVeskaudit({"witness-trust", "--witness-key", "witness.pem", "--witness-id", "auditor-1"},
                   dir.path().string());
  ASSERT_EQ(trust.status, 0) << trust.err;
  EXPECT_EQ(trust.out, "{\"auditor-1\":\"" +
                           hexEncode(publicKeyOfPEM(slurp(dir.file("witness.pem")))) + "\"}\n");
  dir.write("witness-trust.json", trust.out);

  dir.write("acme.jsonl", slurp(dir.file("acme.jsonl")) + line);
  RunResult counted =
      runVesk({"--export", "acme.jsonl", "--witness-trust", "witness-trust.json"}, dir);
  EXPECT_EQ(counted.status, 0) << counted.out << counted.err;
  EXPECT_NE(counted.out.find("anchors:               2 (2 verified, 1 external timestamps of "
                             "which 0 independent, 1 independent witnesses)"),
            std::string::npos)
      << counted.out;
  EXPECT_NE(counted.out.find("\"witnesses_verified\": 1,"), std::string::npos);
  EXPECT_NE(counted.out.find("\"independent_witnesses\": 1,"), std::string::npos);
  RunResult required = runVesk(
      {"--export", "acme.jsonl", "--witness-trust", "witness-trust.json", "--require-independent"},
      dir);
  EXPECT_EQ(required.status, 0) << required.out;

  // Without the trust file the countersignature verifies and is not independent.
  RunResult alone = runVesk({"--export", "acme.jsonl"}, dir);
  EXPECT_EQ(alone.status, 0) << alone.out;
  EXPECT_NE(alone.out.find("\"witnesses_verified\": 1,"), std::string::npos);
  EXPECT_NE(alone.out.find("\"independent_witnesses\": 0,"), std::string::npos);
  EXPECT_EQ(runVesk({"--export", "acme.jsonl", "--require-independent"}, dir).status, 1);
}

// A rewritten history is broken for the audit, and the witness countersigns nothing.
TEST(AuditWitnessCommand, ARewrittenHistoryIsNotCountersigned) {
  ScratchDir dir;
  writeKeyFile(dir.file("witness.pem").string(), freshWitnessKey().pem);
  dir.write("march.jsonl",
            writeExport(witnessedLog(tenantEntries("tenant-acme", 4), kWitnessMay1)));
  ASSERT_EQ(auditAsWitness(dir, {"march.jsonl"}).status, 0);
  const std::string witnessFile = acmeFolder() + "/witness-" + sha256Hex("auditor-1") + ".ckpt";
  const std::string witnessCheckpoint = slurp(dir.file(witnessFile));
  const auto cosigned = snapshot(dir.file(acmeFolder() + "/cosigned").string());

  std::vector<EntryView> rewritten = tenantEntries("tenant-acme", 5);
  rewritten[1].IntentID = "intent-rewritten";
  dir.write("april.jsonl", writeExport(witnessedLog(rewritten, kWitnessMay2)));
  RunResult r = auditAsWitness(dir, {"april.jsonl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "broken: tenant tenant-acme, april.jsonl: entry sequence 2 differs between the "
            "exports; 1 common entries differ\n"
            "not countersigned (not_held): tenant tenant-acme, april.jsonl: the export's audit "
            "outcome is broken: only a head the audit accepts (first or holds) is countersigned\n" +
                witnessSummary(0, 0, 1,
                               "0 countersigned, 1 not_held, 0 older_head, 0 inconsistent, 0 "
                               "state_refused, 0 not_judged"));
  // The broken audit's evidence aside, the witness's state is as it was.
  EXPECT_EQ(slurp(dir.file(witnessFile)), witnessCheckpoint);
  EXPECT_EQ(snapshot(dir.file(acmeFolder() + "/cosigned").string()), cosigned);
}

// With the audit's checkpoint moved aside the tenant starts afresh and the audit accepts any
// export that verifies; the witness's own checkpoint still refuses an older head and a rewritten
// one, and nothing of the witness's state changes.
TEST(AuditWitnessCommand, TheWitnessRefusesWhatAFreshAuditAcceptsAfterItsCheckpointWasMovedAside) {
  ScratchDir dir;
  writeKeyFile(dir.file("witness.pem").string(), freshWitnessKey().pem);
  const ExportFile march = witnessedLog(tenantEntries("tenant-acme", 4), kWitnessMay1);
  const ExportFile april = witnessedLog(tenantEntries("tenant-acme", 6), kWitnessMay2);
  std::vector<EntryView> entries = tenantEntries("tenant-acme", 7);
  entries[1].IntentID = "intent-rewritten";
  const ExportFile rewritten = witnessedLog(entries, kWitnessMay3);
  dir.write("march.jsonl", writeExport(march));
  dir.write("april.jsonl", writeExport(april));
  dir.write("rewritten.jsonl", writeExport(rewritten));
  ASSERT_EQ(auditAsWitness(dir, {"march.jsonl", "april.jsonl"}).status, 0);
  const std::string witnessFile = acmeFolder() + "/witness-" + sha256Hex("auditor-1") + ".ckpt";
  const std::string witnessCheckpoint = slurp(dir.file(witnessFile));
  const auto cosigned = snapshot(dir.file(acmeFolder() + "/cosigned").string());
  ASSERT_EQ(cosigned.size(), 2u);

  struct Case {
    std::string exportName;
    std::string witnessLine;
    std::string witnessCounts;
  } cases[] = {
      {"march.jsonl",
       "not countersigned (older_head): tenant tenant-acme, march.jsonl: the head (index 4, tree "
       "size 4, signed at 2024-05-01T12:00:00Z) is older than the last head witness "
       "\"auditor-1\" countersigned for the tenant (index 6, tree size 6, signed at "
       "2024-05-02T12:00:00Z)\n",
       "0 countersigned, 0 not_held, 1 older_head, 0 inconsistent, 0 state_refused, 0 "
       "not_judged"},
      {"rewritten.jsonl",
       "not countersigned (inconsistent): tenant tenant-acme, rewritten.jsonl: the head (index "
       "7, tree size 7, signed at 2024-05-03T12:00:00Z) does not extend the last head witness "
       "\"auditor-1\" countersigned for the tenant (index 6, tree size 6, signed at "
       "2024-05-02T12:00:00Z): continuity from " +
           witnessFile + " does not hold\n",
       "0 countersigned, 0 not_held, 0 older_head, 1 inconsistent, 0 state_refused, 0 "
       "not_judged"},
  };
  for (const Case& c : cases) {
    std::filesystem::rename(dir.file(acmeFolder() + "/checkpoint"),
                            dir.file(acmeFolder() + "/checkpoint.moved"));
    RunResult r = auditAsWitness(dir, {"--json", c.exportName});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    RunResult text = runVeskaudit({"audit", "--state", "state", "--witness-key", "witness.pem",
                                   "--witness-id", "auditor-1", c.exportName},
                                  dir.path().string());
    // Judged again now that the fresh audit's checkpoint is the export's own: it holds, and the
    // witness still refuses.
    EXPECT_NE(text.out.find(c.witnessLine), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("; witness: " + c.witnessCounts + "\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.status, 1);

    auto record = json::parse(r.out.substr(0, r.out.find('\n')));
    ASSERT_TRUE(record) << r.out;
    EXPECT_EQ(record->find("outcome")->text, "first");
    EXPECT_TRUE(record->find("cosigned")->isNull());
    EXPECT_EQ(record->find("status")->text, "1");
    const json::Value* witness = record->find("witness");
    EXPECT_EQ(witness->find("outcome")->text,
              c.exportName == "march.jsonl" ? "older_head" : "inconsistent");
    EXPECT_EQ(witness->find("checkpoint_after")->find("tree_size")->text, "6");
    EXPECT_TRUE(witness->find("anchor_file")->isNull());
    if (c.exportName == "rewritten.jsonl") {
      const auto& errors = witness->find("errors")->items;
      ASSERT_EQ(errors.size(), 2u);
      EXPECT_EQ(errors[1].text,
                "entry sequence 2 differs between the exports; 1 common entries differ");
    }
    EXPECT_EQ(slurp(dir.file(witnessFile)), witnessCheckpoint);
    EXPECT_EQ(snapshot(dir.file(acmeFolder() + "/cosigned").string()), cosigned);
    std::filesystem::remove(dir.file(acmeFolder() + "/checkpoint"));
    std::filesystem::rename(dir.file(acmeFolder() + "/checkpoint.moved"),
                            dir.file(acmeFolder() + "/checkpoint"));
  }
}

// A key file that is not the user's own private, unencrypted Ed25519 key stops the run with
// status 2 before anything is judged: no state folder is made, no record written.
TEST(AuditWitnessCommand, AKeyFileItMustNotTrustStopsTheRunBeforeAnythingIsJudged) {
  ScratchDir dir;
  dir.write("acme.jsonl", writeExport(witnessedLog(tenantEntries("tenant-acme", 3), kWitnessMay1)));
  const std::string good = freshWitnessKey().pem;
  writeKeyFile(dir.file("good.pem").string(), good);
  writeKeyFile(dir.file("open.pem").string(), good, 0644);
  ASSERT_EQ(::symlink("good.pem", dir.file("link.pem").c_str()), 0);
  RunResult encrypt = runProgram(opensslProgram(),
                                 {"pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in", "good.pem",
                                  "-out", "encrypted.pem", "-passout", "pass:secret"},
                                 dir.path().string());
  ASSERT_EQ(encrypt.status, 0) << encrypt.err;
  ASSERT_EQ(::chmod(dir.file("encrypted.pem").c_str(), 0600), 0);
  writeKeyFile(dir.file("rsa.pem").string(), otherKeyPEM("RSA"));
  struct Case {
    std::string key;
    std::string message;
  } cases[] = {
      {"open.pem",
       "witness key open.pem is open to group or others (mode 0644): make it private with chmod "
       "600"},
      {"link.pem",
       "witness key link.pem is a symbolic link; it is not followed: name the key file itself"},
      {"encrypted.pem",
       "witness key encrypted.pem is encrypted: it must be an unencrypted key, protected by its "
       "file instead (mode 0600, owned by you, in a folder only you can reach)"},
      {"rsa.pem", "witness key rsa.pem is an RSA key, not an Ed25519 key"},
      {"missing.pem", "open witness key missing.pem: no such file or directory"},
  };
  for (const Case& c : cases) {
    RunResult r = runVeskaudit({"audit", "--state", "state", "--records", "records.jsonl",
                                "--witness-key", c.key, "--witness-id", "auditor-1", "acme.jsonl"},
                               dir.path().string());
    EXPECT_EQ(r.status, 2) << c.key;
    EXPECT_EQ(r.out, "") << c.key;
    EXPECT_EQ(r.err, "veskaudit: " + c.message + "\n") << c.key;
    EXPECT_FALSE(std::filesystem::exists(dir.file("state"))) << c.key;
    EXPECT_FALSE(std::filesystem::exists(dir.file("records.jsonl"))) << c.key;
    RunResult trust =
        runVeskaudit({"witness-trust", "--witness-key", c.key, "--witness-id", "auditor-1"},
                     dir.path().string());
    EXPECT_EQ(trust.status, 2) << c.key;
    EXPECT_EQ(trust.out, "");
    EXPECT_EQ(trust.err, "veskaudit: " + c.message + "\n") << c.key;
  }
}

TEST(AuditWitnessCommand, TheWitnessOptionsGoTogetherAndItsIdFollowsTheTrustFilesRules) {
  ScratchDir dir;
  dir.write("acme.jsonl", writeExport(witnessedLog(tenantEntries("tenant-acme", 3), kWitnessMay1)));
  writeKeyFile(dir.file("witness.pem").string(), freshWitnessKey().pem);
  const std::string hint = "Run `veskaudit audit --help` for usage.\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--witness-key", "witness.pem"}, "--witness-key and --witness-id go together"},
      {{"--witness-id", "auditor-1"}, "--witness-key and --witness-id go together"},
      {{"--key-holder", "Audit Co"}, "--key-holder needs --witness-key and --witness-id"},
      {{"--witness-key", "witness.pem", "--witness-id", " auditor-1"},
       "witness ID is empty or padded with white space"},
      {{"--witness-key", "witness.pem", "--witness-id", "auditor-1\xe2\x80\x83"},
       "witness ID is empty or padded with white space"},
      {{"--witness-key", "witness.pem", "--witness-id", "auditor-\xff"},
       "witness ID is not valid UTF-8"},
      {{"--witness-key", "witness.pem", "--witness-id", "auditor-1", "--key-holder", "a\nb"},
       "key holder is not valid UTF-8 or holds a control character"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"audit", "--state", "state"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("acme.jsonl");
    RunResult r = runVeskaudit(args, dir.path().string());
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err, "veskaudit: " + c.message + "\n" + hint);
    EXPECT_FALSE(std::filesystem::exists(dir.file("state")));
  }
  RunResult trust =
      runVeskaudit({"witness-trust", "--witness-key", "witness.pem"}, dir.path().string());
  EXPECT_EQ(trust.status, 2);
  EXPECT_EQ(trust.err,
            "veskaudit: --witness-key and --witness-id are required\n"
            "Run `veskaudit witness-trust --help` for usage.\n");
}

}  // namespace
}  // namespace vesk::testing
