// The anchor line a witness hands out: the published head as the export states it, no timestamp,
// one witness object; its exact text, that the verifier reads it as an anchor over the published
// head with a countersignature that counts, and when a line already there is the same
// countersignature.
#include "attestation/cosign.h"

#include <gtest/gtest.h>

#include "model/head.h"
#include "support/export_writer.h"
#include "util/timepoint.h"
#include "veskverify/veskverify.h"

namespace vesk::testing {
namespace {

TreeHead fixedHead() {
  TreeHead h;
  h.Algorithm = "ed25519";
  h.LogID = "vesk/log-id/1/59f4e646be8fe17108dc635dabc1ddcbf8ffbe75589001db7c87aa9ff4675f78";
  h.Index = 5;
  h.RootHash = "d740ce258dd170ca065e1e11021ec70d7b3a6fa3288d99b53b08a7d726fed727";
  h.TreeSize = 5;
  h.SignedAt = *parseRFC3339("2024-05-01T14:00:00.500+02:00");
  h.Signature = Bytes(64, 0x01);
  return h;
}

WitnessView fixedWitness() {
  return WitnessView{"auditor-1", Bytes(32, 0x02), Bytes(64, 0x03),
                     *parseRFC3339("2024-05-02T08:00:00Z"), "Audit & Co <ops>"};
}

TEST(CosignedAnchor, IsTheHeadAsGivenAndOneWitnessInTheExportsOrderOfMembers) {
  const CosignedLine line = cosignedAnchorLine(fixedHead(), fixedWitness());
  EXPECT_EQ(line.text,
            "{\"type\":\"anchor\",\"head\":{\"algorithm\":\"ed25519\",\"log_id\":\"vesk/log-id/1/"
            "59f4e646be8fe17108dc635dabc1ddcbf8ffbe75589001db7c87aa9ff4675f78\",\"index\":5,"
            "\"root_hash\":\"d740ce258dd170ca065e1e11021ec70d7b3a6fa3288d99b53b08a7d726fed727\","
            "\"tree_size\":5,\"signed_at\":\"2024-05-01T14:00:00.5+02:00\",\"signature\":"
            "\"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ"
            "EBAQ==\"},\"algorithm\":\"ed25519\",\"witnesses\":[{\"witness_id\":\"auditor-1\","
            "\"public_key\":\"AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=\",\"signature\":"
            "\"AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAw"
            "MDAw==\",\"signed_at\":\"2024-05-02T08:00:00Z\",\"key_holder\":\"Audit \\u0026 Co "
            "\\u003cops\\u003e\"}]}");
  EXPECT_EQ(line.text.substr(line.timeAt, line.timeEnd - line.timeAt), "\"2024-05-02T08:00:00Z\"");

  // pre_anchor shows only when set, an empty algorithm and key holder not at all.
  TreeHead bare = fixedHead();
  bare.Algorithm.clear();
  bare.PreAnchor = true;
  WitnessView anonymous = fixedWitness();
  anonymous.KeyHolder.clear();
  const std::string text = cosignedAnchorLine(bare, anonymous).text;
  EXPECT_NE(text.find("\"signed_at\":\"2024-05-01T14:00:00.5+02:00\",\"pre_anchor\":true,"),
            std::string::npos);
  EXPECT_EQ(text.find("\"head\":{\"algorithm\""), std::string::npos);
  EXPECT_EQ(text.find("key_holder"), std::string::npos);
}

// Appended to the export that published the head, the line is an anchor over that head whose
// countersignature the verifier counts as independent under the witness's key.
TEST(CosignedAnchor, AppendedToItsExportItCountsAsOneIndependentWitness) {
  ExportFile exp = exportSignedAt(sampleEntries(4), "2024-05-01T12:00:00Z");
  const KeyPair witness = keyFromSeed(0x77);
  const WitnessView w{"auditor-1", witness.pub, sign(witness, HeadPayload(exp.Header.Head)),
                      *parseRFC3339("2024-05-02T08:00:00Z"), "Audit Co"};
  const std::string data = writeExport(exp) + cosignedAnchorLine(exp.Header.Head, w).text + "\n";
  veskverify::TrustInputs trust;
  trust.WitnessKeys.emplace();
  (*trust.WitnessKeys)["auditor-1"] = witness.pub;
  auto result = veskverify::VerifyExportBytes(data, trust);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->OK) << ::testing::PrintToString(result->Errors);
  EXPECT_EQ(result->AnchorCount, 2);
  EXPECT_EQ(result->AnchorsVerified, 2);
  EXPECT_EQ(result->IndependentWitnesses, 1);

  // Under another key for the id it is verified and does not count.
  (*trust.WitnessKeys)["auditor-1"] = keyFromSeed(0x78).pub;
  auto other = veskverify::VerifyExportBytes(data, trust);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->OK);
  EXPECT_EQ(other->WitnessesVerified, 1);
  EXPECT_EQ(other->IndependentWitnesses, 0);
}

TEST(CosignedAnchor, ALineThereIsTheSameCountersignatureOnlyWhenNothingButItsTimeDiffers) {
  const CosignedLine line = cosignedAnchorLine(fixedHead(), fixedWitness());
  WitnessView later = fixedWitness();
  later.SignedAt = *parseRFC3339("2025-01-02T03:04:05.123456789+01:00");
  WitnessView otherHolder = fixedWitness();
  otherHolder.KeyHolder = "someone else";
  WitnessView otherSignature = fixedWitness();
  otherSignature.Signature[0] ^= 1;
  TreeHead otherHead = fixedHead();
  otherHead.Index = 6;
  const std::string mine = line.text;
  const std::string before = mine.substr(0, line.timeAt);
  const std::string after = mine.substr(line.timeEnd);
  struct Case {
    std::string text;
    bool same;
  } cases[] = {
      {mine + "\n", true},
      {cosignedAnchorLine(fixedHead(), later).text + "\n", true},
      {mine, false},
      {mine + "\n\n", false},
      {mine + "\r\n", false},
      {cosignedAnchorLine(fixedHead(), otherHolder).text + "\n", false},
      {cosignedAnchorLine(fixedHead(), otherSignature).text + "\n", false},
      {cosignedAnchorLine(otherHead, fixedWitness()).text + "\n", false},
      {before + "\"yesterday\"" + after + "\n", false},
      {before + "\"2024-05-02T08:00:00Z\",\"x\":\"2024-05-02T08:00:00Z\"" + after + "\n", false},
      {before + "null" + after + "\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sameCountersignature(c.text, line), c.same) << c.text;
}

}  // namespace
}  // namespace vesk::testing
