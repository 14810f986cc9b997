// The auditor as a witness through the library: the heads it countersigns and the anchor lines it
// writes, its own checkpoint beside the audit's, an anchor line lost between the two steps and
// written again, and the witness's state refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/digest_reference.h"
#include "support/export_writer.h"
#include "support/file_tree.h"
#include "support/witness_keys.h"
#include "veskverify/audit.h"

namespace vesk::testing {
namespace {

using veskverify::AuditOutcome;
using veskverify::AuditRecord;
using veskverify::WitnessOutcome;

std::string witnessedTenantExport(size_t n, std::string_view signedAt) {
  return writeExport(exportSignedAt(tenantEntries("tenant-acme", n), signedAt));
}

// A state folder, exports beside it, and the witness "auditor-1" with a fresh key.
class WitnessScratch {
 public:
  WitnessScratch() {
    EXPECT_TRUE(veskverify::PrepareStateFolder(tree.at("state")));
    writeKeyFile(tree.at("witness.pem"), key.pem);
    auto w = veskverify::LoadAuditWitness(tree.at("witness.pem"), "auditor-1", "Audit Co");
    EXPECT_TRUE(w) << w.error().Message;
    settings.Witness = std::move(*w);
  }
  std::string put(const std::string& name, const std::string& text) const {
    tree.write(name, text);
    return tree.at(name);
  }
  AuditRecord audit(const std::string& path, bool witnessed = true) const {
    return veskverify::AuditExportFile(tree.at("state"), path, {},
                                       witnessed ? settings : veskverify::AuditSettings{});
  }
  std::string tenantFile(const std::string& name) const {
    return tree.at("state/" + sha256Hex("tenant-acme") + "/" + name);
  }
  std::string witnessCheckpoint() const {
    return tenantFile("witness-" + sha256Hex("auditor-1") + ".ckpt");
  }
  // The tree size of the checkpoint at path as the library reads it back; 0 when there is none.
  static uint64_t sizeOf(const std::string& path) {
    auto c = veskverify::ReadCheckpointFile(path);
    return c ? c->Head.TreeSize : 0;
  }

  FileTree tree;
  WitnessKeyPEM key = freshWitnessKey();
  veskverify::AuditSettings settings;
};

// The number of countersignatures of the export (with the lines appended) that count under a
// trust file naming the witness with its key.
int64_t independentWitnesses(const std::string& exportText, const std::string& appended,
                             const Bytes& witnessKey) {
  veskverify::TrustInputs trust;
  trust.WitnessKeys.emplace();
  (*trust.WitnessKeys)["auditor-1"] = witnessKey;
  auto r = veskverify::VerifyExportBytes(exportText + appended, trust);
  EXPECT_TRUE(r && r->OK);
  return r ? r->IndependentWitnesses : -1;
}

TEST(AuditWitness, CountersignsAFirstExportAndEachThatHoldsAndKeepsTheHeadItSigned) {
  WitnessScratch s;
  const std::string march = witnessedTenantExport(3, "2024-05-01T12:00:00Z");
  const std::string april = witnessedTenantExport(5, "2024-05-02T12:00:00Z");
  struct Step {
    std::string name, text;
    AuditOutcome outcome;
    uint64_t size;
  } steps[] = {{"march.jsonl", march, AuditOutcome::First, 3},
               {"april.jsonl", april, AuditOutcome::Holds, 5}};
  std::optional<uint64_t> before;
  for (const Step& step : steps) {
    AuditRecord r = s.audit(s.put(step.name, step.text));
    ASSERT_EQ(r.Outcome, step.outcome) << ::testing::PrintToString(r.Errors);
    ASSERT_TRUE(r.Witness);
    const veskverify::AuditWitnessRecord& w = *r.Witness;
    EXPECT_EQ(w.Outcome, WitnessOutcome::Countersigned) << ::testing::PrintToString(w.Errors);
    EXPECT_TRUE(w.Errors.empty());
    EXPECT_EQ(w.ID, "auditor-1");
    EXPECT_EQ(r.Status(), 0);
    ASSERT_TRUE(w.CheckpointAfter);
    EXPECT_EQ(w.CheckpointAfter->TreeSize, step.size);
    EXPECT_EQ(w.CheckpointBefore.has_value(), before.has_value());
    if (before) {
      EXPECT_EQ(w.CheckpointBefore->TreeSize, *before);
    }
    before = step.size;

    // The root names the file, which holds the record's line; appended to the export it counts.
    auto head = veskverify::VerifyAndCheckpointBytes(step.text, {});
    ASSERT_TRUE(head && head->Made);
    const std::string file = s.tenantFile("cosigned/" + std::to_string(step.size) + "-" +
                                          head->Made->Head.RootHash.substr(0, 16) + ".jsonl");
    EXPECT_EQ(w.AnchorFile, file);
    ASSERT_TRUE(w.AnchorLine);
    EXPECT_EQ(readFile(file), *w.AnchorLine + "\n");
    EXPECT_EQ(independentWitnesses(step.text, readFile(file), s.key.pub), 1);
    EXPECT_EQ(independentWitnesses(step.text, "", s.key.pub), 0);

    EXPECT_EQ(WitnessScratch::sizeOf(s.witnessCheckpoint()), step.size);
    EXPECT_EQ(WitnessScratch::sizeOf(s.tenantFile("checkpoint")), step.size);
  }
  struct stat st {};
  ASSERT_EQ(::stat(s.witnessCheckpoint().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Audits without the witness advance only the audit's checkpoint; the witness then judges the
// next export against the older head it countersigned last, in the same reading.
TEST(AuditWitness, JudgesFromItsOwnOlderCheckpointAfterAuditsWithoutIt) {
  WitnessScratch s;
  ASSERT_EQ(s.audit(s.put("a.jsonl", witnessedTenantExport(2, "2024-05-01T12:00:00Z"))).Outcome,
            AuditOutcome::First);
  AuditRecord plain =
      s.audit(s.put("b.jsonl", witnessedTenantExport(4, "2024-05-02T12:00:00Z")), false);
  ASSERT_EQ(plain.Outcome, AuditOutcome::Holds);
  EXPECT_FALSE(plain.Witness);
  EXPECT_EQ(WitnessScratch::sizeOf(s.witnessCheckpoint()), 2u);
  EXPECT_EQ(WitnessScratch::sizeOf(s.tenantFile("checkpoint")), 4u);

  AuditRecord r = s.audit(s.put("c.jsonl", witnessedTenantExport(7, "2024-05-03T12:00:00Z")));
  ASSERT_EQ(r.Outcome, AuditOutcome::Holds);
  ASSERT_TRUE(r.Witness);
  EXPECT_EQ(r.Witness->Outcome, WitnessOutcome::Countersigned)
      << ::testing::PrintToString(r.Witness->Errors);
  EXPECT_EQ(r.Witness->CheckpointBefore->TreeSize, 2u);
  EXPECT_EQ(r.Witness->CheckpointAfter->TreeSize, 7u);
  EXPECT_EQ(r.CheckpointBefore->TreeSize, 4u);
  EXPECT_EQ(WitnessScratch::sizeOf(s.witnessCheckpoint()), 7u);
}

// A crash after the witness's checkpoint was made durable and before the anchor line was
// written leaves the checkpoint ahead of the lines: auditing the export again writes the line,
// and a line already there is kept as it is.
TEST(AuditWitness, AnAnchorLineLostBetweenTheTwoStepsIsWrittenByTheNextAuditOfTheExport) {
  WitnessScratch s;
  const std::string text = witnessedTenantExport(3, "2024-05-01T12:00:00Z");
  const std::string path = s.put("e.jsonl", text);
  AuditRecord first = s.audit(path);
  ASSERT_EQ(first.Witness->Outcome, WitnessOutcome::Countersigned);
  const std::string file = *first.Witness->AnchorFile;
  const std::string line = readFile(file);

  AuditRecord kept = s.audit(path);
  ASSERT_EQ(kept.Outcome, AuditOutcome::Holds);
  EXPECT_EQ(kept.Witness->Outcome, WitnessOutcome::Countersigned);
  EXPECT_EQ(readFile(file), line);
  EXPECT_EQ(*kept.Witness->AnchorLine + "\n", line);

  std::filesystem::remove(file);
  AuditRecord again = s.audit(path);
  ASSERT_EQ(again.Witness->Outcome, WitnessOutcome::Countersigned)
      << ::testing::PrintToString(again.Witness->Errors);
  ASSERT_EQ(again.Witness->AnchorFile, file);
  EXPECT_EQ(readFile(file), *again.Witness->AnchorLine + "\n");
  EXPECT_EQ(independentWitnesses(text, readFile(file), s.key.pub), 1);
}

TEST(AuditWitness, ItsStateRefusedLeavesTheAuditAsItIsAndCountersignsNothing) {
  WitnessScratch s;
  const std::string text = witnessedTenantExport(3, "2024-05-01T12:00:00Z");
  AuditRecord first = s.audit(s.put("e.jsonl", text));
  ASSERT_EQ(first.Witness->Outcome, WitnessOutcome::Countersigned);
  const std::string file = *first.Witness->AnchorFile;

  // Another line where this head's goes is never replaced.
  s.tree.write("state/" + sha256Hex("tenant-acme") + "/cosigned/" +
                   std::filesystem::path(file).filename().string(),
               "{\"type\":\"anchor\"}\n");
  const std::string witnessBefore = readFile(s.witnessCheckpoint());
  AuditRecord other = s.audit(s.put("e2.jsonl", text));
  EXPECT_EQ(other.Outcome, AuditOutcome::Holds);
  EXPECT_EQ(other.Witness->Outcome, WitnessOutcome::StateRefused);
  EXPECT_EQ(
      other.Witness->Errors,
      std::vector<std::string>{file + " holds another anchor line for this head; it is left as it "
                                      "is, and nothing was countersigned"});
  EXPECT_EQ(other.Status(), 2);
  EXPECT_FALSE(other.Witness->AnchorLine);
  EXPECT_EQ(readFile(file), "{\"type\":\"anchor\"}\n");
  EXPECT_EQ(readFile(s.witnessCheckpoint()), witnessBefore);

  // A damaged witness checkpoint is refused and kept; the audit's own goes on.
  std::string damaged = witnessBefore;
  damaged[damaged.size() / 2] ^= 0x20;
  s.tree.write("state/" + sha256Hex("tenant-acme") + "/" +
                   std::filesystem::path(s.witnessCheckpoint()).filename().string(),
               damaged);
  AuditRecord refused = s.audit(s.put("f.jsonl", witnessedTenantExport(4, "2024-05-02T12:00:00Z")));
  EXPECT_EQ(refused.Outcome, AuditOutcome::Holds);
  EXPECT_EQ(refused.CheckpointAfter->TreeSize, 4u);
  EXPECT_EQ(refused.Witness->Outcome, WitnessOutcome::StateRefused);
  ASSERT_EQ(refused.Witness->Errors.size(), 1u);
  EXPECT_TRUE(refused.Witness->Errors[0].starts_with(
      "witness checkpoint refused: " + s.witnessCheckpoint() + ": "))
      << refused.Witness->Errors[0];
  EXPECT_TRUE(refused.Witness->Errors[0].ends_with(
      "; it is left as it is: to start witness \"auditor-1\" afresh for tenant \"tenant-acme\", "
      "move it aside (the witness then countersigns the next head the audit accepts, whatever it "
      "countersigned before)"))
      << refused.Witness->Errors[0];
  EXPECT_EQ(refused.Status(), 2);
  EXPECT_EQ(readFile(s.witnessCheckpoint()), damaged);
}

// A run killed while it wrote an anchor line leaves a temporary file in the cosigned folder; the
// next judgement of the tenant removes it, and only it.
TEST(AuditWitness, TheTemporaryFileOfAnAnchorLineAKilledRunLeftIsRemoved) {
  WitnessScratch s;
  AuditRecord first = s.audit(s.put("a.jsonl", witnessedTenantExport(3, "2024-05-01T12:00:00Z")));
  ASSERT_EQ(first.Witness->Outcome, WitnessOutcome::Countersigned);
  const std::string cosigned = "state/" + sha256Hex("tenant-acme") + "/cosigned/";
  s.put(cosigned + ".vesk-0123456789abcdef.tmp", "half an anchor line");
  s.put(cosigned + "notes.txt", "the auditor's");
  AuditRecord next = s.audit(s.put("b.jsonl", witnessedTenantExport(4, "2024-05-02T12:00:00Z")));
  ASSERT_EQ(next.Witness->Outcome, WitnessOutcome::Countersigned);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(s.tenantFile("cosigned"))) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  const std::vector<std::string> want = {
      std::filesystem::path(*first.Witness->AnchorFile).filename().string(),
      std::filesystem::path(*next.Witness->AnchorFile).filename().string(), "notes.txt"};
  EXPECT_EQ(names, want);
}

// An export the audit does not accept is never countersigned, and the record says why.
TEST(AuditWitness, AnExportTheAuditDoesNotAcceptIsNotCountersigned) {
  WitnessScratch s;
  ASSERT_EQ(s.audit(s.put("a.jsonl", witnessedTenantExport(4, "2024-05-01T12:00:00Z"))).Outcome,
            AuditOutcome::First);
  ExportFile tampered = exportSignedAt(tenantEntries("tenant-acme", 5), "2024-05-02T12:00:00Z");
  tampered.Entries[1].IntentID = "intent-edited";
  AuditRecord failed = s.audit(s.put("b.jsonl", writeExport(tampered)));
  ASSERT_EQ(failed.Outcome, AuditOutcome::Failed);
  ASSERT_TRUE(failed.Witness);
  EXPECT_EQ(failed.Witness->Outcome, WitnessOutcome::NotHeld);
  EXPECT_EQ(failed.Witness->Errors,
            std::vector<std::string>{"the export's audit outcome is failed: only a head the audit "
                                     "accepts (first or holds) is countersigned"});
  EXPECT_EQ(failed.Witness->CheckpointAfter->TreeSize, 4u);
  EXPECT_EQ(failed.Status(), 1);
  EXPECT_EQ(WitnessScratch::sizeOf(s.witnessCheckpoint()), 4u);
  size_t lines = 0;
  for (const auto& e : std::filesystem::directory_iterator(s.tenantFile("cosigned"))) {
    (void)e;
    ++lines;
  }
  EXPECT_EQ(lines, 1u);
}

}  // namespace
}  // namespace vesk::testing
