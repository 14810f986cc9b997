// Witness countersignatures and their independence, through the real executable with really
// signed exports and a witness trust file.
#include "attestation/witness.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "model/head.h"
#include "support/export_run.h"
#include "support/export_writer.h"

namespace vesk {
namespace {

using testing::kEmbeddedKeyWarning;
using testing::keyFromSeed;
using testing::KeyPair;
using testing::kNoopWarning;
using testing::kZeroWitnessesWarning;
using testing::logKey;

const KeyPair& w1Key() {
  static const KeyPair k = keyFromSeed(0x11);
  return k;
}
const KeyPair& w2Key() {
  static const KeyPair k = keyFromSeed(0x22);
  return k;
}

// A countersignature by key over the anchor head's signed payload.
WitnessView witness(const std::string& id, const KeyPair& key, const TreeHead& head) {
  WitnessView w;
  w.WitnessID = id;
  w.PublicKey = key.pub;
  w.Signature = testing::sign(key, HeadPayload(head));
  w.SignedAt = head.SignedAt;
  return w;
}

// An anchor over head without timestamp.
AnchorView anchorOver(const TreeHead& head) {
  AnchorView a;
  a.Head = head;
  a.KeyID = "log-key-1";
  a.Algorithm = "ed25519";
  return a;
}

std::string trustFile(const std::map<std::string, Bytes>& keys) {
  std::string out = "{";
  for (const auto& [id, key] : keys) {
    if (out.size() > 1) out += ",";
    out += "\"" + id + "\":\"" + hexEncode(key) + "\"";
  }
  return out + "}";
}

std::string notTrusted(int n) {
  return std::to_string(n) +
         " witness countersignature(s) verify but none matches a trusted independent witness key "
         "supplied out of band";
}
std::string earlierPrefix(int n) {
  return std::to_string(n) +
         " witness countersignature(s) cover an earlier prefix of the log rather than the final "
         "published head; they verify, but only a countersignature over the final head is "
         "independent evidence for this export";
}

TEST(Witnesses, CountersignaturesAndIndependence) {
  // Every row starts from a three-entry export whose one anchor (over the published head, with a
  // noop timestamp) gets the witnesses the row adds.
  struct Case {
    std::string name;
    std::function<void(ExportFile&)> setup;
    std::optional<std::map<std::string, Bytes>> trust;
    std::vector<std::string> errors;
    int verified, independent;
    std::vector<std::string> warnings;
  };
  auto add = [](std::vector<WitnessView> (*make)(const TreeHead&)) {
    return [make](ExportFile& e) {
      for (auto& w : make(e.Anchors[0].Head)) e.Anchors[0].Witnesses.push_back(w);
    };
  };
  const Bytes w1 = w1Key().pub, w2 = w2Key().pub;
  const std::string badKey = "anchor 0 witness 0 (w1): no verifiable public key in the export";
  const std::string badSig = "anchor 0 witness 0 (w1): countersignature does not verify";
  const Case cases[] = {
      {"no trust file",
       add([](const TreeHead& h) { return std::vector{witness("w1", w1Key(), h)}; }),
       std::nullopt,
       {},
       1,
       0,
       {kEmbeddedKeyWarning, kNoopWarning, notTrusted(1)}},
      {"trusted",
       add([](const TreeHead& h) { return std::vector{witness("w1", w1Key(), h)}; }),
       std::map<std::string, Bytes>{{"w1", w1}},
       {},
       1,
       1,
       {kEmbeddedKeyWarning, kNoopWarning}},
      {"trust file names another key",
       add([](const TreeHead& h) { return std::vector{witness("w1", w1Key(), h)}; }),
       std::map<std::string, Bytes>{{"w1", w2}},
       {},
       1,
       0,
       {kEmbeddedKeyWarning, kNoopWarning, notTrusted(1)}},
      {"identifier differs in letter case",
       add([](const TreeHead& h) { return std::vector{witness("w1", w1Key(), h)}; }),
       std::map<std::string, Bytes>{{"W1", w1}},
       {},
       1,
       0,
       {kEmbeddedKeyWarning, kNoopWarning, notTrusted(1)}},
      {"trusted key is the log's own key",
       add([](const TreeHead& h) { return std::vector{witness("w-log", logKey(), h)}; }),
       std::map<std::string, Bytes>{{"w-log", logKey().pub}},
       {},
       1,
       0,
       {kEmbeddedKeyWarning, kNoopWarning, notTrusted(1)}},
      {"same witness in two anchors",
       [](ExportFile& e) {
         e.Anchors.push_back(e.Anchors[0]);
         for (auto& a : e.Anchors) a.Witnesses.push_back(witness("w1", w1Key(), a.Head));
       },
       std::map<std::string, Bytes>{{"w1", w1}},
       {},
       2,
       1,
       {kEmbeddedKeyWarning, kNoopWarning}},
      {"same witness twice in one anchor",
       add([](const TreeHead& h) {
         return std::vector{witness("w1", w1Key(), h), witness("w1", w1Key(), h)};
       }),
       std::map<std::string, Bytes>{{"w1", w1}},
       {},
       2,
       1,
       {kEmbeddedKeyWarning, kNoopWarning}},
      {"two identifiers with one key",
       add([](const TreeHead& h) {
         return std::vector{witness("w1", w1Key(), h), witness("w1-alias", w1Key(), h)};
       }),
       std::map<std::string, Bytes>{{"w1", w1}, {"w1-alias", w1}},
       {},
       2,
       1,
       {kEmbeddedKeyWarning, kNoopWarning}},
      {"two trusted witnesses",
       add([](const TreeHead& h) {
         return std::vector{witness("w1", w1Key(), h), witness("w2", w2Key(), h)};
       }),
       std::map<std::string, Bytes>{{"w1", w1}, {"w2", w2}},
       {},
       2,
       2,
       {kEmbeddedKeyWarning, kNoopWarning}},
      {"earlier prefix",
       [](ExportFile& e) {
         TreeHead prefix = testing::signedHead(e.Entries, 2, logKey());
         AnchorView a = anchorOver(prefix);
         a.Witnesses.push_back(witness("w1", w1Key(), prefix));
         e.Anchors = {a};
       },
       std::map<std::string, Bytes>{{"w1", w1}},
       {},
       1,
       0,
       {kEmbeddedKeyWarning, earlierPrefix(1), notTrusted(1)}},
      {"31-byte key",
       add([](const TreeHead& h) {
         WitnessView w = witness("w1", w1Key(), h);
         w.PublicKey.pop_back();
         return std::vector{w};
       }),
       std::map<std::string, Bytes>{{"w1", w1}},
       {badKey},
       0,
       0,
       {kEmbeddedKeyWarning, kNoopWarning, kZeroWitnessesWarning}},
      {"identifier holding a NUL, without a key",
       add([](const TreeHead& h) {
         WitnessView w = witness(std::string("wit\0ness", 8), w1Key(), h);
         w.PublicKey.clear();
         return std::vector{w};
       }),
       std::nullopt,
       {std::string("anchor 0 witness 0 (wit") + '\0' +
        "ness): no verifiable public key in the export"},
       0,
       0,
       {kEmbeddedKeyWarning, kNoopWarning, kZeroWitnessesWarning}},
      {"no key",
       add([](const TreeHead& h) {
         WitnessView w = witness("w1", w1Key(), h);
         w.PublicKey.clear();
         return std::vector{w};
       }),
       std::nullopt,
       {badKey},
       0,
       0,
       {kEmbeddedKeyWarning, kNoopWarning, kZeroWitnessesWarning}},
      {"63-byte signature",
       add([](const TreeHead& h) {
         WitnessView w = witness("w1", w1Key(), h);
         w.Signature.pop_back();
         return std::vector{w};
       }),
       std::map<std::string, Bytes>{{"w1", w1}},
       {badSig},
       0,
       0,
       {kEmbeddedKeyWarning, kNoopWarning, kZeroWitnessesWarning}},
      {"signature over another head",
       [](ExportFile& e) {
         TreeHead other = testing::signedHead(e.Entries, 2, logKey());
         WitnessView w = witness("w1", w1Key(), other);
         e.Anchors[0].Witnesses.push_back(w);
       },
       std::map<std::string, Bytes>{{"w1", w1}},
       {badSig},
       0,
       0,
       {kEmbeddedKeyWarning, kNoopWarning, kZeroWitnessesWarning}},
      {"empty signature is skipped",
       add([](const TreeHead&) {
         WitnessView w;
         w.WitnessID = "w1";
         return std::vector{w};
       }),
       std::map<std::string, Bytes>{{"w1", w1}},
       {},
       0,
       0,
       {kEmbeddedKeyWarning, kNoopWarning, kZeroWitnessesWarning}},
      {"a failing witness does not stop the next",
       add([](const TreeHead& h) {
         WitnessView bad = witness("w1", w1Key(), h);
         bad.Signature[0] ^= 1;
         return std::vector{bad, witness("w2", w2Key(), h)};
       }),
       std::map<std::string, Bytes>{{"w2", w2}},
       {badSig},
       1,
       1,
       {kEmbeddedKeyWarning, kNoopWarning}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExportFile exp = testing::makeExport(testing::sampleEntries(3));
    c.setup(exp);
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    if (c.trust) {
      files["trust.json"] = trustFile(*c.trust);
      args = {"--witness-trust", "trust.json"};
    }
    auto o = testing::runExport(exp, files, args);
    EXPECT_EQ(o.errors, c.errors);
    EXPECT_EQ(o.warnings, c.warnings);
    EXPECT_EQ(o.member("witnesses_verified"), std::to_string(c.verified));
    EXPECT_EQ(o.member("independent_witnesses"), std::to_string(c.independent));
    EXPECT_EQ(o.member("anchors_ok"), c.errors.empty() ? "true" : "false");
    EXPECT_EQ(o.member("anchors_verified"), std::to_string(exp.Anchors.size()));
    EXPECT_EQ(o.status, c.errors.empty() ? 0 : 1);
    EXPECT_EQ(o.verdict, !c.errors.empty() ? "FAIL" : c.independent > 0 ? "PASS" : "CONSISTENT");
  }
}

TEST(Witnesses, IndependenceNeedsTheTrustedKeyAndNotTheLogKey) {
  const Bytes ledger = logKey().pub;
  WitnessView w;
  w.WitnessID = "w1";
  w.PublicKey = w1Key().pub;
  using Trust = std::optional<std::map<std::string, Bytes>>;
  EXPECT_FALSE(independentWitness(w, ledger, Trust{}));
  EXPECT_FALSE(independentWitness(w, ledger, Trust{std::map<std::string, Bytes>{}}));
  EXPECT_FALSE(independentWitness(w, ledger, Trust{{{"w1", Bytes{}}}}));
  EXPECT_FALSE(independentWitness(w, ledger, Trust{{{"w1", w2Key().pub}}}));
  EXPECT_TRUE(independentWitness(w, ledger, Trust{{{"w1", w1Key().pub}}}));
  EXPECT_FALSE(independentWitness(w, w1Key().pub, Trust{{{"w1", w1Key().pub}}}));
}

TEST(Witnesses, IdentitiesCountOnceByKeyAndByIdentifier) {
  witnessIdentities seen;
  EXPECT_TRUE(add(seen, "w1", w1Key().pub));
  EXPECT_FALSE(add(seen, "w1", w1Key().pub));
  EXPECT_FALSE(add(seen, "w1-alias", w1Key().pub));
  EXPECT_FALSE(add(seen, "w1", w2Key().pub));
  EXPECT_TRUE(add(seen, "w2", w2Key().pub));
}

}  // namespace
}  // namespace vesk
