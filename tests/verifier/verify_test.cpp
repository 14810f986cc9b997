// Export verification through the real executable, with really signed exports.
#include <gtest/gtest.h>

#include <functional>

#include "hash/digest.h"
#include "hash/merkle.h"
#include "json/value.h"
#include "model/head.h"
#include "support/export_run.h"
#include "support/export_writer.h"
#include "support/merkle_reference.h"

namespace vesk {
namespace {

using testing::logKey;
using testing::makeExport;
using testing::resign;
using testing::sampleEntries;

// Runs the executable on the export, with the log key as the --pubkey file when one is given.
testing::ExportOutcome verify(const ExportFile& exp, std::vector<std::string> extra = {},
                              const std::string& pubKeyFile = "") {
  // A non-empty key text becomes the contents of log.pub, and the flag naming that file is added
  // with it. Empty text adds neither, so the run has only the key inside the export to work from.
  std::map<std::string, std::string> files;
  if (!pubKeyFile.empty()) {
    files["log.pub"] = pubKeyFile;
    // The list was taken by value, so the insertion leaves the caller's flags unchanged. The file
    // name must stay the same as the map key above.
    extra.insert(extra.begin(), {"--pubkey", "log.pub"});
  }
  return testing::runExport(exp, files, extra);
}

const std::string& kEmbeddedWarning = testing::kEmbeddedKeyWarning;
const std::string& kZeroWitnesses = testing::kZeroWitnessesWarning;
// Warnings are compared as whole ordered lists, so this text has to match the executable's output
// character for character, and its place in each list matters too.
const std::string kPreAnchorWarning =
    "pre_anchor: the export declares it was written before the first anchor interval; the head "
    "is signed but never externally timestamped or witnessed";

// The baseline for the tables below: an untouched export with no anchor passes with status 0,
// although it raises three warnings. Warnings alone do not change the verdict.
TEST(Verify, PreAnchorExportIsConsistent) {
  ExportFile exp = makeExport(sampleEntries(3), /*withAnchor=*/false);
  auto o = verify(exp);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.verdict, "CONSISTENT");
  EXPECT_TRUE(o.errors.empty());
  EXPECT_EQ(o.warnings,
            (std::vector<std::string>{kEmbeddedWarning, kZeroWitnesses, kPreAnchorWarning}));
  // No --pubkey was passed, so the key is taken from the export itself. That is also why the
  // embedded-key warning comes first in the list above.
  EXPECT_EQ(o.result.find("key_source")->text, "embedded");
  EXPECT_EQ(o.result.find("public_key_hex")->text, hexEncode(logKey().pub));
  EXPECT_TRUE(o.result.find("chain_ok")->boolean);
  EXPECT_TRUE(o.result.find("root_ok")->boolean);
  EXPECT_TRUE(o.result.find("signature_ok")->boolean);
}

// One row per distinct outcome of the key and header checks.
TEST(Verify, KeysAndHeaderFindings) {
  // Both keys are well formed. The second comes from another seed, so the mismatch row fails
  // because the keys differ and not because one cannot be parsed.
  const std::string pub = hexEncode(logKey().pub);
  const std::string other = hexEncode(testing::keyFromSeed(7).pub);
  struct Case {
    std::string name;
    // Runs on an export that is already signed. A row that edits a field of the head has to call
    // resign afterwards, or a signature error would join the expected one. Rows that edit only the
    // surrounding header need not, because the head signature does not cover it.
    std::function<void(ExportFile&)> mutate;
    std::string pubKeyFile;
    std::string keySource;
    std::vector<std::string> errors;
  } cases[] = {
      {"supplied key equal to the embedded one", [](ExportFile&) {}, pub, "supplied", {}},
      {"supplied key, none embedded",
       [](ExportFile& e) { e.Header.PublicKey = ""; },
       "ed25519:" + pub + "\n",
       "supplied",
       {}},
      {"key mismatch",
       [](ExportFile&) {},
       other,
       "supplied",
       {"verifier: supplied public key does not match the key in the export: export was signed "
        "by " +
            pub + ", verifier was given " + other,
        "verifier: signature does not verify under the supplied public key"}},
      {"malformed embedded key",
       [](ExportFile& e) { e.Header.PublicKey = "xyz"; },
       pub,
       "",
       {"verifier: malformed export: embedded public key: verifier: not a 32-byte hex or base64 "
        "Ed25519 public key"}},
      {"no key",
       [](ExportFile& e) { e.Header.PublicKey = ""; },
       "",
       "",
       {"verifier: no public key supplied"}},
      {"v2 export without head algorithms",
       [](ExportFile& e) {
         // The schema lies outside the signed head and the algorithm inside it, so only the second
         // edit makes resign necessary. An empty algorithm is accepted under this schema.
         e.Header.Schema = "vesk.export/v2";
         e.Header.Head.Algorithm = "";
         resign(e.Header.Head);
       },
       pub,
       "supplied",
       {}},
      {"v3 head without algorithm",
       [](ExportFile& e) {
         // The same head edit as in the row above, but with the schema left as makeExport set it.
         // The different result therefore comes from the schema rule alone.
         e.Header.Head.Algorithm = "";
         resign(e.Header.Head);
       },
       pub,
       "supplied",
       {"v3 export requires an algorithm inside the signed head"}},
      {"v3 head naming rsa",
       [](ExportFile& e) {
         // Signing again after the edit keeps the algorithm name as the one thing wrong, so a
         // single line is expected even though its text wraps the signature message.
         e.Header.Head.Algorithm = "rsa";
         resign(e.Header.Head);
       },
       pub,
       "supplied",
       {"v3 export names an unchecked head algorithm: verifier: signature does not verify under "
        "the supplied public key: head algorithm \"rsa\" is not ed25519"}},
      {"declared entry count",
       [](ExportFile& e) { e.Header.EntryCount = 4; },
       pub,
       "supplied",
       {"header declares 4 entries, file contains 3"}},
      {"head without log id",
       [](ExportFile& e) {
         e.Header.Head.LogID = "";
         resign(e.Header.Head);
       },
       pub,
       "supplied",
       {"published head: verifier: tree head predates log ids (empty log_id): a head with no log "
        "id cannot be verified as belonging to this log"}},
      {"relabelled tenant",
       [](ExportFile& e) { e.Header.TenantID = "tenant-other"; },
       pub,
       "supplied",
       {"header names tenant \"tenant-other\" and entry 0 (sequence 1) belongs to tenant "
        "\"tenant-acme\"; the header is not covered by the head signature, so the disagreement "
        "is treated as a relabelled export",
        "published head: verifier: tree head log_id does not match the export's tenant: head "
        "names \"vesk/log-id/1/59f4e646be8fe17108dc635dabc1ddcbf8ffbe75589001db7c87aa9ff4675f78\", "
        "this export's tenant derives "
        "\"vesk/log-id/1/1cded3a16c3a3dbcd28cc649956f7dfc77b26522a456992c5627495242eb03e2\""}},
  };
  for (const auto& c : cases) {
    // Each row builds its own export, so an edit made for one case cannot reach the next.
    ExportFile exp = makeExport(sampleEntries(3), /*withAnchor=*/false);
    c.mutate(exp);
    // For the "no key" row the file text is empty and the embedded key has been cleared, which
    // leaves no key from either source. That row and the malformed-key row expect an empty
    // key_source.
    auto o = verify(exp, {}, c.pubKeyFile);
    EXPECT_EQ(o.errors, c.errors) << c.name;
    EXPECT_EQ(o.status, c.errors.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(o.result.find("key_source")->text, c.keySource) << c.name;
  }
}

// Tamperings of the entries, with the exact error lines in their order.
TEST(Verify, ChainTamperingsAreReportedInOrder) {
  // Built once and never edited. The cases work on copies, while the expected lines quote the
  // original digests from here through the reference below.
  ExportFile base = makeExport(sampleEntries(4), /*withAnchor=*/false);
  const auto& en = base.Entries;
  struct Case {
    std::string name;
    std::function<void(ExportFile&)> mutate;
    // A function and not a fixed list, because some expected lines contain digests that must be
    // computed from the edited export.
    std::function<std::vector<std::string>(const ExportFile&)> errors;
  } cases[] = {
      {"one field changed", [](ExportFile& e) { e.Entries[1].Capability = "files.write"; },
       [&](const ExportFile& e) {
         // Entry 1's link and leaf differ; later links differ, their leaves still match.
         std::vector<EntryView> fixed = e.Entries;
         // Relinking a copy of the edited entries gives the digests the verifier should recompute,
         // while en still holds the stated ones.
         testing::linkEntries(fixed);
         std::vector<std::string> out = {
             "verifier: hash chain does not verify: entry 1 (sequence 2): chain hash is " +
                 en[1].ChainHash + ", recomputed " + fixed[1].ChainHash,
             "entry 1 (sequence 2): leaf is " + en[1].Leaf + ", recomputed " + fixed[1].Leaf,
             "entry 2 (sequence 3): chain hash is " + en[2].ChainHash + ", recomputed " +
                 fixed[2].ChainHash,
             "entry 3 (sequence 4): chain hash is " + en[3].ChainHash + ", recomputed " +
                 fixed[3].ChainHash};
         // The head was not touched, so its signature still holds. Only the root computed from the
         // new leaves disagrees with it, which adds one last line after the chain findings.
         std::vector<std::string> leaves;
         for (const auto& f : fixed) leaves.push_back(f.Leaf);
         out.push_back("verifier: merkle root does not match the signed tree head: head root is " +
                       e.Header.Head.RootHash + ", recomputed " + hash::MerkleRoot(leaves));
         return out;
       }},
      {"only a stated chain hash changed",
       [](ExportFile& e) { e.Entries[2].ChainHash = std::string(64, 'a'); },
       [&](const ExportFile&) {
         // Entry 3 is not reported: recomputation carries on from the recomputed hash of entry 2,
         // not from the stated one. The leaves and the root are unaffected as well.
         return std::vector<std::string>{
             "verifier: hash chain does not verify: entry 2 (sequence 3): chain hash is " +
             std::string(64, 'a') + ", recomputed " + en[2].ChainHash};
       }},
      {"missing digests",
       [](ExportFile& e) {
         e.Entries[0].ChainHash.clear();
         e.Entries[0].Leaf.clear();
       },
       [](const ExportFile&) {
         return std::vector<std::string>{
             "verifier: hash chain does not verify: entry 0 (sequence 1): missing chain_hash",
             "entry 0 (sequence 1): missing leaf"};
       }},
      {"tree size mismatch",
       [](ExportFile& e) {
         // Four entries against a signed size of 3. Signing again leaves the count as the only
         // disagreement.
         e.Header.Head.TreeSize = 3;
         resign(e.Header.Head);
       },
       [](const ExportFile&) {
         return std::vector<std::string>{
             "verifier: merkle root does not match the signed tree head: head tree_size is 3, "
             "export has 4 entries"};
       }},
      {"index mismatch",
       [](ExportFile& e) {
         // Sample sequences start at 1, so four entries end at sequence 4, which is what the head
         // index is compared with.
         e.Header.Head.Index = 9;
         resign(e.Header.Head);
       },
       [](const ExportFile&) {
         return std::vector<std::string>{
             "verifier: merkle root does not match the signed tree head: head index is 9, last "
             "entry sequence is 4"};
       }},
      {"root changed after signing",
       [](ExportFile& e) { e.Header.Head.RootHash = std::string(64, 'b'); },
       [&](const ExportFile&) {
         return std::vector<std::string>{
             "verifier: merkle root does not match the signed tree head: head root is " +
                 std::string(64, 'b') + ", recomputed " + base.Header.Head.RootHash,
             "verifier: signature does not verify under the supplied public key"};
       }},
  };
  for (const auto& c : cases) {
    ExportFile exp = base;
    c.mutate(exp);
    auto o = verify(exp);
    // The expected lines are built after the edit and from the same edited export that was
    // verified.
    EXPECT_EQ(o.errors, c.errors(exp)) << c.name;
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.verdict, "FAIL") << c.name;
  }
}

// The sequence is changed before makeExport runs, so the digests are built over the repeated
// number and the ordering rule has to catch it: entry 2 carries 2 after a 2, and a sequence must
// be greater than the one before.
TEST(Verify, SequencesOutOfOrderAreFoundAfterLinking) {
  auto entries = sampleEntries(3);
  entries[2].Sequence = 2;  // 1, 2, 2
  ExportFile exp = makeExport(entries, /*withAnchor=*/false);
  auto o = verify(exp);
  // Stops the test here if the list is empty, since the next check reads its first element. Only
  // that first line is pinned.
  ASSERT_FALSE(o.errors.empty());
  EXPECT_EQ(o.errors[0],
            "verifier: hash chain does not verify: entry 2: sequence 2 does not follow 2");
  EXPECT_FALSE(o.result.find("chain_ok")->boolean);
  // The range is still reported when the chain fails, taken from the first and last entries.
  EXPECT_EQ(o.result.find("first_sequence")->text, "1");
  EXPECT_EQ(o.result.find("last_sequence")->text, "2");
}

// An export with no entries is an error in its own right, and the root check adds a second line
// because it has nothing to compute from. The recomputed_root field is still present, but empty.
TEST(Verify, NoEntries) {
  ExportFile exp = makeExport({}, /*withAnchor=*/false);
  auto o = verify(exp);
  EXPECT_EQ(o.errors, (std::vector<std::string>{
                          "verifier: no entries to verify",
                          "verifier: merkle root does not match the signed tree head: no entries "
                          "to recompute the head root from"}));
  EXPECT_EQ(o.result.find("recomputed_root")->text, "");
}

TEST(Verify, PreAnchorPolicyAndRequireIndependent) {
  const std::string noAnchors =
      "the export contains no anchors, timestamps or witnesses; vesk.export supports them, so an "
      "anchorless file is incomplete unless it declares pre_anchor=true";
  const std::string notCovered =
      "export declares pre_anchor, which the head signature does not cover; pass "
      "--allow-pre-anchor to accept an unanchored export";
  const std::string requested =
      "independent verification was requested and this export has zero independent witnesses "
      "and zero independent timestamps; an unkeyed head commitment is not an external witness";
  struct Case {
    std::string name;
    // The two declarations are set separately because only the one in the head is signed. A
    // header-only claim needs --allow-pre-anchor, and a head-only claim is treated as undeclared,
    // so it also gets the missing-anchors error.
    bool header, head;
    std::vector<std::string> flags;
    std::vector<std::string> errors;
    // With --require-independent the zero-witnesses text moves from this list to the errors, ahead
    // of the request message, and does not appear in both.
    std::vector<std::string> warnings;
  } cases[] = {
      {"both declare", true, true, {}, {}, {kEmbeddedWarning, kZeroWitnesses, kPreAnchorWarning}},
      {"neither declares", false, false, {}, {noAnchors}, {kEmbeddedWarning, kZeroWitnesses}},
      {"header only", true, false, {}, {notCovered}, {kEmbeddedWarning, kZeroWitnesses}},
      {"header only, allowed",
       true,
       false,
       {"--allow-pre-anchor"},
       {},
       {kEmbeddedWarning, kZeroWitnesses, kPreAnchorWarning}},
      {"head only",
       false,
       true,
       {},
       {"signed head declares pre_anchor but the export header does not", noAnchors},
       {kEmbeddedWarning, kZeroWitnesses}},
      {"both declare, independence required",
       true,
       true,
       {"--require-independent"},
       {kZeroWitnesses, requested},
       {kEmbeddedWarning, kPreAnchorWarning}},
  };
  for (const auto& c : cases) {
    ExportFile exp = makeExport(sampleEntries(2), /*withAnchor=*/false);
    exp.Header.PreAnchor = c.header;
    exp.Header.Head.PreAnchor = c.head;
    // Must follow the assignment to the head flag, which the signature covers. Otherwise rows that
    // change the flag would also report a bad signature.
    resign(exp.Header.Head);
    auto o = verify(exp, c.flags);
    EXPECT_EQ(o.errors, c.errors) << c.name;
    EXPECT_EQ(o.warnings, c.warnings) << c.name;
    EXPECT_EQ(o.verdict, c.errors.empty() ? "CONSISTENT" : "FAIL") << c.name;
  }
}

// Thirty wrong leaves with intact chain hashes give at least one finding per entry, which is more
// than the limit of 25.
TEST(Verify, ErrorCapKeepsTwentyFiveAndOneTruncationLine) {
  ExportFile exp = makeExport(sampleEntries(30), /*withAnchor=*/false);
  for (auto& e : exp.Entries) e.Leaf = std::string(64, 'c');
  auto o = verify(exp);
  // 25 findings plus the truncation line make 26. The check is fatal because indexes 24 and 25 are
  // read below.
  ASSERT_EQ(o.errors.size(), 26u);
  EXPECT_EQ(
      o.errors[0].rfind("verifier: hash chain does not verify: entry 0 (sequence 1): leaf is", 0),
      0u);
  // The last finding kept is for index 24, which has sequence 25. Searching backwards from
  // position 0 can match only at the start, so this tests the prefix and ignores the digests after
  // it.
  EXPECT_EQ(o.errors[24].rfind("entry 24 (sequence 25): leaf is", 0), 0u);
  EXPECT_EQ(o.errors[25], "... further errors truncated");
}

}  // namespace
}  // namespace vesk
