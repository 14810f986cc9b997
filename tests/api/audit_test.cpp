// The audit of exports against a state folder through the library: the trust of a run with the
// digests of its inputs, the order a run judges in, the records and summary it writes, and the
// judgements that only a caller beside the audit can bring about (a checkpoint that appears or
// goes away while an audit waits for the tenant's lock, another tenant's checkpoint).
#include "veskverify/audit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "json/value.h"
#include "state/folder.h"
#include "support/audit_status_file.h"
#include "support/digest_reference.h"
#include "support/dir_snapshot.h"
#include "support/export_writer.h"
#include "support/file_tree.h"

namespace vesk::testing {
namespace {

using veskverify::AuditOutcome;
using veskverify::AuditRecord;

// The export of tenant's log holding sequences 1..n, its head signed at signedAt.
std::string tenantExport(const std::string& tenant, size_t n, std::string_view signedAt) {
  return writeExport(exportSignedAt(tenantEntries(tenant, n), signedAt));
}

// A scratch folder holding exports and the state folder "state".
class Scratch {
 public:
  Scratch() { EXPECT_TRUE(veskverify::PrepareStateFolder(state())); }
  std::string state() const { return tree.at("state"); }
  std::string put(const std::string& name, const std::string& text) const {
    tree.write(name, text);
    return tree.at(name);
  }
  AuditRecord audit(const std::string& path, const veskverify::AuditTrust& trust = {}) const {
    return veskverify::AuditExportFile(state(), path, trust);
  }
  state::TenantFolder tenant(const std::string& id) const {
    auto folder = state::Folder::open(state(), false);
    EXPECT_TRUE(folder);
    auto made = folder->makeTenant(id);
    EXPECT_TRUE(made);
    return std::move(*made);
  }

  FileTree tree;
};

// The tenant's lock, taken by the test as another judgement would take it.
std::optional<state::TenantLock> lockOf(const state::TenantFolder& folder) {
  auto taken = folder.lock(std::chrono::minutes(10));
  if (!taken) return std::nullopt;
  return std::move(*taken);
}

TEST(AuditTrust, NamesTheDigestOfEachInputAsRead) {
  FileTree tree;
  const std::string key = hexEncode(logKey().pub);
  const std::string keys = "{\"tenant-acme\": \"" + key + "\", \"a/b\": \"ed25519:" + key + "\"}";
  const std::string witnesses = "{\"witness-a\": \"" + key + "\"}";
  tree.write("keys.json", keys);
  tree.write("witnesses.json", witnesses);
  auto trust = veskverify::LoadAuditTrust({tree.at("keys.json"), "", tree.at("witnesses.json")});
  ASSERT_TRUE(trust) << trust.error().Message;
  EXPECT_EQ(trust->KeysSHA256, sha256Hex(keys));
  EXPECT_EQ(trust->TSARootsSHA256, std::nullopt);
  EXPECT_EQ(trust->WitnessTrustSHA256, sha256Hex(witnesses));
  EXPECT_EQ(trust->KeysName, tree.at("keys.json"));
  ASSERT_TRUE(trust->TenantKeys);
  EXPECT_EQ(trust->TenantKeys->size(), 2u);
  EXPECT_EQ(trust->TenantKeys->at("a/b"), logKey().pub);
  ASSERT_TRUE(trust->Trust.WitnessKeys);
  EXPECT_EQ(trust->Trust.WitnessKeys->at("witness-a"), logKey().pub);
  EXPECT_TRUE(trust->Trust.PublicKey.empty());

  auto none = veskverify::LoadAuditTrust({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->TenantKeys || none->KeysSHA256 || none->Trust.WitnessKeys);

  tree.write("empty.json", "{}");
  struct Case {
    veskverify::AuditTrustFiles files;
    std::string message;
  } cases[] = {
      {{tree.at("gone.json"), "", ""},
       "read keys: open " + tree.at("gone.json") + ": no such file or directory"},
      {{tree.at("empty.json"), "", ""}, "keys file names no tenant keys"},
      // The keys are read first, and stop the reading.
      {{tree.at("empty.json"), tree.at("gone.pem"), ""}, "keys file names no tenant keys"},
      {{tree.at("keys.json"), tree.at("gone.pem"), ""},
       "read TSA roots: open " + tree.at("gone.pem") + ": no such file or directory"},
      {{"", "", tree.at("empty.json")}, "witness trust file names no trusted keys"},
  };
  for (const Case& c : cases) {
    auto refused = veskverify::LoadAuditTrust(c.files);
    ASSERT_FALSE(refused) << c.message;
    EXPECT_EQ(refused.error().Kind, veskverify::ErrorKind::TrustInput);
    EXPECT_EQ(refused.error().Message, c.message);
  }
}

TEST(AuditPlan, JudgesEachTenantsExportsInTheOrderTheirHeadsWereSigned) {
  FileTree tree;
  tree.write("a-may2.jsonl", tenantExport("tenant-a", 5, "2024-05-02T00:00:00Z"));
  tree.write("b.jsonl", tenantExport("tenant-b", 2, "2024-05-01T00:00:00Z"));
  // An earlier instant written in another offset.
  tree.write("a-may1.jsonl", tenantExport("tenant-a", 4, "2024-05-02T01:00:00+02:00"));
  tree.write("a-may1-short.jsonl", tenantExport("tenant-a", 3, "2024-05-01T23:00:00Z"));
  tree.write("not.jsonl", "not an export\n");
  tree.mkfifo("pipe");
  const std::vector<std::string> paths = {
      tree.at("a-may2.jsonl"),       tree.at("b.jsonl"), tree.at("a-may1.jsonl"),
      tree.at("not.jsonl"),          tree.at("pipe"),    tree.at("gone.jsonl"),
      tree.at("a-may1-short.jsonl"), tree.at("b.jsonl"),
  };
  const std::vector<std::vector<size_t>> want = {{6, 2, 0}, {1, 7}, {3}, {4}, {5}};
  EXPECT_EQ(veskverify::PlanAudit(paths), want);
}

// Every member of a record, in the order of its keys, for the outcomes whose members differ most.
TEST(AuditRecords, NameEveryMemberInAscendingOrder) {
  Scratch s;
  const std::string text = tenantExport("tenant-a", 3, "2024-05-01T12:00:00Z");
  const std::string path = s.put("a.jsonl", text);
  AuditRecord first = s.audit(path);
  ASSERT_EQ(first.Outcome, AuditOutcome::First) << ::testing::PrintToString(first.Errors);
  AuditRecord missing = s.audit(s.tree.at("gone.jsonl"));
  ASSERT_EQ(missing.Outcome, AuditOutcome::NotJudged);

  const std::vector<std::string> keys = {"checked_at", "checkpoint_after", "checkpoint_before",
                                         "continuity", "cosigned",         "errors",
                                         "evidence",   "key_sha256",       "key_source",
                                         "ok",         "outcome",          "path",
                                         "schema",     "sha256",           "size",
                                         "status",     "tenant_id",        "tool",
                                         "trust",      "verdict",          "warnings",
                                         "witness"};
  for (const AuditRecord* r : {&first, &missing}) {
    const std::string line = veskverify::AuditRecordJSON(*r);
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    auto parsed = json::parse(line);
    ASSERT_TRUE(parsed) << line;
    std::vector<std::string> names;
    for (const json::Member& m : parsed->members) names.push_back(m.name);
    EXPECT_EQ(names, keys);
    EXPECT_EQ(parsed->find("schema")->text, "vesk.audit/1");
    EXPECT_EQ(parsed->find("tool")->text, veskverify::VersionText("veskaudit"));
    EXPECT_TRUE(parsed->find("checked_at")->text.ends_with("Z"));
    EXPECT_TRUE(parsed->find("continuity")->isNull());
    // Audited without a witness.
    EXPECT_TRUE(parsed->find("cosigned")->isNull());
    EXPECT_TRUE(parsed->find("witness")->isNull());
    EXPECT_TRUE(parsed->find("checkpoint_before")->isNull());
    const json::Value* trust = parsed->find("trust");
    ASSERT_EQ(trust->members.size(), 3u);
    EXPECT_EQ(trust->members[0].name, "keys");
    EXPECT_EQ(trust->members[1].name, "tsa_roots");
    EXPECT_EQ(trust->members[2].name, "witness_trust");
  }
  auto f = *json::parse(veskverify::AuditRecordJSON(first));
  EXPECT_EQ(f.find("outcome")->text, "first");
  EXPECT_EQ(f.find("status")->text, "0");
  EXPECT_TRUE(f.find("ok")->boolean);
  EXPECT_EQ(f.find("sha256")->text, sha256Hex(text));
  EXPECT_EQ(f.find("size")->text, std::to_string(text.size()));
  EXPECT_EQ(f.find("key_source")->text, "pinned");
  EXPECT_EQ(f.find("key_sha256")->text, sha256Hex(asText(logKey().pub)));
  EXPECT_EQ(f.find("tenant_id")->text, "tenant-a");
  EXPECT_EQ(f.find("verdict")->text, "CONSISTENT");
  EXPECT_EQ(f.find("checkpoint_after")->find("tree_size")->text, "3");
  EXPECT_EQ(f.find("checkpoint_after")->find("signed_at")->text, "2024-05-01T12:00:00Z");

  auto m = *json::parse(veskverify::AuditRecordJSON(missing));
  EXPECT_EQ(m.find("outcome")->text, "not_judged");
  EXPECT_EQ(m.find("status")->text, "3");
  EXPECT_FALSE(m.find("ok")->boolean);
  for (const char* key : {"checkpoint_after", "evidence", "key_sha256", "key_source", "sha256",
                          "size", "tenant_id", "verdict"}) {
    EXPECT_TRUE(m.find(key)->isNull()) << key;
  }
  ASSERT_EQ(m.find("errors")->items.size(), 1u);
  EXPECT_EQ(m.find("errors")->items[0].text,
            "open export: open " + s.tree.at("gone.jsonl") + ": no such file or directory");
}

TEST(AuditRecords, TheSummaryCountsEveryOutcomeAndTellsTheLargestConcern) {
  struct Case {
    std::vector<AuditOutcome> outcomes;
    int status;
  } cases[] = {
      {{}, 0},
      {{AuditOutcome::First, AuditOutcome::Holds}, 0},
      {{AuditOutcome::Holds, AuditOutcome::NotJudged}, 3},
      {{AuditOutcome::NotJudged, AuditOutcome::StateRefused}, 2},
      {{AuditOutcome::StateRefused, AuditOutcome::Failed, AuditOutcome::NotJudged}, 1},
      {{AuditOutcome::Broken}, 1},
  };
  for (const Case& c : cases) {
    veskverify::AuditSummary sum;
    for (AuditOutcome o : c.outcomes) {
      AuditRecord r;
      r.Outcome = o;
      sum.add(r);
    }
    EXPECT_EQ(sum.Status(), c.status) << ::testing::PrintToString(c.outcomes.size());
  }
  veskverify::AuditSummary sum;
  for (AuditOutcome o :
       {AuditOutcome::First, AuditOutcome::First, AuditOutcome::Broken, AuditOutcome::NotJudged}) {
    AuditRecord r;
    r.Outcome = o;
    sum.add(r);
  }
  EXPECT_EQ(veskverify::AuditSummaryJSON(sum),
            "{\"counts\":{\"broken\":1,\"failed\":0,\"first\":2,\"holds\":0,\"not_judged\":1,"
            "\"other_shard\":0,\"state_refused\":0},\"exports\":4,\"schema\":\"vesk.audit-summary/"
            "1\",\"status\":1,\"witness\":null}\n");
}

// A checkpoint another judgement writes while an audit of a tenant without one waits for the
// tenant's lock is the one the export is judged against, read again from the start.
TEST(AuditExport, ACheckpointWrittenWhileTheLockWasAwaitedIsJudgedAgainst) {
  Scratch s;
  const std::string later =
      s.put("later.jsonl", tenantExport("tenant-a", 5, "2024-05-02T12:00:00Z"));
  state::TenantFolder folder = s.tenant("tenant-a");
  std::optional<state::TenantLock> held = lockOf(folder);
  ASSERT_TRUE(held);
  AuditRecord r;
  std::thread audit([&] { r = s.audit(later); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto earlier = veskverify::VerifyAndCheckpointBytes(
      tenantExport("tenant-a", 3, "2024-05-01T12:00:00Z"), veskverify::TrustInputs{});
  ASSERT_TRUE(earlier && earlier->Made);
  ASSERT_FALSE(folder.writeCheckpoint(*earlier->Made, false, *held));
  held.reset();
  audit.join();
  EXPECT_EQ(r.Outcome, AuditOutcome::Holds) << ::testing::PrintToString(r.Errors);
  ASSERT_TRUE(r.CheckpointBefore && r.CheckpointAfter);
  EXPECT_EQ(r.CheckpointBefore->TreeSize, 3u);
  EXPECT_EQ(r.CheckpointAfter->TreeSize, 5u);
  ASSERT_TRUE(r.Continuity);
  EXPECT_EQ(r.Continuity->AppendedEntries, 2u);
  EXPECT_EQ(r.SHA256, sha256Hex(readFile(later)));
}

// A checkpoint moved aside while an audit waits for the tenant's lock leaves the export to be the
// tenant's first.
TEST(AuditExport, ACheckpointMovedAsideWhileTheLockWasAwaitedMakesTheExportTheFirst) {
  Scratch s;
  const std::string path = s.put("a.jsonl", tenantExport("tenant-a", 3, "2024-05-01T12:00:00Z"));
  ASSERT_EQ(s.audit(path).Outcome, AuditOutcome::First);
  state::TenantFolder folder = s.tenant("tenant-a");
  std::optional<state::TenantLock> held = lockOf(folder);
  ASSERT_TRUE(held);
  AuditRecord r;
  std::thread audit([&] { r = s.audit(path); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string file = folder.file("checkpoint");
  ASSERT_EQ(::rename(file.c_str(), (file + ".aside").c_str()), 0);
  held.reset();
  audit.join();
  EXPECT_EQ(r.Outcome, AuditOutcome::First) << ::testing::PrintToString(r.Errors);
  EXPECT_FALSE(r.CheckpointBefore);
  auto read = veskverify::ReadCheckpointFile(file);
  ASSERT_TRUE(read) << read.error().Message;
  EXPECT_EQ(read->Head.TreeSize, 3u);
}

// A checkpoint is refused when it is another tenant's (put in this tenant's folder by hand) or,
// with tenant keys, signed under a key other than the tenant's; it is kept as it is either way.
TEST(AuditExport, ACheckpointOfAnotherTenantOrUnderAnotherKeyIsRefusedAndKept) {
  Scratch s;
  const std::string a = s.put("a.jsonl", tenantExport("tenant-a", 3, "2024-05-01T12:00:00Z"));
  const std::string b = s.put("b.jsonl", tenantExport("tenant-b", 3, "2024-05-01T12:00:00Z"));
  ASSERT_EQ(s.audit(a).Outcome, AuditOutcome::First);
  ASSERT_EQ(s.audit(b).Outcome, AuditOutcome::First);
  const std::string fileA = s.tenant("tenant-a").file("checkpoint");
  const std::string fileB = s.tenant("tenant-b").file("checkpoint");
  ASSERT_EQ(::rename(fileA.c_str(), fileB.c_str()), 0);
  // The refused checkpoints stay; only the tenants' audit statuses note the outcome.
  auto withoutStatus = [](std::map<std::string, SnapshotEntry> entries) {
    std::erase_if(entries, [](const auto& e) { return e.first.ends_with("/status"); });
    return entries;
  };
  const auto before = withoutStatus(snapshot(s.state()));
  AuditRecord other = s.audit(b);
  EXPECT_EQ(other.Outcome, AuditOutcome::StateRefused);
  ASSERT_EQ(other.Errors.size(), 1u);
  EXPECT_EQ(other.Errors[0],
            "checkpoint refused: " + fileB +
                ": it is the checkpoint of tenant \"tenant-a\", not of \"tenant-b\"; it is left as "
                "it is: to start tenant \"tenant-b\" afresh, move it aside (the next audit then "
                "makes the tenant's first checkpoint and takes its key anew)");
  EXPECT_EQ(withoutStatus(snapshot(s.state())), before);
  EXPECT_EQ(readTenantStatus(s.state() + "/" + sha256Hex("tenant-b")).member("last_outcome"),
            "state_refused");

  ASSERT_EQ(s.audit(a).Outcome, AuditOutcome::First);  // its folder has no checkpoint now
  veskverify::AuditTrust trust;
  trust.TenantKeys.emplace();
  (*trust.TenantKeys)["tenant-a"] = keyFromSeed(0x0e).pub;
  trust.KeysName = "keys.json";
  const auto kept = withoutStatus(snapshot(s.state()));
  AuditRecord otherKey = s.audit(a, trust);
  EXPECT_EQ(otherKey.Outcome, AuditOutcome::StateRefused);
  ASSERT_EQ(otherKey.Errors.size(), 1u);
  EXPECT_EQ(otherKey.Errors[0].rfind("checkpoint refused: " + fileA +
                                         ": its head is signed by the "
                                         "key " +
                                         hexEncode(logKey().pub) +
                                         ", and keys.json gives the "
                                         "tenant the key " +
                                         hexEncode(keyFromSeed(0x0e).pub) + "; it is left as it is",
                                     0),
            0u)
      << otherKey.Errors[0];
  EXPECT_EQ(otherKey.KeySource, veskverify::AuditKeySource::Supplied);
  EXPECT_EQ(withoutStatus(snapshot(s.state())), kept);
}

// A judgement waits for its tenant's lock no longer than the settings say, whether the tenant has a
// checkpoint or not yet: the export is then not judged, and nothing changes; with the lock let go
// it is judged.
TEST(AuditExport, ALockHeldLongerThanTheTimeoutLeavesTheExportNotJudged) {
  for (bool checkpointed : {false, true}) {
    SCOPED_TRACE(checkpointed ? "checkpointed" : "first");
    Scratch s;
    const std::string path = s.put("a.jsonl", tenantExport("tenant-a", 3, "2024-05-01T12:00:00Z"));
    if (checkpointed) {
      ASSERT_EQ(s.audit(path).Outcome, AuditOutcome::First);
    }
    std::optional<state::TenantLock> held = lockOf(s.tenant("tenant-a"));
    ASSERT_TRUE(held);
    const auto before = snapshot(s.state());
    veskverify::AuditSettings settings;
    settings.LockTimeout = std::chrono::milliseconds(100);
    AuditRecord r = veskverify::AuditExportFile(s.state(), path, {}, settings);
    EXPECT_EQ(r.Outcome, AuditOutcome::NotJudged);
    EXPECT_EQ(r.Errors,
              std::vector<std::string>{"tenant \"tenant-a\" is being audited by another run"});
    EXPECT_EQ(snapshot(s.state()), before);
    held.reset();
    AuditRecord judged = veskverify::AuditExportFile(s.state(), path, {}, settings);
    EXPECT_EQ(judged.Outcome, checkpointed ? AuditOutcome::Holds : AuditOutcome::First)
        << ::testing::PrintToString(judged.Errors);
  }
}

// The temporary files a run killed while writing left in a tenant's folder are removed by the next
// judgement of that tenant, whether the tenant has a checkpoint or not yet; nothing else is, and
// nothing in the folder of a tenant not judged.
TEST(AuditExport, TheNextJudgementOfATenantRemovesTheTemporaryFilesAKilledRunLeft) {
  Scratch s;
  const std::string a = s.put("a.jsonl", tenantExport("tenant-a", 3, "2024-05-01T12:00:00Z"));
  const std::string b = s.put("b.jsonl", tenantExport("tenant-b", 3, "2024-05-01T12:00:00Z"));
  ASSERT_EQ(s.audit(a).Outcome, AuditOutcome::First);
  const std::string stale = ".vesk-0123456789abcdef.tmp";
  std::map<std::string, std::string> folderOf;
  for (const std::string id : {"tenant-a", "tenant-b", "tenant-c"}) {
    const std::string folder = s.tenant(id).path();
    folderOf[id] = folder.substr(s.state().size() + 1);
    s.put("state/" + folderOf[id] + "/" + stale, "half a checkpoint");
    s.put("state/" + folderOf[id] + "/notes.tmp", "the auditor's");
  }
  // A killed run may also have been writing an evidence file.
  s.put("state/" + folderOf["tenant-a"] + "/evidence/" + stale, "half an evidence file");
  s.put("state/" + folderOf["tenant-a"] + "/evidence/20240501T120000Z-3-2.json", "kept");
  auto want = snapshot(s.state());
  ASSERT_EQ(s.audit(a).Outcome, AuditOutcome::Holds);
  ASSERT_EQ(s.audit(b).Outcome, AuditOutcome::First);
  want.erase(folderOf["tenant-a"] + "/" + stale);
  want.erase(folderOf["tenant-b"] + "/" + stale);
  want.erase(folderOf["tenant-a"] + "/evidence/" + stale);
  auto after = snapshot(s.state());
  for (const std::string made : {"/checkpoint", "/tenant", "/lock", "/status"}) {
    const std::string name = folderOf["tenant-b"] + made;
    ASSERT_TRUE(after.count(name)) << name;
    want[name] = after[name];  // written by the judgement of tenant-b
  }
  for (const std::string replaced : {"/checkpoint", "/status"}) {
    want[folderOf["tenant-a"] + replaced] = after[folderOf["tenant-a"] + replaced];
  }
  EXPECT_EQ(after, want);
}

TEST(AuditExport, AMissingStateFolderLeavesTheExportNotJudged) {
  FileTree tree;
  tree.write("a.jsonl", tenantExport("tenant-a", 3, "2024-05-01T12:00:00Z"));
  AuditRecord r = veskverify::AuditExportFile(tree.at("state"), tree.at("a.jsonl"), {});
  EXPECT_EQ(r.Outcome, AuditOutcome::NotJudged);
  EXPECT_EQ(r.Errors, std::vector<std::string>{"state folder " + tree.at("state") +
                                               " could not be opened: no such file or directory"});
  EXPECT_FALSE(tree.exists("state"));
}

}  // namespace
}  // namespace vesk::testing
