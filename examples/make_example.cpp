// Writes the bundled example: a signed export with one anchor over the published head carrying a
// placeholder timestamp and one witness countersignature, the log's public key, and a witness
// trust file naming that witness. Run from the project root: build/vesk_examplegen examples
#include <fstream>
#include <iostream>

#include "support/export_writer.h"
#include "verifier/head.h"

using namespace vesk;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vesk_examplegen DIR\n";
    return 2;
  }
  std::string dir = argv[1];
  auto entries = testing::sampleEntries(5);
  entries[2].AmountMinor = 1250;
  entries[2].AmountCurrency = "EUR";
  entries[3].Allowed = false;
  entries[3].Tier = 3;
  ExportFile exp = testing::makeExport(entries);
  testing::KeyPair witness = testing::keyFromSeed(0x57);
  WitnessView w;
  w.WitnessID = "witness-a";
  w.PublicKey = witness.pub;
  w.Signature = testing::sign(witness, HeadPayload(exp.Anchors[0].Head));
  w.SignedAt = exp.Anchors[0].Head.SignedAt;
  w.SignedAt.seconds += 300;
  w.KeyHolder = "holder of witness-a";
  exp.Anchors[0].Witnesses.push_back(w);
  std::ofstream(dir + "/export.jsonl") << testing::writeExport(exp);
  std::ofstream(dir + "/log.pub") << hexEncode(testing::logKey().pub) << "\n";
  std::ofstream(dir + "/witness-trust.json")
      << "{\"witness-a\": \"" << hexEncode(witness.pub) << "\"}\n";
  return 0;
}
