// Anchor lines checked against the export, through the real executable.
#include "attestation/anchor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "hash/digest.h"
#include "hash/merkle.h"
#include "model/head.h"
#include "support/export_run.h"
#include "support/export_writer.h"
#include "support/merkle_reference.h"

namespace vesk {
namespace {

using testing::kEmbeddedKeyWarning;
using testing::kNoopWarning;
using testing::kZeroWitnessesWarning;
using testing::logKey;
using testing::resign;

std::string upper(std::string s) {
  // The cast is needed because toupper is undefined for negative values, which a plain char can
  // hold.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The leaves of the first n entries, as input for the root of a prefix. There is no bounds check,
// so n must not exceed the number of entries.
std::vector<std::string> leavesOf(const ExportFile& e, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(e.Entries[i].Leaf);
  return out;
}

// A trusted witness over the anchor's head: counted only when the anchor gets through.
const testing::KeyPair& witnessKey() {
  static const testing::KeyPair k = testing::keyFromSeed(0x33);
  return k;
}

// Replaces the anchor's witnesses with one that signs the head as it stands now. Call it after the
// last change to the head, or the countersignature will be over an older payload.
void addWitness(AnchorView& a) {
  WitnessView w;
  w.WitnessID = "w1";
  w.PublicKey = witnessKey().pub;
  w.Signature = testing::sign(witnessKey(), HeadPayload(a.Head));
  a.Witnesses = {w};
}

// Each case spoils one step of the anchor check and expects that step's message and no later one.
// The witness added to each anchor is valid and trusted, so counts of 0 show that the check
// stopped before the witnesses.
TEST(Anchors, StepFailuresStopTheAnchor) {
  const std::string logID = hash::DeriveLogID("tenant-acme");
  struct Case {
    std::string name;
    std::function<void(ExportFile&, AnchorView&)> mutate;
    // The expected messages are built after the mutation, because some of them quote the changed
    // values.
    std::function<std::vector<std::string>(const ExportFile&, const AnchorView&)> errors;
    int timestampsChecked;
  } cases[] = {
      {"no head", [](ExportFile&, AnchorView& a) { a.Head = TreeHead{}; },
       [](const ExportFile&, const AnchorView&) {
         // An empty head gives two messages: one for the missing algorithm and one for the
         // signature of 0 bytes.
         return std::vector<std::string>{
             "v3 anchor 0 requires an algorithm inside its signed head",
             "anchor 0: verifier: signature does not verify under the supplied public key: "
             "signature is 0 bytes, want 64"};
       },
       0},
      {"signed by another key",
       [](ExportFile&, AnchorView& a) { resign(a.Head, testing::keyFromSeed(9)); },
       [](const ExportFile&, const AnchorView&) {
         return std::vector<std::string>{
             "anchor 0: verifier: signature does not verify under the supplied public key"};
       },
       0},
      {"anchor-level algorithm refused", [](ExportFile&, AnchorView& a) { a.Algorithm = "ecdsa"; },
       [](const ExportFile&, const AnchorView&) {
         // The head and its signature are untouched here. An algorithm stated on the anchor itself
         // is enough to refuse it.
         return std::vector<std::string>{
             "anchor 0: verifier: signature does not verify under the supplied public key: head "
             "algorithm \"ecdsa\" is not ed25519"};
       },
       0},
      {"empty log_id",
       [](ExportFile&, AnchorView& a) {
         a.Head.LogID = "";
         // Signing again lets the changed head pass the signature check. Without it the case would
         // stop there and never reach the log id. The later cases that edit a head sign it again
         // for the same reason.
         resign(a.Head);
       },
       [](const ExportFile&, const AnchorView&) {
         return std::vector<std::string>{
             "anchor 0: verifier: tree head predates log ids (empty log_id): a head with no log "
             "id cannot be verified as belonging to this log"};
       },
       0},
      {"log_id in upper case",
       [](ExportFile&, AnchorView& a) {
         // Ids are compared as exact text, so the same id in upper case belongs to another log.
         a.Head.LogID = upper(a.Head.LogID);
         resign(a.Head);
       },
       [logID](const ExportFile&, const AnchorView& a) {
         return std::vector<std::string>{
             "anchor 0: verifier: tree head log_id does not match the export's tenant: head "
             "names \"" +
             a.Head.LogID + "\", this export's tenant derives \"" + logID + "\""};
       },
       0},
      {"tree_size 0",
       [](ExportFile& e, AnchorView& a) { a.Head = testing::signedHead(e.Entries, 0, logKey()); },
       [](const ExportFile&, const AnchorView&) {
         return std::vector<std::string>{
             "anchor 0: tree_size 0 commits to no entries and is never evidence; its witnesses "
             "are not counted"};
       },
       0},
      {"tree_size beyond the entries",
       [](ExportFile&, AnchorView& a) {
         // One more than the 3 entries of the export, so there is no prefix whose root could be
         // computed.
         a.Head.TreeSize = 4;
         resign(a.Head);
       },
       [](const ExportFile&, const AnchorView&) {
         return std::vector<std::string>{"anchor 0: covers 4 entries, log has 3"};
       },
       0},
      {"root of another prefix",
       [](ExportFile& e, AnchorView& a) {
         // The head states 2 entries but gets the root of all 3. Both values occur in this export,
         // and only their combination is wrong.
         a.Head = testing::signedHead(e.Entries, 2, logKey());
         a.Head.RootHash = e.Header.Head.RootHash;
         resign(a.Head);
       },
       [](const ExportFile& e, const AnchorView&) {
         return std::vector<std::string>{"anchor 0: root " + e.Header.Head.RootHash +
                                         " is not the root of the first 2 entries (" +
                                         hash::MerkleRoot(leavesOf(e, 2)) + ")"};
       },
       0},
      {"root in upper case",
       [](ExportFile&, AnchorView& a) {
         // The root has the same hex value but other letters, and it is compared as text. The
         // message therefore shows two roots that differ in case alone.
         a.Head.RootHash = upper(a.Head.RootHash);
         resign(a.Head);
       },
       [](const ExportFile& e, const AnchorView&) {
         return std::vector<std::string>{"anchor 0: root " + upper(e.Header.Head.RootHash) +
                                         " is not the root of the first 3 entries (" +
                                         e.Header.Head.RootHash + ")"};
       },
       0},
      {"timestamp digest in upper case",
       [](ExportFile&, AnchorView& a) { a.Timestamp->Digest = upper(a.Timestamp->Digest); },
       [](const ExportFile&, const AnchorView& a) {
         // The digest lies outside the signed head, so nothing needs signing again. Signature, log
         // id, size and root have passed by then, which is why this is the one case that counts a
         // timestamp as checked.
         return std::vector<std::string>{"anchor 0: timestamp digest " + a.Timestamp->Digest +
                                         " does not cover this head"};
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExportFile exp = testing::makeExport(testing::sampleEntries(3));
    // A reference into the export, so the mutation and the added witness end up in what is written
    // out.
    AnchorView& a = exp.Anchors[0];
    c.mutate(exp, a);
    // This comes after the mutation so that the witness signs the changed head. A stale
    // countersignature could be the reason for the zero count and would hide whether the anchor
    // was stopped.
    addWitness(a);
    auto o = testing::runExport(
        exp, {{"trust.json", "{\"w1\":\"" + hexEncode(witnessKey().pub) + "\"}"}},
        {"--witness-trust", "trust.json"});
    EXPECT_EQ(o.errors, c.errors(exp, a));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.member("anchors_ok"), "false");
    EXPECT_EQ(o.member("anchors_verified"), "0");
    EXPECT_EQ(o.member("timestamps_checked"), std::to_string(c.timestampsChecked));
    EXPECT_EQ(o.member("witnesses_verified"), "0");
    EXPECT_EQ(o.member("independent_witnesses"), "0");
  }
}

// Anchors over every prefix verify against the root of their own prefix; a failing anchor does
// not stop the ones after it, and each message carries its anchor's position.
TEST(Anchors, EveryPrefixAndFailuresInFileOrder) {
  ExportFile exp = testing::makeExport(testing::sampleEntries(5));
  // A copy of the anchor over the full log serves as a template, since the list it comes from is
  // cleared next.
  AnchorView final = exp.Anchors[0];
  exp.Anchors.clear();
  for (size_t k = 1; k <= 5; ++k) {
    AnchorView a = final;
    a.Head = testing::signedHead(exp.Entries, k, logKey());
    // The template's timestamp covers the head over all 5 entries and would not match the head of
    // a shorter prefix.
    a.Timestamp.reset();
    exp.Anchors.push_back(a);
  }
  AnchorView bad1 = exp.Anchors[1];
  // The anchor at position 1 now claims 9 entries where the log has 5.
  bad1.Head.TreeSize = 9;
  resign(bad1.Head);
  AnchorView bad3 = exp.Anchors[3];
  // The anchor at position 3 covers 4 entries but gets the root of the first 3, taken from
  // position 2. It is a true root of this log, yet of the wrong prefix.
  bad3.Head.RootHash = exp.Anchors[2].Head.RootHash;
  resign(bad3.Head);
  exp.Anchors[1] = bad1;
  exp.Anchors[3] = bad3;

  auto o = testing::runExport(exp);
  EXPECT_EQ(o.errors, (std::vector<std::string>{"anchor 1: covers 9 entries, log has 5",
                                                "anchor 3: root " + exp.Anchors[2].Head.RootHash +
                                                    " is not the root of the first 4 entries (" +
                                                    hash::MerkleRoot(leavesOf(exp, 4)) + ")"}));
  // Of the 5 anchors those at positions 1 and 3 fail, so 5 - 2 = 3 verify, including the last one,
  // which comes after both failures.
  EXPECT_EQ(o.member("anchors_verified"), "3");
  EXPECT_EQ(o.member("anchor_count"), "5");
}

TEST(Anchors, PrefixAnchorVerifiesWithoutCoveringTheFinalHead) {
  ExportFile exp = testing::makeExport(testing::sampleEntries(3));
  AnchorView& a = exp.Anchors[0];
  a.Head = testing::signedHead(exp.Entries, 2, logKey());
  // The digest must be made again from the new head, or the anchor fails with a timestamp that
  // does not cover it. The witness is added last because it signs the same payload.
  a.Timestamp->Digest = hash::SHA256Hex(HeadPayload(a.Head));
  addWitness(a);
  auto o =
      testing::runExport(exp, {{"trust.json", "{\"w1\":\"" + hexEncode(witnessKey().pub) + "\"}"}},
                         {"--witness-trust", "trust.json"});
  EXPECT_TRUE(o.errors.empty());
  EXPECT_EQ(o.member("anchors_verified"), "1");
  // The countersignature is valid and its key is trusted, so it counts as verified. It does not
  // count as independent because the head covers 2 of the 3 entries and not the final state.
  EXPECT_EQ(o.member("witnesses_verified"), "1");
  EXPECT_EQ(o.member("independent_witnesses"), "0");
  EXPECT_EQ(o.warnings,
            (std::vector<std::string>{
                kEmbeddedKeyWarning, kNoopWarning,
                "1 witness countersignature(s) cover an earlier prefix of the log rather than "
                "the final published head; they verify, but only a countersignature over the "
                "final head is independent evidence for this export",
                "1 witness countersignature(s) verify but none matches a trusted independent "
                "witness key supplied out of band"}));
}

TEST(Anchors, NoAnchorLinesLeaveAnchorsOK) {
  ExportFile exp = testing::makeExport(testing::sampleEntries(2), /*withAnchor=*/false);
  auto o = testing::runExport(exp);
  // With no anchors none can fail, so anchors_ok is true while the number verified is 0. The flag
  // alone is no sign that an anchor exists.
  EXPECT_EQ(o.member("anchors_ok"), "true");
  EXPECT_EQ(o.member("anchors_verified"), "0");
  EXPECT_EQ(o.status, 0);
}

TEST(Anchors, HeadCoversFinalComparesLogIndexSizeAndRoot) {
  ExportFile exp = testing::makeExport(testing::sampleEntries(3));
  const TreeHead final = exp.Header.Head;
  struct Case {
    std::string name;
    std::function<void(TreeHead&)> change;
    // Signing time, signature, algorithm and pre_anchor may differ and the head still covers the
    // final one. A change to log id, index, size or root, even in letter case, means it does not.
    bool covers;
  } cases[] = {
      {"identical", [](TreeHead&) {}, true},
      {"another signed_at", [](TreeHead& h) { h.SignedAt = *parseRFC3339("2025-01-01T00:00:00Z"); },
       true},
      {"another signature", [](TreeHead& h) { h.Signature.assign(64, 1); }, true},
      {"another algorithm", [](TreeHead& h) { h.Algorithm = ""; }, true},
      {"pre_anchor set", [](TreeHead& h) { h.PreAnchor = true; }, true},
      {"another log_id", [](TreeHead& h) { h.LogID = upper(h.LogID); }, false},
      {"another index", [](TreeHead& h) { h.Index = 4; }, false},
      {"another tree_size", [](TreeHead& h) { h.TreeSize = 2; }, false},
      {"root in upper case", [](TreeHead& h) { h.RootHash = upper(h.RootHash); }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy of the final head, so changes do not add up from case to
    // case.
    TreeHead h = final;
    c.change(h);
    EXPECT_EQ(headCoversFinal(h, final), c.covers) << c.name;
  }
}

}  // namespace
}  // namespace vesk
