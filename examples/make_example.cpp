// Writes the bundled examples, all signed with the same log key and countersigned by the same
// witness:
//   DIR/export.jsonl, log.pub, witness-trust.json  a signed export with one anchor over the
//       published head carrying a placeholder timestamp and one witness countersignature, the
//       log's public key, and a witness trust file naming that witness (export mode), and
//       other.pub, a key that signed none of them;
//   DIR/records/export.jsonl, records.jsonl       an export of three sealed decisions and the
//       record sidecar that binds them, one record with a receipt (records mode);
//   DIR/evaluation/                               a disclosed evaluation directory whose evidence
//       holds such an export and sidecar (evaluation mode);
//   DIR/continuity/earlier.jsonl                  an earlier export of the first log, holding its
//       first three entries, which DIR/export.jsonl extends (veskaudit continuity);
//   DIR/audit/                                    a second tenant's log exported twice, the later
//       export rewritten and signed again, and the keys of both tenants (veskaudit audit).
// Run from the project root: build/vesk_examplegen examples
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "model/head.h"
#include "support/export_writer.h"
#include "support/records_writer.h"

using namespace vesk;

namespace {

const testing::KeyPair& witnessKey() {
  static const testing::KeyPair key = testing::keyFromSeed(0x57);
  return key;
}

// Adds witness-a's countersignature over the head of the export's first anchor.
void addWitness(ExportFile& exp) {
  WitnessView w;
  w.WitnessID = "witness-a";
  w.PublicKey = witnessKey().pub;
  w.Signature = testing::sign(witnessKey(), HeadPayload(exp.Anchors[0].Head));
  w.SignedAt = exp.Anchors[0].Head.SignedAt;
  w.SignedAt.seconds += 300;
  w.KeyHolder = "holder of witness-a";
  exp.Anchors[0].Witnesses.push_back(w);
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// The example log's five entries: plain ones, one with an amount and one denied at a higher tier.
std::vector<EntryView> exampleEntries() {
  auto entries = testing::sampleEntries(5);
  entries[2].AmountMinor = 1250;
  entries[2].AmountCurrency = "EUR";
  entries[3].Allowed = false;
  entries[3].Tier = 3;
  return entries;
}

// Export mode: the example log.
void writeExportExample(const std::string& dir) {
  ExportFile exp = testing::makeExport(exampleEntries());
  addWitness(exp);
  writeFile(dir + "/export.jsonl", testing::writeExport(exp));
  writeFile(dir + "/log.pub", hexEncode(testing::logKey().pub) + "\n");
  writeFile(dir + "/witness-trust.json",
            "{\"witness-a\": \"" + hexEncode(witnessKey().pub) + "\"}\n");
  // A key that signed nothing here, to show what pinning the wrong key does.
  writeFile(dir + "/other.pub", hexEncode(testing::keyFromSeed(0x0e).pub) + "\n");
}

// An earlier export of the same log, taken when it held its first three entries: the export of
// export mode extends it.
void writeContinuityExample(const std::string& dir) {
  std::filesystem::create_directories(dir);
  auto entries = exampleEntries();
  entries.resize(3);
  writeFile(dir + "/earlier.jsonl", testing::writeExport(testing::makeExport(entries)));
}

// An export of three sealed decisions and its sidecar; the second decision was used under
// grant-7, which its receipt names.
struct SealedLog {
  std::string exportText;
  std::string sidecar;
};

SealedLog sealedLog() {
  std::vector<testing::RecordSpec> records;
  std::vector<EntryView> entries;
  for (uint64_t k = 1; k <= 3; ++k) {
    records.push_back(testing::defaultRecord(k));
    testing::EntrySpec e = testing::entryFor(records.back());
    if (k == 2) e.grantID = "grant-7";
    entries.push_back(testing::entryView(e));
  }
  ExportFile exp = testing::makeExport(entries);
  addWitness(exp);
  std::vector<std::string> lines = {
      testing::sidecarHeader(exp.Header.LogID, exp.Header.TenantID, records.size())};
  for (const testing::RecordSpec& r : records) lines.push_back(testing::recordLine(r));
  lines.push_back(testing::receiptLine(records[1], "grant-7"));
  return {testing::writeExport(exp), testing::joinLines(lines)};
}

void writeRecordsExample(const std::string& dir) {
  std::filesystem::create_directories(dir);
  SealedLog log = sealedLog();
  writeFile(dir + "/export.jsonl", log.exportText);
  writeFile(dir + "/records.jsonl", log.sidecar);
}

// The ledger key that signs the manifest is the log key, so the disclosed export verifies under
// the key the directory carries.
void writeEvaluationExample(const std::string& dir) {
  std::filesystem::remove_all(dir);
  SealedLog log = sealedLog();
  testing::Ed25519Key key = testing::Ed25519Key::fromSeed(asText(testing::logKey().seed));
  testing::EvaluationSpec spec =
      testing::evaluationSpec(log.exportText, log.sidecar, key.publicHex() + "\n");
  testing::writeEvaluation(dir, spec, key);
}

// A second tenant's log under the same log key, exported with two entries and again with four,
// and the later export with its second entry rewritten and the log signed again (which verifies
// on its own, and does not extend the earlier export); the keys of both tenants.
void writeAuditExample(const std::string& dir) {
  std::filesystem::create_directories(dir);
  auto exportOf = [](std::vector<EntryView> entries, std::string_view signedAt) {
    return testing::writeExport(testing::exportSignedAt(std::move(entries), signedAt));
  };
  writeFile(dir + "/globex-march.jsonl",
            exportOf(testing::tenantEntries("tenant-globex", 2), "2024-04-01T12:00:00Z"));
  writeFile(dir + "/globex-april.jsonl",
            exportOf(testing::tenantEntries("tenant-globex", 4), "2024-05-01T12:00:00Z"));
  auto rewritten = testing::tenantEntries("tenant-globex", 4);
  rewritten[1].AmountMinor = 990000;
  rewritten[1].AmountCurrency = "EUR";
  writeFile(dir + "/globex-rewritten.jsonl", exportOf(rewritten, "2024-05-01T12:00:00Z"));
  const std::string key = hexEncode(testing::logKey().pub);
  writeFile(dir + "/keys.json",
            "{\"tenant-acme\": \"" + key + "\", \"tenant-globex\": \"" + key + "\"}\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vesk_examplegen DIR\n";
    return 2;
  }
  std::string dir = argv[1];
  writeExportExample(dir);
  writeRecordsExample(dir + "/records");
  writeEvaluationExample(dir + "/evaluation");
  writeContinuityExample(dir + "/continuity");
  writeAuditExample(dir + "/audit");
  return 0;
}
