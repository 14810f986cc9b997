// Time-stamp tokens judged against the user's TSA roots: real responses from OpenSSL's
// time-stamping code over the SHA-256 of a real signed head payload.
#include "attestation/timestamp.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <functional>

#include "hash/digest.h"
#include "intake/trust.h"
#include "model/head.h"
#include "support/der_build.h"
#include "support/export_writer.h"
#include "support/tsa.h"

namespace vesk {
namespace {

namespace oid = testing::oid;
using testing::ChainedTSA;
using testing::KeyKind;
using testing::StampOptions;
using testing::TestTSA;
using testing::TSAOptions;
using testing::unixTime;

// As Unix seconds this is 1714564800. It is the GenTime that stampResponse() gives by default, so
// a timestamp recorded at this second matches a plain token.
const int64_t kGenTime = unixTime(2024, 5, 1, 12, 0, 0);
// The same moment for tokens assembled by hand. It must change together with kGenTime, or crafted
// and stamped tokens would need different recorded times.
const der::GeneralizedTime kGenTimeDER{2024, 5, 1, 12, 0, 0, 0};

// Kept static so that the imprint put into tokens and the digest recorded beside them are taken
// from one and the same payload.
const std::string& headPayload() {
  static const std::string p =
      HeadPayload(testing::makeExport(testing::sampleEntries(3)).Header.Head);
  return p;
}

// Raw digest bytes, as a token carries them. timestampOf() records the hex form of the same hash,
// and the verifier has to find the two equal.
Bytes imprint() {
  return digestOf(EVP_sha256(), asBytes(headPayload()));
}

// The seconds already fix the instant. The offset is carried along and does not move it, as the
// row written at another offset shows.
Time at(int64_t seconds, int32_t nanos = 0, int32_t offset = 0) {
  return Time{seconds, nanos, offset};
}

// Fills in the matching digest by default, so a test that wants a mismatch overwrites Digest
// afterwards.
TimestampView timestampOf(const Bytes& token, const Time& time) {
  TimestampView ts;
  ts.Authority = "test TSA";
  ts.Digest = hash::SHA256Hex(headPayload());
  ts.TimeAt = time;
  ts.Token = token;
  return ts;
}

CertPool pool(const std::string& pem) {
  auto p = ParseTSARootsPEM(pem);
  // Throwing on a bad bundle makes a broken fixture stop the test with the parser's message
  // instead of looking like a chain failure.
  if (!p) throw std::runtime_error(p.error().message());
  return *p;
}

// Takes the X509_V_ERR code and lets OpenSSL word it, so rows state which check must fail and not
// a library's phrasing.
std::string chainError(int code) {
  return std::string("the token signer does not chain to a supplied root: ") +
         X509_verify_cert_error_string(code);
}

// An empty Status means success, so "" in a row's expectation stands for a timestamp accepted as
// independent.
std::string message(const Status& s) {
  return s ? s->message() : "";
}

// A token put together by hand around eContent, signed by tsa's TSA as a real one would be.
Bytes craftedToken(const TestTSA& tsa, const Bytes& eContent) {
  // Starts from a complete valid token and swaps its content. The signer part has to be rebuilt as
  // well, because the signed attributes hold a digest of eContent and the old ones would no longer
  // match.
  testing::TokenParts p = testing::validTokenParts(tsa, imprint(), kGenTimeDER);
  p.eContent = eContent;
  testing::SignerParts s;
  s.sid = testing::sidIssuerSerial(tsa.tsaCert.get());
  // The attributes also name the TSA certificate, so they must be made from the same authority
  // whose key signs on the next line.
  s.signedAttrs = testing::standardSignedAttrs(eContent, tsa.tsaDER());
  p.signerInfos = {testing::signerInfo(s, tsa.tsaKey.get())};
  return testing::response(p);
}

// Shared across tests, which saves making new keys for cases that need nothing special from the
// authority.
const TestTSA& plainTSA() {
  static const TestTSA t = testing::makeTestTSA();
  return t;
}

const TestTSA& otherTSA() {
  static const TestTSA t = testing::makeTestTSA();
  return t;
}

// Here tsa.caCert is the intermediate and rootCert the certificate above it, so a test can supply
// either one as the root.
const ChainedTSA& chained() {
  static const ChainedTSA c = testing::makeChainedTSA();
  return c;
}

// Makes the token carry the issuing CA. For a chained authority that is the intermediate, without
// which no path to rootCert can be built.
StampOptions withCA() {
  StampOptions o;
  o.includeCACert = true;
  return o;
}

// The rows vary three things: which certificates the token carries, which ones the user supplies
// as roots, and what the intermediate's extended key usage permits. A supplied intermediate ends
// the path by itself, so it need not be self-signed. A CA carried in the token can link a path but
// cannot end it: with foreign roots, carrying it merely changes the error from a missing issuer to
// a self-signed certificate in the chain.
TEST(TimestampTrust, SignerPathToTheSuppliedRoots) {
  const TestTSA& tsa = plainTSA();
  const ChainedTSA& ch = chained();
  auto tsaWith = [](TSAOptions o) { return testing::makeTestTSA(o); };
  TSAOptions noEKU;
  // OpenSSL's response code refuses a signer certificate that lacks the time-stamping usage, which
  // is why this authority's row uses craftedToken() instead of stampResponse().
  noEKU.timeStampingEKU = false;
  static const TestTSA noEKUTSA = tsaWith(noEKU);
  // The string is the extended key usage of the intermediate, not of the TSA certificate. Any
  // usage and timeStamping must pass, while serverAuth must fail even when that intermediate is
  // itself the supplied root.
  static const ChainedTSA anyEKU = testing::makeChainedTSA({}, "anyExtendedKeyUsage");
  static const ChainedTSA tsEKU = testing::makeChainedTSA({}, "timeStamping");
  static const ChainedTSA serverEKU = testing::makeChainedTSA({}, "critical,serverAuth");
  const std::string intermediatePEM = testing::certPEM(ch.tsa.caCert.get());
  const std::string rootPEM = testing::certPEM(ch.rootCert.get());

  // Each row pairs a token with its own PEM bundle; two certificates are supplied by joining their
  // PEM texts.
  struct Case {
    std::string name;
    Bytes token;
    std::string roots;
    std::string want;  // empty: independent
  } cases[] = {
      {"the issuing CA as root", testing::stampResponse(tsa, imprint()), tsa.caPEM(), ""},
      {"the issuing CA among other roots", testing::stampResponse(tsa, imprint()),
       otherTSA().caPEM() + tsa.caPEM(), ""},
      {"a root reached through an intermediate the token carries",
       testing::stampResponse(ch.tsa, imprint(), withCA()), rootPEM, ""},
      {"the intermediate CA as the only root", testing::stampResponse(ch.tsa, imprint()),
       intermediatePEM, ""},
      {"the intermediate CA as the only root, also carried in the token",
       testing::stampResponse(ch.tsa, imprint(), withCA()), intermediatePEM, ""},
      {"a root whose intermediate the token does not carry",
       testing::stampResponse(ch.tsa, imprint()), rootPEM,
       chainError(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)},
      {"roots of another authority", testing::stampResponse(tsa, imprint()), otherTSA().caPEM(),
       chainError(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)},
      {"a self-signed CA carried in the token is no trust anchor",
       testing::stampResponse(tsa, imprint(), withCA()), otherTSA().caPEM(),
       chainError(X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN)},
      {"a TSA certificate without extended key usage",
       craftedToken(noEKUTSA, testing::tstInfo(imprint(), kGenTimeDER)), noEKUTSA.caPEM(), ""},
      {"an intermediate allowing any extended key usage",
       testing::stampResponse(anyEKU.tsa, imprint(), withCA()),
       testing::certPEM(anyEKU.rootCert.get()), ""},
      {"an intermediate allowing time stamping",
       testing::stampResponse(tsEKU.tsa, imprint(), withCA()),
       testing::certPEM(tsEKU.rootCert.get()), ""},
      {"an intermediate restricted to server authentication",
       testing::stampResponse(serverEKU.tsa, imprint(), withCA()),
       testing::certPEM(serverEKU.rootCert.get()), chainError(X509_V_ERR_INVALID_PURPOSE)},
      {"an intermediate restricted to server authentication, itself the root",
       testing::stampResponse(serverEKU.tsa, imprint()),
       testing::certPEM(serverEKU.tsa.caCert.get()), chainError(X509_V_ERR_INVALID_PURPOSE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The verifier receives a raw pointer from get(), so the pool is held in a local that lives
    // through the call.
    CertPool roots = pool(c.roots);
    // The recorded time equals GenTime and the last argument is zero, so neither the time
    // comparison nor a caller's validation time can cause the result.
    EXPECT_EQ(
        message(verifyTimestampWithTrust(timestampOf(c.token, at(kGenTime)), roots.get(), Time{})),
        c.want);
  }
}

// Every signature the path stands on, below the trust anchor, must rest on a digest whose
// collisions cannot be forged; the anchor's own signature is never relied on, and the SHA-1
// certificate hash of the signed attributes is no signature.
TEST(TimestampTrust, WeakCertificateSignaturesBreakThePath) {
  // Builds an authority with a chosen CA key type and signature digests. Rows pass nullptr for the
  // certificate whose digest they are not testing.
  auto made = [](KeyKind caKey, const EVP_MD* caDigest, const EVP_MD* tsaDigest) {
    TSAOptions o;
    o.caKey = caKey;
    o.caCertDigest = caDigest;
    o.tsaCertDigest = tsaDigest;
    return testing::makeTestTSA(o);
  };
  // In a chained authority caCertDigest applies to the root's signature on the intermediate, and
  // tsaCertDigest to the intermediate's signature on the TSA certificate.
  auto chainedWith = [](const EVP_MD* intermediateDigest, const EVP_MD* tsaDigest) {
    TSAOptions o;
    o.caCertDigest = intermediateDigest;
    o.tsaCertDigest = tsaDigest;
    return testing::makeChainedTSA(o);
  };
  static const TestTSA sha256RSA = made(KeyKind::RSA, nullptr, EVP_sha256());
  static const TestTSA sha384EC = made(KeyKind::ECDSA, nullptr, EVP_sha384());
  static const TestTSA sha1EC = made(KeyKind::ECDSA, nullptr, EVP_sha1());
  static const TestTSA sha1RSA = made(KeyKind::RSA, nullptr, EVP_sha1());
  static const TestTSA md5RSA = made(KeyKind::RSA, nullptr, EVP_md5());
  // This root and the next are weak just in their self-signatures. As supplied trust anchors they
  // must be accepted, unlike a TSA certificate signed with the same digests.
  static const TestTSA sha1Root = made(KeyKind::ECDSA, EVP_sha1(), nullptr);
  static const TestTSA md5Root = made(KeyKind::RSA, EVP_md5(), nullptr);
  static const ChainedTSA sha1Intermediate = chainedWith(EVP_sha1(), nullptr);
  static const ChainedTSA sha1BelowIntermediate = chainedWith(nullptr, EVP_sha1());
  // Uses SHA-1 for the certificate hash inside the signed attributes while the certificates
  // themselves are signed with SHA-256.
  StampOptions sha1CertID;
  sha1CertID.essCertIDDigest = EVP_sha1();
  // Rows append the digest's name, which pins down that the refusal names SHA-1 or MD5 and is not
  // some other chain error.
  const std::string weak =
      "the token signer does not chain to a supplied root: certificate "
      "signature uses the weak digest ";

  // The position of a certificate in the path decides, not the certificate alone. The intermediate
  // signed with SHA-1 fails when the root is supplied, because its signature is then needed, and
  // passes when it is the anchor. The TSA certificate signed with SHA-1 behaves the same way:
  // refused below its CA, accepted when it is supplied as the root itself.
  struct Case {
    std::string name;
    Bytes token;
    std::string roots;
    std::string want;  // empty: independent
  } cases[] = {
      {"TSA certificate signed with SHA-256 by an RSA CA",
       testing::stampResponse(sha256RSA, imprint()), sha256RSA.caPEM(), ""},
      {"TSA certificate signed with SHA-384 by an ECDSA CA",
       testing::stampResponse(sha384EC, imprint()), sha384EC.caPEM(), ""},
      {"TSA certificate signed with SHA-1 by an ECDSA CA",
       testing::stampResponse(sha1EC, imprint()), sha1EC.caPEM(), weak + "SHA-1"},
      {"TSA certificate signed with SHA-1 by an RSA CA", testing::stampResponse(sha1RSA, imprint()),
       sha1RSA.caPEM(), weak + "SHA-1"},
      {"TSA certificate signed with MD5", testing::stampResponse(md5RSA, imprint()), md5RSA.caPEM(),
       weak + "MD5"},
      {"TSA certificate signed with MD5, its CA also carried in the token",
       testing::stampResponse(md5RSA, imprint(), withCA()), md5RSA.caPEM(), weak + "MD5"},
      {"a root self-signed with SHA-1", testing::stampResponse(sha1Root, imprint()),
       sha1Root.caPEM(), ""},
      {"a root self-signed with MD5", testing::stampResponse(md5Root, imprint()), md5Root.caPEM(),
       ""},
      {"an intermediate signed with SHA-1 by the root",
       testing::stampResponse(sha1Intermediate.tsa, imprint(), withCA()),
       testing::certPEM(sha1Intermediate.rootCert.get()), weak + "SHA-1"},
      {"the intermediate signed with SHA-1, itself the trust anchor",
       testing::stampResponse(sha1Intermediate.tsa, imprint(), withCA()),
       testing::certPEM(sha1Intermediate.tsa.caCert.get()), ""},
      {"TSA certificate signed with SHA-1 below an intermediate trust anchor",
       testing::stampResponse(sha1BelowIntermediate.tsa, imprint()),
       testing::certPEM(sha1BelowIntermediate.tsa.caCert.get()), weak + "SHA-1"},
      {"the TSA certificate itself the trust anchor, signed with SHA-1",
       testing::stampResponse(sha1EC, imprint()), testing::certPEM(sha1EC.tsaCert.get()), ""},
      {"a SHA-1 certificate hash in the signed attributes",
       testing::stampResponse(sha256RSA, imprint(), sha1CertID), sha256RSA.caPEM(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CertPool roots = pool(c.roots);
    // The token is the same kind of valid response in each row, so a non-empty result can be
    // traced to the certificates.
    EXPECT_EQ(
        message(verifyTimestampWithTrust(timestampOf(c.token, at(kGenTime)), roots.get(), Time{})),
        c.want);
  }
}

// Certificates are judged at the token's generation time: the clock today does not matter.
TEST(TimestampTrust, ValidityIsJudgedAtGenTime) {
  // The bounds are Unix seconds, the CA's pair first and the TSA's second.
  auto tsaValid = [](int64_t caFrom, int64_t caTo, int64_t tsaFrom, int64_t tsaTo) {
    TSAOptions o;
    o.caNotBefore = caFrom;
    o.caNotAfter = caTo;
    o.tsaNotBefore = tsaFrom;
    o.tsaNotAfter = tsaTo;
    return testing::makeTestTSA(o);
  };
  // Holds the authority and not a finished token, since the loop needs it twice: to stamp and to
  // supply the roots.
  struct Case {
    std::string name;
    TestTSA tsa;
    std::string want;
  };
  std::vector<Case> cases;
  // GenTime, 2024-05-01, lies inside 2021 to 2025, so the later expiry must not matter.
  cases.push_back({"TSA certificate expired since GenTime",
                   tsaValid(unixTime(2020, 1, 1), unixTime(2040, 1, 1), unixTime(2021, 1, 1),
                            unixTime(2025, 1, 1)),
                   ""});
  // The root ended in June 2025, and being a trust anchor does not free it from the date check; it
  // passes because it too was valid at GenTime.
  cases.push_back({"TSA certificate and root both expired since GenTime",
                   tsaValid(unixTime(2020, 1, 1), unixTime(2025, 6, 1), unixTime(2021, 1, 1),
                            unixTime(2025, 1, 1)),
                   ""});
  // The certificate starts at 12:00:01, one second after GenTime, which tests the lower bound as
  // closely as whole seconds allow.
  cases.push_back({"TSA certificate valid only from after GenTime",
                   tsaValid(unixTime(2020, 1, 1), unixTime(2040, 1, 1),
                            unixTime(2024, 5, 1, 12, 0, 1), unixTime(2035, 1, 1)),
                   chainError(X509_V_ERR_CERT_NOT_YET_VALID)});
  // Ended on 2024-01-01, four months before the token was made.
  cases.push_back({"TSA certificate expired before GenTime",
                   tsaValid(unixTime(2020, 1, 1), unixTime(2040, 1, 1), unixTime(2021, 1, 1),
                            unixTime(2024, 1, 1)),
                   chainError(X509_V_ERR_CERT_HAS_EXPIRED)});
  // The TSA certificate is in date until 2035, so the failure can come from the root alone.
  cases.push_back({"root expired before GenTime",
                   tsaValid(unixTime(2020, 1, 1), unixTime(2024, 1, 1), unixTime(2021, 1, 1),
                            unixTime(2035, 1, 1)),
                   chainError(X509_V_ERR_CERT_HAS_EXPIRED)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stamping succeeds even for certificates outside their validity at GenTime; refusing them is
    // left to the verification below.
    Bytes token = testing::stampResponse(c.tsa, imprint());
    CertPool roots = pool(c.tsa.caPEM());
    EXPECT_EQ(
        message(verifyTimestampWithTrust(timestampOf(token, at(kGenTime)), roots.get(), Time{})),
        c.want);
  }
}

// A validation time given by the caller takes the place of GenTime; with neither, the clock.
TEST(TimestampTrust, ValidationTimeChoice) {
  TSAOptions o;
  // One expiry date serves the whole test: the validation times chosen below fall on either side
  // of it.
  o.tsaNotAfter = unixTime(2025, 1, 1);
  TestTSA tsa = testing::makeTestTSA(o);
  CertPool roots = pool(tsa.caPEM());
  TimestampView ts = timestampOf(testing::stampResponse(tsa, imprint()), at(kGenTime));
  EXPECT_EQ(message(verifyTimestampWithTrust(ts, roots.get(), Time{})), "");
  // The caller's 2030 overrides a GenTime at which the certificate was still valid.
  EXPECT_EQ(message(verifyTimestampWithTrust(ts, roots.get(), at(unixTime(2030, 1, 1)))),
            chainError(X509_V_ERR_CERT_HAS_EXPIRED));
  // A validation time earlier than GenTime is accepted as well: it is used for the certificates'
  // dates and is not compared with the token's time.
  EXPECT_EQ(message(verifyTimestampWithTrust(ts, roots.get(), at(unixTime(2022, 1, 1)))), "");

  // The chain check on its own: no time given at all means today, after the TSA expired.
  auto signer = parseCertificate(tsa.tsaDER());
  // Dereferencing signer below needs a parsed certificate, so the test stops here if parsing
  // failed.
  ASSERT_TRUE(signer.ok());
  // The first instant of year 1 is the zero time, which the chain check reads as no GenTime.
  const der::GeneralizedTime zero{1, 1, 1, 0, 0, 0, 0};
  // With both times zero the system clock decides, so this expectation holds on a machine whose
  // clock is past 2025-01-01.
  EXPECT_EQ(message(verifyTimestampChain(*signer, {tsa.tsaDER()}, roots.get(), Time{}, zero)),
            chainError(X509_V_ERR_CERT_HAS_EXPIRED));
  EXPECT_EQ(
      message(verifyTimestampChain(*signer, {tsa.tsaDER()}, roots.get(), Time{}, kGenTimeDER)), "");
}

TEST(TimestampTrust, ImprintAndTime) {
  const TestTSA& tsa = plainTSA();
  CertPool roots = pool(tsa.caPEM());
  StampOptions fraction;
  // 250000 microseconds written with three digits make the token's GenTime 12:00:00.25.
  fraction.genTimeMicros = 250000;
  fraction.precisionDigits = 3;
  const Bytes whole = testing::stampResponse(tsa, imprint());
  const Bytes quarter = testing::stampResponse(tsa, imprint(), fraction);
  const std::string digest = hash::SHA256Hex(headPayload());
  const std::string otherDigest = hash::SHA256Hex("another head");
  // A correct digest of the right payload, made with another algorithm. Its row shows that the
  // imprint algorithm itself must be SHA-256.
  const Bytes sha384 = digestOf(EVP_sha384(), asBytes(headPayload()));

  // Times are matched by whole second. Against a GenTime of 12:00:00.25, a recorded 12:00:00.9 and
  // 12:00:00 both pass, whereas 11:59:59.999 fails although it is just 0.251 seconds away. Two
  // zero times are refused even though they are equal. The recorded digest must match exactly, so
  // upper-case hex of the right hash is an error too.
  struct Case {
    std::string name;
    Bytes token;
    Time recorded;
    std::string digest;
    std::string want;
  } cases[] = {
      {"same second", whole, at(kGenTime), digest, ""},
      {"written at another offset", whole, at(kGenTime, 0, 5 * 3600 + 1800), digest, ""},
      {"a fraction later within the second", quarter, at(kGenTime, 900000000), digest, ""},
      {"a fraction earlier within the second", quarter, at(kGenTime), digest, ""},
      {"one second later", whole, at(kGenTime + 1), digest,
       "the timestamp time 2024-05-01T12:00:01Z is not the token GenTime 2024-05-01T12:00:00Z"},
      {"a fraction earlier, in the second before", quarter, at(kGenTime - 1, 999000000), digest,
       "the timestamp time 2024-05-01T11:59:59.999Z is not the token GenTime "
       "2024-05-01T12:00:00.25Z"},
      {"no recorded time", whole, Time{}, digest,
       "the timestamp time 0001-01-01T00:00:00Z is not the token GenTime 2024-05-01T12:00:00Z"},
      {"both unset", craftedToken(tsa, testing::tstInfo(imprint(), {1, 1, 1, 0, 0, 0, 0})), Time{},
       digest,
       "the timestamp time 0001-01-01T00:00:00Z is not the token GenTime 0001-01-01T00:00:00Z"},
      {"another digest recorded", whole, at(kGenTime), otherDigest,
       "the token imprints " + digest + ", not " + otherDigest},
      {"upper-case digest recorded", whole, at(kGenTime),
       [&] {
         std::string up = digest;
         // Hex digits are plain ASCII, so toupper changes the letters a to f and leaves the
         // numbers as they are.
         for (auto& ch : up) ch = static_cast<char>(toupper(ch));
         return up;
       }(),
       "the token imprints " + digest + ", not " +
           [&] {
             // Builds the same upper-case text again, because the message quotes the recorded
             // digest as it was written.
             std::string up = digest;
             for (auto& ch : up) ch = static_cast<char>(toupper(ch));
             return up;
           }()},
      {"SHA-384 imprint", craftedToken(tsa, testing::tstInfo(sha384, kGenTimeDER, 1, oid::sha384)),
       at(kGenTime), digest, "the token imprints 2.16.840.1.101.3.4.2.2, not SHA-256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimestampView ts = timestampOf(c.token, c.recorded);
    // Replaces the digest that timestampOf() filled in. The token keeps its own imprint, so the
    // two can disagree.
    ts.Digest = c.digest;
    EXPECT_EQ(message(verifyTimestampWithTrust(ts, roots.get(), Time{})), c.want);
  }
}

// Decoding, then imprint and time, then certificates, then signature, then path.
TEST(TimestampTrust, FirstFailureInOrder) {
  const TestTSA& tsa = plainTSA();
  // These roots would fail each token at the path step, so a row that reports something else shows
  // that its check ran before the path was built.
  CertPool wrongRoots = pool(otherTSA().caPEM());
  StampOptions noCert;
  // Without the signer's certificate the signature cannot be checked. The row with a wrong time
  // uses such a token to show that the time is compared first.
  noCert.includeSignerCert = false;
  Bytes badSignature = [&] {
    testing::TokenParts p = testing::validTokenParts(tsa, imprint(), kGenTimeDER);
    testing::SignerParts s;
    s.sid = testing::sidIssuerSerial(tsa.tsaCert.get());
    // Attributes are correct for the content and the certificate, which lets the token through the
    // earlier checks up to its signature.
    s.signedAttrs = testing::standardSignedAttrs(*p.eContent, tsa.tsaDER());
    // Fixed filler bytes take the place of a computed signature.
    s.signature = Bytes(256, 0x5a);
    p.signerInfos = {testing::signerInfo(s, tsa.tsaKey.get())};
    return testing::response(p);
  }();
  // Just the start of the message is listed, since some of them end with detail from a lower layer
  // that the test does not pin.
  struct Case {
    std::string name;
    Bytes token;
    Time recorded;
    std::string wantPrefix;
  } cases[] = {
      {"no token", {}, at(kGenTime), "timestamp carries no RFC 3161 token"},
      {"not DER", asBytes("not a response"), at(kGenTime), "response is not DER: "},
      {"time before signer and roots", testing::stampResponse(tsa, imprint(), noCert),
       at(kGenTime + 60), "the timestamp time 2024-05-01T12:01:00Z is not the token GenTime"},
      {"no certificate before roots", testing::stampResponse(tsa, imprint(), noCert), at(kGenTime),
       "the token carries no signer certificate"},
      {"signature before roots", badSignature, at(kGenTime),
       "the CMS SignerInfo signature does not verify: "},
      {"roots last", testing::stampResponse(tsa, imprint()), at(kGenTime),
       chainError(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = message(
        verifyTimestampWithTrust(timestampOf(c.token, c.recorded), wrongRoots.get(), Time{}));
    // Searching backwards from position 0 can match at the very start alone, so this is a
    // starts-with test; the full message is printed when it fails.
    EXPECT_EQ(got.rfind(c.wantPrefix, 0), 0u) << got;
  }
}

// The intermediate pool skips the signer's own encoding and encodings that are not certificates.
TEST(TimestampTrust, ChainSkipsSignerAndUnparsableCertificates) {
  // The chained authority is needed here because its signer reaches the root only through an
  // intermediate, which makes the contents of the certificate list matter.
  const ChainedTSA& ch = chained();
  auto signer = parseCertificate(ch.tsa.tsaDER());
  ASSERT_TRUE(signer.ok());
  CertPool roots = pool(testing::certPEM(ch.rootCert.get()));
  // A SEQUENCE holding the integer 7 is well-formed DER but no certificate, so it gets past a DER
  // check and fails as a certificate.
  const Bytes junk = der::sequence({der::integer(7)});
  // The list holds junk, the signer itself and the intermediate. The first two must be passed over
  // without an error, leaving the intermediate to complete the path.
  EXPECT_EQ(message(verifyTimestampChain(*signer, {junk, ch.tsa.tsaDER(), ch.tsa.caDER()},
                                         roots.get(), Time{}, kGenTimeDER)),
            "");
  // Dropping the intermediate gives a missing-issuer error and not a parse error, which confirms
  // that it made the path above work and that junk is skipped quietly.
  EXPECT_EQ(message(verifyTimestampChain(*signer, {junk, ch.tsa.tsaDER()}, roots.get(), Time{},
                                         kGenTimeDER)),
            chainError(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY));
}

TEST(TimestampTrust, GenTimeInstant) {
  // The first moment of year 1 maps to the zero Time, which the other tests rely on as the mark
  // for an unset time.
  EXPECT_TRUE(genTimeInstant({1, 1, 1, 0, 0, 0, 0}).isZero());
  // A single nanosecond later is already a set time, so the fraction takes part in the zero test.
  EXPECT_FALSE(genTimeInstant({1, 1, 1, 0, 0, 0, 1}).isZero());
  Time t = genTimeInstant({2024, 5, 1, 12, 0, 0, 250000000});
  // Trailing zeros of the fraction are dropped: 250000000 nanoseconds print as .25.
  EXPECT_EQ(formatRFC3339UTC(t), "2024-05-01T12:00:00.25Z");
  // Ties the DER form of the date to the Unix seconds that the tests above record.
  EXPECT_EQ(t.seconds, kGenTime);
}

}  // namespace
}  // namespace vesk
