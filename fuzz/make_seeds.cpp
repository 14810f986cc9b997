// Writes the seed corpora of the fuzz targets: valid signed exports from the test export writer,
// their lines and other JSON texts, number texts, and real RFC 3161 responses from OpenSSL's
// time-stamping code. Run from the project root: build/vesk_fuzzseeds fuzz/corpus
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "hash/digest.h"
#include "model/head.h"
#include "support/export_writer.h"
#include "support/records_writer.h"
#include "support/tsa.h"
#include "veskverify/veskverify.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

fs::path root;

void seed(const std::string& target, const std::string& name, std::string_view bytes) {
  fs::create_directories(root / target);
  std::ofstream(root / target / name, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  seed(target, name, asText(bytes));
}

// Signed exports of the kinds the verifier tells apart.
std::vector<std::pair<std::string, std::string>> exports(const Bytes& tsaResponse) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("plain", testing::writeExport(testing::makeExport(testing::sampleEntries(3))));
  out.emplace_back("pre-anchor",
                   testing::writeExport(testing::makeExport(testing::sampleEntries(2), false)));
  out.emplace_back("empty", testing::writeExport(testing::makeExport({}, false)));

  {
    auto entries = testing::sampleEntries(4);
    entries[1].AmountMinor = 1250;
    entries[1].AmountCurrency = "EUR";
    entries[2].Allowed = false;
    entries[2].Tier = -1;
    ExportFile exp = testing::makeExport(entries);
    testing::KeyPair witness = testing::keyFromSeed(0x57);
    WitnessView w;
    w.WitnessID = "witness-a";
    w.PublicKey = witness.pub;
    w.Signature = testing::sign(witness, HeadPayload(exp.Anchors[0].Head));
    w.SignedAt = exp.Anchors[0].Head.SignedAt;
    w.KeyHolder = "holder of witness-a";
    exp.Anchors[0].Witnesses.push_back(w);
    out.emplace_back("witness", testing::writeExport(exp));
  }
  {
    // Entries 2 and 3 removed under retention; entry 4 carries the tombstone.
    auto entries = testing::sampleEntries(5);
    TombstoneView t;
    t.FromSequence = 2;
    t.ToSequence = 3;
    t.Reason = "retention period elapsed";
    t.AuthorizedBy = "ops@acme";
    t.PolicyID = "ret-90d";
    t.RecordCount = 2;
    t.RemovedAt = *parseRFC3339("2024-06-01T00:00:00+02:00");
    entries[3].Capability = "retention.tombstone";
    entries[3].Tombstone = t;
    entries.erase(entries.begin() + 1, entries.begin() + 3);
    out.emplace_back("tombstone", testing::writeExport(testing::makeExport(entries)));
  }
  {
    auto entries = testing::sampleEntries(3);
    entries[0].ActorID = "enc:v1:YWN0b3I=";
    entries[1].Capability = "journal.key-shred";
    out.emplace_back("shredded", testing::writeExport(testing::makeExport(entries)));
  }
  {
    // An anchor over an earlier prefix, and one whose timestamp carries a real token.
    auto entries = testing::sampleEntries(3);
    ExportFile exp = testing::makeExport(entries);
    AnchorView early = exp.Anchors[0];
    early.Head = testing::signedHead(exp.Entries, 2, testing::logKey());
    early.Timestamp->Digest = hash::SHA256Hex(HeadPayload(early.Head));
    exp.Anchors.push_back(early);
    exp.Anchors[0].Timestamp->Noop = false;
    exp.Anchors[0].Timestamp->Authority = "test TSA";
    exp.Anchors[0].Timestamp->Token = tsaResponse;
    out.emplace_back("prefix-and-token", testing::writeExport(exp));
  }
  {
    ExportFile exp = testing::makeExport(testing::sampleEntries(2));
    exp.Header.Schema = "vesk.export/v2";
    out.emplace_back("v2", testing::writeExport(exp));
  }
  return out;
}

void jsonSeeds(const std::string& target,
               const std::vector<std::pair<std::string, std::string>>& exps) {
  // Every distinct kind of line of the plain, witness and tombstone exports.
  for (const auto& [name, text] : exps) {
    if (name != "plain" && name != "witness" && name != "tombstone") continue;
    size_t start = 0;
    int n = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      seed(target, name + "-line" + std::to_string(++n), text.substr(start, end - start));
      start = end + 1;
    }
  }
  seed(target, "escapes", R"({"a\u00e9\ud83d\ude00":"<&>\u2028\t\u0001\/","b":[true,false,null]})");
  seed(target, "numbers", R"([0,-0,1.50e1,1E+2,-12.3400e2,18446744073709551616,1e-7,-0.05])");
  seed(target, "repeated", R"({"a":1,"a":{"b":[[],{}]},"B":"x","aa":"y","á":"z"})");
  seed(target, "nested", std::string(40, '[') + std::string(40, ']'));
  seed(target, "trust", R"({"witness-a": "ed25519:3e3ab5f3c1e5b7b2c9d6d1e0a7c2b4f5"})");
  seed(target, "invalid-utf8", "\"a\xff\xc3\x28\xed\xa0\x80z\"");
}

// Trees for the disclosure walk, in the target's operation bytes: 0x00 file, 0x80 expected file,
// 0x02 directory, 0x03 up, 0x04 link, 0x85 expected pipe, 0x06 chain of 250 + n % 10, 0x07 expected
// name; each followed by a name byte (low three bits: a b B d . - ~ \xc3).
void walkSeeds() {
  const std::pair<const char*, std::string> trees[] = {
      {"expected-files", {'\x80', 0, '\x80', 1, 2, 3, '\x80', 1}},
      {"stray-in-byte-order", {'\x80', 0, 0, 2, 0, 1}},
      {"link", {'\x80', 0, 4, 6}},
      {"pipe-expected", {'\x85', 0}},
      {"missing", {'\x80', 0, 7, 3, 1, 0}},
      {"empty-directories", {2, 3, 2, 3, 3, 3, '\x82', 5}},
      {"non-utf8-names", {'\x80', 7, '\x80', 14, 0, 6}},
      {"chain-256", {6, 3, 6}},
      {"chain-257", {6, 3, 7}},
      {"chain-257-below-a-directory", {2, 0, 6, 3, 6}},
      {"file-at-the-bottom-of-256", {6, 3, 6, 0, 1}},
  };
  for (const auto& [name, bytes] : trees) seed("disclosure_walk_fuzz", name, bytes);
}

// Pairs of messages of the sizes an entry hashes, and of lengths either side of where the padding
// takes a second block: two bytes of split point, two of cut points, then the two messages.
void laneSeeds() {
  auto pair = [](const std::string& name, const std::string& a, const std::string& b) {
    std::string in;
    in += static_cast<char>(a.size() >> 8);
    in += static_cast<char>(a.size() & 0xFF);
    in += "\x55\xAA";
    seed("sha256_lanes_fuzz", name, in + a + b);
  };
  std::string link = std::string(64, 'c') + std::string(1, '\0') + std::string(380, '{');
  std::string leaf = "leaf:" + std::string(64, '7');
  std::string node = "node:" + std::string(64, 'a') + ":" + std::string(64, 'b');
  pair("link-and-leaf", link, leaf);
  pair("leaf-and-node", leaf, node);
  pair("block-edges", std::string(55, 'x'), std::string(56, 'y'));
  pair("one-empty", "", std::string(64, 'z'));
}

// Checkpoints of a plain export and of one with a gap, as they are (first byte 0) and to be
// resealed after a mutation (first byte 1).
void checkpointSeeds() {
  std::vector<EntryView> gapped = testing::sampleEntries(6);
  gapped.erase(gapped.begin() + 2);
  gapped.back().Tombstone = TombstoneView{
      3, 3, "retention", "ops@example", "p-7", 0, 0, *parseRFC3339("2024-04-01T00:00:00Z")};
  const std::pair<const char*, ExportFile> exports[] = {
      {"plain", testing::makeExport(testing::sampleEntries(3))},
      {"gapped", testing::makeExport(gapped)},
  };
  for (const auto& [name, exp] : exports) {
    auto made = veskverify::VerifyAndCheckpointBytes(testing::writeExport(exp), {});
    if (!made.ok() || !made->Made) {
      std::cerr << "vesk_fuzzseeds: the " << name << " export does not verify\n";
      std::exit(1);
    }
    const std::string file = *veskverify::CheckpointBytes(*made->Made);
    seed("checkpoint_fuzz", name, std::string(1, '\0') + file);
    seed("checkpoint_fuzz", std::string(name) + "-resealed", std::string(1, '\1') + file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vesk_fuzzseeds DIR\n";
    return 2;
  }
  root = argv[1];

  // Real responses from OpenSSL's time-stamping authority, in the variations it can produce.
  auto imprint = digestOf(EVP_sha256(), asBytes("vesk fuzz seed"));
  std::vector<std::pair<std::string, Bytes>> responses;
  {
    auto tsa = testing::makeTestTSA();
    responses.emplace_back("rsa-essv2-sha256", testing::stampResponse(tsa, imprint));
    testing::StampOptions o;
    o.essCertIDDigest = EVP_sha1();
    o.includeCACert = true;
    o.nonce = 0x1234567890;
    o.accuracy = true;
    o.precisionDigits = 3;
    o.genTimeMicros = 250000;
    responses.emplace_back("rsa-ess-sha1-ca-nonce", testing::stampResponse(tsa, imprint, o));
    testing::StampOptions o384;
    o384.essCertIDDigest = EVP_sha384();
    o384.includeSignerCert = false;
    responses.emplace_back("rsa-essv2-sha384-nocert", testing::stampResponse(tsa, imprint, o384));
    testing::StampOptions o512;
    o512.essCertIDDigest = EVP_sha512();
    responses.emplace_back("rsa-essv2-sha512", testing::stampResponse(tsa, imprint, o512));
    // A token put together by hand.
    auto parts = testing::validTokenParts(tsa, imprint, der::GeneralizedTime{2024, 5, 1, 12});
    responses.emplace_back("crafted", testing::response(parts));
  }
  {
    testing::TSAOptions opts;
    opts.tsaKey = testing::KeyKind::ECDSA;
    auto tsa = testing::makeTestTSA(opts);
    responses.emplace_back("ecdsa", testing::stampResponse(tsa, imprint));
  }
  {
    testing::TSAOptions opts;
    opts.tsaKey = testing::KeyKind::Ed25519;
    auto tsa = testing::makeTestTSA(opts);
    // OpenSSL's authority does not sign with Ed25519; this token is put together by hand.
    auto parts = testing::validTokenParts(tsa, imprint, der::GeneralizedTime{2024, 5, 1, 12});
    responses.emplace_back("ed25519-crafted", testing::response(parts));
  }
  for (const auto& [name, bytes] : responses) {
    seed("timestamp_fuzz", name, bytes);
    seed("der_fuzz", name, bytes);
  }

  auto exps = exports(responses[0].second);
  for (const auto& [name, text] : exps) {
    seed("verify_export_fuzz", name, text);
    seed("verify_linked_fuzz", name, text);
  }
  jsonSeeds("json_reader_fuzz", exps);
  jsonSeeds("canonical_json_fuzz", exps);
  jsonSeeds("strict_json_fuzz", exps);
  seed("strict_json_fuzz", "depth-128", std::string(128, '[') + std::string(128, ']'));
  seed("strict_json_fuzz", "depth-129", std::string(128, '[') + "1" + std::string(128, ']'));

  // A sidecar of three records with a receipt, bound to the export the target builds.
  std::vector<std::string> lines{
      testing::sidecarHeader(testing::logIDOf("tenant-acme"), "tenant-acme", 3)};
  for (uint64_t k = 1; k <= 3; ++k) lines.push_back(testing::recordLine(testing::defaultRecord(k)));
  lines.push_back(testing::receiptLine(testing::defaultRecord(2)));
  seed("sidecar_fuzz", "three-records", testing::joinLines(lines));
  lines.pop_back();
  seed("sidecar_fuzz", "no-receipt", testing::joinLines(lines));

  const char* numbers[] = {"0",          "-0.0",      "0e5",
                           "1.50e1",     "1500e-2",   "1e-7",
                           "-12.3400e2", "-5e-2",     "1E+2",
                           "1e002",      "0.01e2",    "18446744073709551616",
                           "1e400",      "1.5e-1000", "123456789.987654321e-3"};
  int n = 0;
  for (const char* t : numbers) seed("canonical_number_fuzz", "n" + std::to_string(++n), t);

  walkSeeds();
  laneSeeds();
  checkpointSeeds();
  return 0;
}
