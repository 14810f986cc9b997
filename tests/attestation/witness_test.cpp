// Witness countersignatures and their independence, through the real executable with really
// signed exports and a witness trust file.
#include "attestation/witness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "json/value.h"
#include "model/head.h"
#include "support/export_run.h"
#include "support/export_writer.h"
#include "support/process.h"

namespace vesk {
namespace {

using testing::kEmbeddedKeyWarning;
using testing::keyFromSeed;
using testing::KeyPair;
using testing::kNoopWarning;
using testing::kZeroWitnessesWarning;
using testing::logKey;

// The pair is derived once, on the first call, and the reference stays valid for the rest of the
// run. The fixed seed makes the key in the export and the key in a trust file agree.
const KeyPair& w1Key() {
  static const KeyPair k = keyFromSeed(0x11);
  return k;
}
// Another seed gives another key, which the rows that list w2's key under w1's identifier depend
// on.
const KeyPair& w2Key() {
  static const KeyPair k = keyFromSeed(0x22);
  return k;
}

// A countersignature by key over the anchor head's signed payload.
WitnessView witness(const std::string& id, const KeyPair& key, const TreeHead& head) {
  // HeadPayload takes nothing but the head, so the identifier is not part of what is signed. That
  // is why one key can countersign under two identifiers below and both signatures verify, and why
  // a witness made over one head fails on an anchor over another.
  WitnessView w;
  w.WitnessID = id;
  w.PublicKey = key.pub;
  w.Signature = testing::sign(key, HeadPayload(head));
  w.SignedAt = head.SignedAt;
  return w;
}

// An anchor over head without timestamp.
AnchorView anchorOver(const TreeHead& head) {
  // The row that uses this anchor expects no kNoopWarning, because the timestamp is left unset.
  AnchorView a;
  a.Head = head;
  a.KeyID = "log-key-1";
  a.Algorithm = "ed25519";
  return a;
}

// Builds a JSON object from identifier to hexadecimal key, for example {"w1":"<64 digits>"}; an
// empty map gives {}. Identifiers go in unescaped, so they must hold no quote, backslash or
// control character.
std::string trustFile(const std::map<std::string, Bytes>& keys) {
  std::string out = "{";
  for (const auto& [id, key] : keys) {
    // At length 1 the text holds just the opening brace, so the first pair gets no comma in front.
    if (out.size() > 1) out += ",";
    out += "\"" + id + "\":\"" + hexEncode(key) + "\"";
  }
  return out + "}";
}

// Expected in the rows where something verified but nothing counted as independent. The whole
// warning lists are compared, so the wording and the place in the list both matter.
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
    // Runs after the export is built and signed, so it can read the finished entries and heads and
    // sign over them.
    std::function<void(ExportFile&)> setup;
    // nullopt leaves the --witness-trust option out altogether, which is a different case from a
    // file that lists nobody.
    std::optional<std::map<std::string, Bytes>> trust;
    std::vector<std::string> errors;
    // verified counts countersignatures, independent counts distinct trusted witnesses. One
    // witness signing twice therefore gives 2 and 1.
    int verified, independent;
    std::vector<std::string> warnings;
  };
  // Turns a function from head to witnesses into a setup step. It takes a plain function pointer,
  // so the lambdas passed to it cannot capture; rows that need the entries or the list of anchors
  // write their setup out in full.
  auto add = [](std::vector<WitnessView> (*make)(const TreeHead&)) {
    return [make](ExportFile& e) {
      for (auto& w : make(e.Anchors[0].Head)) e.Anchors[0].Witnesses.push_back(w);
    };
  };
  const Bytes w1 = w1Key().pub, w2 = w2Key().pub;
  // Errors name the anchor and the witness by position from zero, then the identifier in brackets.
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
         // The anchor is copied before any witness is added, so each of the two ends up with
         // exactly one. Appending a vector's own element is allowed even when the storage moves.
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
         // Both copies verify, giving 2, but the second brings no new identity, so independence
         // stays at 1.
         return std::vector{witness("w1", w1Key(), h), witness("w1", w1Key(), h)};
       }),
       std::map<std::string, Bytes>{{"w1", w1}},
       {},
       2,
       1,
       {kEmbeddedKeyWarning, kNoopWarning}},
      {"two identifiers with one key",
       add([](const TreeHead& h) {
         // Both identifiers are trusted and both signatures verify, yet they share a key, so they
         // count as one witness.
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
         // A head of size 2 under a three-entry export. The log signs it, so the anchor holds and
         // the countersignature verifies, but it does not cover the published head. Trusting w1
         // therefore still gives 0 independent witnesses and both warnings.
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
         // An Ed25519 public key is 32 bytes. The trust file still lists the full key under w1,
         // which shows that a bad key in the export is not replaced from there.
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
         // The length 8 is passed because the constructor from a C string would stop at the NUL
         // and leave "wit". The expected error holds the NUL too, so the identifier must come
         // through the JSON output whole.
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
         // An Ed25519 signature is 64 bytes. A short one is reported as a countersignature that
         // does not verify, not as a missing key.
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
         // w1 really signs the head of size 2, but the witness is attached to the anchor over size
         // 3. Compare the earlier-prefix row, where the anchor carries the head that was signed.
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
         // Without a signature there is nothing to check: no error, no count, and exit status 0,
         // although the public key is missing as well. A missing key is an error once a signature
         // is present.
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
         // Flipping one bit keeps the length at 64, so the signature itself fails. The error names
         // witness 0, and w2 at position 1 is still counted as verified and independent.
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
    // Built anew for each row, since setup changes it in place.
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
    // One failing countersignature turns anchors_ok false, while anchors_verified below still
    // counts its anchor.
    EXPECT_EQ(o.member("anchors_ok"), c.errors.empty() ? "true" : "false");
    // Read after setup, so an added anchor is included: 2 in the row with two anchors.
    EXPECT_EQ(o.member("anchors_verified"), std::to_string(exp.Anchors.size()));
    EXPECT_EQ(o.status, c.errors.empty() ? 0 : 1);
    // An error outweighs the rest. Without one, a single independent witness makes the difference
    // between PASS and CONSISTENT, and both of those exit with 0.
    EXPECT_EQ(o.verdict, !c.errors.empty() ? "FAIL" : c.independent > 0 ? "PASS" : "CONSISTENT");
  }
}

// A witness as the text of an export line, with or without its signature.
std::string witnessText(const WitnessView& w, bool withSignature = true) {
  // Must give, byte for byte, what writeExport gives for the same witness, because the tests find
  // this text in the written export and replace it. Member order and the lack of spaces matter;
  // the assertions after each search catch a mismatch.
  std::string out =
      R"({"witness_id":")" + w.WitnessID + R"(","public_key":")" + base64Encode(w.PublicKey) + "\"";
  if (withSignature) out += R"(,"signature":")" + base64Encode(w.Signature) + "\"";
  return out + R"(,"signed_at":")" + formatRFC3339(w.SignedAt) + "\"}";
}

// n empty witnesses, each followed by a comma.
std::string emptyWitnesses(size_t n) {
  // The text ends in a comma, so the caller has to put another element after it.
  std::string out;
  for (size_t i = 0; i < n; ++i) out += "{},";
  return out;
}

// Anchor lines long enough to be read with their witnesses kept as text: the same countersignatures
// are reported at the same places, repeated members are decoded over one another, and a refused
// element refuses the line.
TEST(Witnesses, LongWitnessListsAreCheckedInPlace) {
  const size_t pad = 30000;  // three bytes each: the line is far longer than 64 KiB
  ExportFile exp = testing::makeExport(testing::sampleEntries(3));
  const TreeHead head = exp.Anchors[0].Head;
  const WitnessView w1 = witness("w1", w1Key(), head), w2 = witness("w2", w2Key(), head);
  WitnessView badW1 = w1;
  badW1.Signature[0] ^= 1;
  // One ordinary witness gives the written line a known stretch of text to swap out. The swap is
  // made on the text because an ExportFile cannot hold a repeated member or a null element.
  exp.Anchors[0].Witnesses = {w1};
  const std::string written = testing::writeExport(exp);
  const std::string member = R"("witnesses":[)" + witnessText(w1) + "]";
  ASSERT_NE(written.find(member), std::string::npos);
  // Holds neither identifier nor key, so it verifies only when decoded over an element at the same
  // position that already has both.
  const std::string sigOnly = R"({"signature":")" + base64Encode(w2.Signature) + "\"}";
  struct Case {
    std::string name;
    // A repeated list is merged by position: w2 without its signature at 30000 in the first list
    // is completed by the signature at 30000 in the second. A null element leaves the earlier one
    // as it was, a shorter list cuts the rest off, and an empty list or null clears everything, so
    // a later signature stands alone under an empty identifier.
    std::string members;  // in place of the anchor's witnesses member
    std::vector<std::string> errors;
    // Empty elements and nulls take up positions without being counted. In the second row null is
    // 0, w2 is 1, the 30000 empty ones are 2 to 30001, and the bad w1 is 30002.
    int verified, independent;
  } cases[] = {
      {"after many empty witnesses",
       R"("witnesses":[)" + emptyWitnesses(pad) + witnessText(badW1) + "," + witnessText(w2) + "]",
       {"anchor 0 witness 30000 (w1): countersignature does not verify"},
       1,
       1},
      {"empty witnesses between and after",
       R"("witnesses":[null,)" + witnessText(w2) + "," + emptyWitnesses(pad) + witnessText(badW1) +
           ",null,{}]",
       {"anchor 0 witness 30002 (w1): countersignature does not verify"},
       1,
       1},
      {"a repeated member completes a witness",
       R"("witnesses":[)" + emptyWitnesses(pad) + witnessText(w2, false) + R"(],"witnesses":[)" +
           emptyWitnesses(pad) + sigOnly + "]",
       {},
       1,
       1},
      {"null in a repeated member keeps the witness",
       R"("witnesses":[)" + witnessText(w2) + "," + emptyWitnesses(pad) +
           R"({}],"witnesses":[null,)" + emptyWitnesses(pad) + "null]",
       {},
       1,
       1},
      {"a shorter repeated member drops the rest",
       R"("witnesses":[)" + emptyWitnesses(pad) + witnessText(w2) + R"(],"witnesses":[{}])",
       {},
       0,
       0},
      {"a repeated null member empties the list",
       R"("witnesses":[)" + emptyWitnesses(pad) + witnessText(w2) + R"(],"witnesses":null)",
       {},
       0,
       0},
      {"a member after an empty one starts afresh",
       R"("witnesses":[)" + emptyWitnesses(pad) + witnessText(w2, false) +
           R"(],"witnesses":[],"witnesses":[)" + emptyWitnesses(pad) + sigOnly + "]",
       {"anchor 0 witness 30000 (): no verifiable public key in the export"},
       0,
       0},
      {"member name in capitals",
       R"("WITNESSES":[)" + emptyWitnesses(pad) + witnessText(w2) + "]",
       {},
       1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = written;
    text.replace(text.find(member), member.size(), c.members);
    testing::TempDir dir;
    dir.write("export.jsonl", text);
    // w1 is left out, so an independent count of 1 can come from w2 alone.
    dir.write("trust.json", trustFile({{"w2", w2Key().pub}}));
    testing::RunResult run = testing::runVeskverify(
        {"--export", "export.jsonl", "--witness-trust", "trust.json", "--json"},
        dir.path().string());
    auto result = json::parse(run.out);
    ASSERT_TRUE(result.ok()) << run.out << run.err;
    EXPECT_EQ(testing::jsonTexts(result->find("errors")), c.errors);
    const json::Value* verified = result->find("witnesses_verified");
    const json::Value* independent = result->find("independent_witnesses");
    // Both members must exist before their text is read below.
    ASSERT_TRUE(verified && independent);
    EXPECT_EQ(verified->text, std::to_string(c.verified));
    EXPECT_EQ(independent->text, std::to_string(c.independent));
    std::vector<std::string> warnings = {kEmbeddedKeyWarning, kNoopWarning};
    // No row expects the untrusted-witness warning, since verified and independent are equal in
    // each of them.
    if (c.verified == 0) warnings.push_back(kZeroWitnessesWarning);
    EXPECT_EQ(testing::jsonTexts(result->find("warnings")), warnings);
    EXPECT_EQ(run.status, c.errors.empty() ? 0 : 1);
  }
}

// A long anchor line whose witnesses hold an element or a field of the wrong kind is refused with
// the message the line decoder gives, at the first such place.
TEST(Witnesses, LongWitnessListsRefuseTheFirstWrongElement) {
  ExportFile exp = testing::makeExport(testing::sampleEntries(3));
  const WitnessView w1 = witness("w1", w1Key(), exp.Anchors[0].Head);
  exp.Anchors[0].Witnesses = {w1};
  const std::string written = testing::writeExport(exp);
  const std::string member = R"("witnesses":[)" + witnessText(w1) + "]";
  ASSERT_NE(written.find(member), std::string::npos);
  // Newlines before the member plus one give the line's number counted from 1, so the test does
  // not depend on how many lines the writer puts before the anchor.
  const std::string line =
      std::to_string(std::count(written.begin(), written.begin() + written.find(member), '\n') + 1);
  // Reading order decides which error is reported. The number 5 wins over the bad witness_id after
  // it, the bad witness_id wins over the string after it, and a bad key_id in front of the list
  // wins over both kinds.
  struct Case {
    std::string name, members, error;
  } cases[] = {
      {"a number among the witnesses",
       R"("witnesses":[)" + emptyWitnesses(30000) + R"(5,{"witness_id":7}])",
       "cannot decode JSON number into field witnesses of type object"},
      {"a field of the wrong kind before a wrong element",
       R"("witnesses":[)" + emptyWitnesses(30000) + R"({"witness_id":7},"x"])",
       "cannot decode JSON number into field witnesses.witness_id of type string"},
      {"a wrong member before the witnesses",
       R"("key_id":1,"witnesses":[)" + emptyWitnesses(30000) + R"("x"])",
       "cannot decode JSON number into field key_id of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = written;
    text.replace(text.find(member), member.size(), c.members);
    testing::TempDir dir;
    dir.write("export.jsonl", text);
    testing::RunResult run =
        testing::runVeskverify({"--export", "export.jsonl", "--json"}, dir.path().string());
    auto result = json::parse(run.out);
    ASSERT_TRUE(result.ok()) << run.out << run.err;
    // Exactly one error is expected: decoding stops at the first wrong place and nothing is
    // reported after it.
    EXPECT_EQ(
        testing::jsonTexts(result->find("errors")),
        std::vector<std::string>{"verifier: malformed export: line " + line + ": " + c.error});
    EXPECT_EQ(run.status, 1);
  }
}

TEST(Witnesses, IndependenceNeedsTheTrustedKeyAndNotTheLogKey) {
  const Bytes ledger = logKey().pub;
  // The witness has no signature, yet one call below expects true. The function judges key and
  // identifier alone, so a caller has to verify the countersignature separately.
  WitnessView w;
  w.WitnessID = "w1";
  w.PublicKey = w1Key().pub;
  using Trust = std::optional<std::map<std::string, Bytes>>;
  EXPECT_FALSE(independentWitness(w, ledger, Trust{}));
  // The map type is spelled out so that the optional holds an empty map: a trust file that names
  // nobody, not the absence of one.
  EXPECT_FALSE(independentWitness(w, ledger, Trust{std::map<std::string, Bytes>{}}));
  EXPECT_FALSE(independentWitness(w, ledger, Trust{{{"w1", Bytes{}}}}));
  EXPECT_FALSE(independentWitness(w, ledger, Trust{{{"w1", w2Key().pub}}}));
  EXPECT_TRUE(independentWitness(w, ledger, Trust{{{"w1", w1Key().pub}}}));
  // The trust entry matches, but the log's key is now w1's own, and a log cannot be its own
  // independent witness.
  EXPECT_FALSE(independentWitness(w, w1Key().pub, Trust{{{"w1", w1Key().pub}}}));
}

TEST(Witnesses, IdentitiesCountOnceByKeyAndByIdentifier) {
  // A pair is accepted when neither its key nor its identifier has been seen.
  witnessIdentities seen;
  EXPECT_TRUE(add(seen, "w1", w1Key().pub));
  EXPECT_FALSE(add(seen, "w1", w1Key().pub));
  EXPECT_FALSE(add(seen, "w1-alias", w1Key().pub));
  EXPECT_FALSE(add(seen, "w1", w2Key().pub));
  // w2's key was already offered under "w1" in the call before and refused. Its acceptance here
  // shows that a refused pair does not leave its key behind.
  EXPECT_TRUE(add(seen, "w2", w2Key().pub));
}

}  // namespace
}  // namespace vesk
