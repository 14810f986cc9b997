// Timestamps as independent evidence and the --require-independent policy, through the real
// executable: exports whose anchors carry real RFC 3161 responses over their heads.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <functional>
#include <optional>

#include "model/head.h"
#include "support/export_run.h"
#include "support/export_writer.h"
#include "support/tsa.h"

namespace vesk {
namespace {

using testing::kEmbeddedKeyWarning;
using testing::kNoopWarning;
using testing::kNoRootsWarning;
using testing::kNoTokenVerifiedWarning;
using testing::kRequestedError;
using testing::kZeroWitnessesWarning;
using testing::logKey;
using testing::stampedAnchor;
using testing::TestTSA;

// The local static is built on the first call and then reused, so a token stamped by one helper
// and the roots from caPEM() in a row come from the same certificates.
const TestTSA& tsa() {
  static const TestTSA t = testing::makeTestTSA();
  return t;
}
// The wrong-roots rows stamp with tsa() and hand over this authority's CA, so the tests rely on
// two makeTestTSA() results not chaining to each other.
const TestTSA& otherTSA() {
  static const TestTSA t = testing::makeTestTSA();
  return t;
}

// The number is the anchor's place in Anchors, so rows that expect this text must put the failing
// anchor first. The verifier's own reason follows the colon.
const std::string kNotIndependent = "anchor 0: timestamp is not independent: ";
// The token itself verifies here; what stops it counting is that its head covers two of the three
// entries.
const std::string kEarlierPrefixTimestamp =
    "anchor 0: verified timestamp covers an earlier prefix, not the published head; not counted "
    "as independent";
// Expected when no roots are given. With roots, the same anchor goes through token verification
// and gets the kNotIndependent text with "timestamp carries no RFC 3161 token" instead.
const std::string kNoopWithoutToken =
    "anchor 0: timestamp is not a noop but carries no RFC 3161 token, so it was not counted as "
    "independent";

// The reason is asked of OpenSSL at run time, so the expectation follows the wording of the linked
// library.
std::string wrongRootDetail() {
  return std::string("the token signer does not chain to a supplied root: ") +
         X509_verify_cert_error_string(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

// The export every row starts from: three entries, the published head, no anchors yet.
ExportFile base() {
  ExportFile e = testing::makeExport(testing::sampleEntries(3));
  // makeExport() brings anchors of its own. Dropping them means the warnings and counts of a row
  // come from the anchors its callback adds; two later rows call makeExport() again to get them
  // back.
  e.Anchors.clear();
  return e;
}

// Stamps the head stored in the export's header, so the export must be complete before this is
// called.
AnchorView finalStamped(const ExportFile& e) {
  return stampedAnchor(e.Header.Head, tsa());
}

// The head over the first 2 of 3 entries is signed with the log key, so the anchor is a genuine
// one and differs from the published head just in what it covers.
AnchorView prefixStamped(const ExportFile& e) {
  return stampedAnchor(testing::signedHead(e.Entries, 2, logKey()), tsa());
}

// A trusted witness countersigning the published head, with its trust file.
const testing::KeyPair& witnessKey() {
  // A fixed seed gives the same pair on each run, and the static lets the signer and the trust
  // file share it.
  static const testing::KeyPair k = testing::keyFromSeed(0x44);
  return k;
}
// The signature covers HeadPayload(h), so it counts for that head alone; callers pass the head of
// the anchor that will carry the witness. The id "w1" must equal the key that runCases() writes
// into trust.json.
WitnessView witnessOver(const TreeHead& h) {
  WitnessView w;
  w.WitnessID = "w1";
  w.PublicKey = witnessKey().pub;
  w.Signature = testing::sign(witnessKey(), HeadPayload(h));
  return w;
}

// Rows fill these fields by position, so inserting or reordering a field shifts the meaning of
// each row, and the two neighbouring bools would swap without a compile error.
struct Case {
  std::string name;
  // Receives the fresh export from base() and may edit its anchors or replace the whole export.
  std::function<void(ExportFile&)> anchors;
  // With nullopt the flag is left out entirely, which leads to the no-roots warning rather than
  // the one saying that no token verified.
  std::optional<std::string> roots;  // PEM bundle, when given
  bool trustWitness = false;
  bool require = false;
  // Compared in full and in order. An empty list also means that exit status 0 is expected.
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  // Counts timestamps alone: a row satisfied by a witness has 0 here and still expects PASS.
  int independentTimestamps = 0;
  std::string verdict;
};

// Runs the executable once per row on a new export, turning the row's options into files and
// flags. Messages are compared as whole lists, so an extra, missing or reordered one fails the
// row.
void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExportFile exp = base();
    c.anchors(exp);
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    if (c.roots) {
      // The name given here must match the argument after --tsa-roots, since that is how the
      // executable finds the bundle.
      files["roots.pem"] = *c.roots;
      args.insert(args.end(), {"--tsa-roots", "roots.pem"});
    }
    if (c.trustWitness) {
      // The file is a JSON object from witness id to hex public key, for the same key that
      // witnessOver() signs with.
      files["trust.json"] = "{\"w1\":\"" + hexEncode(witnessKey().pub) + "\"}";
      args.insert(args.end(), {"--witness-trust", "trust.json"});
    }
    if (c.require) args.push_back("--require-independent");
    auto o = testing::runExport(exp, files, args);
    EXPECT_EQ(o.errors, c.errors);
    EXPECT_EQ(o.warnings, c.warnings);
    // The member is compared as text, so the expected count is converted to a string first.
    EXPECT_EQ(o.member("timestamps_independent"), std::to_string(c.independentTimestamps));
    EXPECT_EQ(o.verdict, c.verdict);
    // Warnings leave the status alone: a CONSISTENT verdict still exits 0, and a single expected
    // error makes it 1.
    EXPECT_EQ(o.status, c.errors.empty() ? 0 : 1);
  }
}

TEST(TimestampEvidence, CountedOnlyAgainstTheRightRootsOverThePublishedHead) {
  testing::TSAOptions expiring;
  // The stamped GenTime is 2024-05-01T12:00:00Z, so a certificate ending on 2025-01-01 was valid
  // then and has lapsed since.
  expiring.tsaNotAfter = testing::unixTime(2025, 1, 1);
  // Static storage is what lets the capture-free lambdas below name this authority and the chained
  // one; plain locals would not compile there.
  static const TestTSA expiredToday = testing::makeTestTSA(expiring);
  static const testing::ChainedTSA chained = testing::makeChainedTSA();
  const std::vector<Case> cases = {
      {"right roots",
       [](ExportFile& e) { e.Anchors = {finalStamped(e)}; },
       tsa().caPEM(),
       false,
       false,
       {},
       {kEmbeddedKeyWarning, kZeroWitnessesWarning},
       1,
       "PASS"},
      {"the intermediate CA as the only root",
       [](ExportFile& e) { e.Anchors = {stampedAnchor(e.Header.Head, chained.tsa)}; },
       testing::certPEM(chained.tsa.caCert.get()),
       false,
       false,
       {},
       {kEmbeddedKeyWarning, kZeroWitnessesWarning},
       1,
       "PASS"},
      {"TSA certificate expired today, valid at GenTime",
       [](ExportFile& e) { e.Anchors = {stampedAnchor(e.Header.Head, expiredToday)}; },
       expiredToday.caPEM(),
       false,
       false,
       {},
       {kEmbeddedKeyWarning, kZeroWitnessesWarning},
       1,
       "PASS"},
      {"wrong roots",
       [](ExportFile& e) { e.Anchors = {finalStamped(e)}; },
       otherTSA().caPEM(),
       false,
       false,
       {},
       {kNotIndependent + wrongRootDetail(), kEmbeddedKeyWarning, kNoTokenVerifiedWarning,
        kZeroWitnessesWarning},
       0,
       "CONSISTENT"},
      {"no roots",
       [](ExportFile& e) { e.Anchors = {finalStamped(e)}; },
       std::nullopt,
       false,
       false,
       {},
       {kEmbeddedKeyWarning, kNoRootsWarning, kZeroWitnessesWarning},
       0,
       "CONSISTENT"},
      {"earlier prefix",
       [](ExportFile& e) { e.Anchors = {prefixStamped(e)}; },
       tsa().caPEM(),
       false,
       false,
       {},
       {kEarlierPrefixTimestamp, kEmbeddedKeyWarning, kNoTokenVerifiedWarning,
        kZeroWitnessesWarning},
       0,
       "CONSISTENT"},
      {"earlier prefix and published head",
       [](ExportFile& e) {
         // The prefix anchor stays at index 0 and draws its warning, while the second one counts.
         // One counted token is enough to drop the warning that none verified.
         e.Anchors = {prefixStamped(e), finalStamped(e)};
       },
       tsa().caPEM(),
       false,
       false,
       {},
       {kEarlierPrefixTimestamp, kEmbeddedKeyWarning, kZeroWitnessesWarning},
       1,
       "PASS"},
      {"recorded time one second off",
       [](ExportFile& e) {
         e.Anchors = {finalStamped(e)};
         // Changes the recorded time after stamping, so the token stays intact and 12:00:01 is
         // compared with its 12:00:00.
         e.Anchors[0].Timestamp->TimeAt.seconds += 1;
       },
       tsa().caPEM(),
       false,
       false,
       {},
       {kNotIndependent + "the timestamp time 2024-05-01T12:00:01Z is not the token GenTime "
                          "2024-05-01T12:00:00Z",
        kEmbeddedKeyWarning, kNoTokenVerifiedWarning, kZeroWitnessesWarning},
       0,
       "CONSISTENT"},
      {"not a noop, no token, no roots",
       [](ExportFile& e) {
         e.Anchors = {finalStamped(e)};
         // Emptying the token leaves the other timestamp fields in place, so the anchor is not
         // taken for a noop placeholder.
         e.Anchors[0].Timestamp->Token.clear();
       },
       std::nullopt,
       false,
       false,
       {},
       {kNoopWithoutToken, kEmbeddedKeyWarning, kNoRootsWarning, kZeroWitnessesWarning},
       0,
       "CONSISTENT"},
      {"not a noop, no token, roots",
       [](ExportFile& e) {
         e.Anchors = {finalStamped(e)};
         // The same anchor as in the row before; supplying roots is what changes the message and
         // replaces the no-roots warning.
         e.Anchors[0].Timestamp->Token.clear();
       },
       tsa().caPEM(),
       false,
       false,
       {},
       {kNotIndependent + "timestamp carries no RFC 3161 token", kEmbeddedKeyWarning,
        kNoTokenVerifiedWarning, kZeroWitnessesWarning},
       0,
       "CONSISTENT"},
  };
  runCases(cases);
}

// With --require-independent and no independent evidence, exactly the warnings that speak of
// independence move to the errors, followed by the request's own error; with any independent
// evidence nothing moves.
TEST(TimestampEvidence, RequireIndependentPromotesExactlyTheLimits) {
  // In the failing rows the embedded-key warning, and the one saying that no token verified, stay
  // warnings. The request's own error comes last in the list.
  const std::vector<Case> cases = {
      {"noop placeholders only",
       [](ExportFile& e) { e = testing::makeExport(testing::sampleEntries(3)); },
       std::nullopt,
       false,
       true,
       {kNoopWarning, kZeroWitnessesWarning, kRequestedError},
       {kEmbeddedKeyWarning},
       0,
       "FAIL"},
      {"wrong roots",
       [](ExportFile& e) { e.Anchors = {finalStamped(e)}; },
       otherTSA().caPEM(),
       false,
       true,
       {kNotIndependent + wrongRootDetail(), kZeroWitnessesWarning, kRequestedError},
       {kEmbeddedKeyWarning, kNoTokenVerifiedWarning},
       0,
       "FAIL"},
      {"no roots",
       [](ExportFile& e) { e.Anchors = {finalStamped(e)}; },
       std::nullopt,
       false,
       true,
       {kNoRootsWarning, kZeroWitnessesWarning, kRequestedError},
       {kEmbeddedKeyWarning},
       0,
       "FAIL"},
      {"not a noop, no token",
       [](ExportFile& e) {
         e.Anchors = {finalStamped(e)};
         e.Anchors[0].Timestamp->Token.clear();
       },
       std::nullopt,
       false,
       true,
       {kNoopWithoutToken, kNoRootsWarning, kZeroWitnessesWarning, kRequestedError},
       {kEmbeddedKeyWarning},
       0,
       "FAIL"},
      {"timestamp and witness over an earlier prefix",
       [](ExportFile& e) {
         e.Anchors = {prefixStamped(e)};
         // The witness signs the prefix head that its anchor carries, so the signature verifies.
         // Although its key is in the trust file, it is reported both as covering a prefix and as
         // matching no trusted key.
         e.Anchors[0].Witnesses = {witnessOver(e.Anchors[0].Head)};
       },
       tsa().caPEM(),
       true,
       true,
       {kEarlierPrefixTimestamp,
        "1 witness countersignature(s) cover an earlier prefix of the log rather than the final "
        "published head; they verify, but only a countersignature over the final head is "
        "independent evidence for this export",
        "1 witness countersignature(s) verify but none matches a trusted independent witness key "
        "supplied out of band",
        kRequestedError},
       {kEmbeddedKeyWarning, kNoTokenVerifiedWarning},
       0,
       "FAIL"},
      {"met by a timestamp",
       [](ExportFile& e) { e.Anchors = {finalStamped(e)}; },
       tsa().caPEM(),
       false,
       true,
       {},
       {kEmbeddedKeyWarning, kZeroWitnessesWarning},
       1,
       "PASS"},
      {"met by one independent witness",
       [](ExportFile& e) {
         // Replaces the export to regain the placeholder anchors that base() removed. The witness
         // meets the requirement, so the noop message stays a warning.
         e = testing::makeExport(testing::sampleEntries(3));
         e.Anchors[0].Witnesses = {witnessOver(e.Anchors[0].Head)};
       },
       std::nullopt,
       true,
       true,
       {},
       {kEmbeddedKeyWarning, kNoopWarning},
       0,
       "PASS"},
      {"met by one independent witness, with wrong roots",
       [](ExportFile& e) {
         e.Anchors = {finalStamped(e)};
         // The witness signs the published head, so the timestamp's failure against the wrong
         // roots remains a warning and the verdict is still PASS.
         e.Anchors[0].Witnesses = {witnessOver(e.Anchors[0].Head)};
       },
       otherTSA().caPEM(),
       true,
       true,
       {},
       {kNotIndependent + wrongRootDetail(), kEmbeddedKeyWarning, kNoTokenVerifiedWarning},
       0,
       "PASS"},
  };
  runCases(cases);
}

}  // namespace
}  // namespace vesk
