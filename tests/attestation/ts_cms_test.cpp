/*
 * Checks how timestamp responses are decoded and their CMS signature verified, from the response
 * bytes to the certificate that signed. Test authorities built in memory produce whole responses,
 * which are parsed, stripped of their certificates and verified, either stage by stage or through
 * one helper that returns the first error. Crafted responses start from a valid token, change one
 * aspect and compare the resulting error text, so the order of the checks under test is pinned as
 * well. Keys and certificates live in function-local statics shared between the tests, and tables
 * hold references and raw pointers into them.
 */
#include "attestation/ts_cms.h"

#include <gtest/gtest.h>

#include <functional>

#include "attestation/ts_attrs.h"
#include "support/der_build.h"
#include "support/tsa.h"

namespace vesk {
namespace {

namespace oid = testing::oid;
using testing::KeyKind;
using testing::SignerParts;
using testing::TokenParts;

// Built on the first call and kept until the process ends, so keys are generated once and the
// returned reference can be stored in case tables. Tests must treat it as shared and read-only.
const testing::TestTSA& rsaTSA() {
  static const testing::TestTSA tsa = testing::makeTestTSA({});
  return tsa;
}

const testing::TestTSA& ecdsaTSA() {
  // Only the authority's own key is ECDSA here. The CA key stays RSA, so the certificate is signed
  // with a different key type from the one that signs tokens.
  static const testing::TestTSA tsa = [] {
    testing::TSAOptions o;
    o.caKey = KeyKind::RSA;
    o.tsaKey = KeyKind::ECDSA;
    return testing::makeTestTSA(o);
  }();
  return tsa;
}

// The SHA-256 digest that tokens are stamped over. The test of real responses expects the SHA-256
// OID and exactly these bytes back, so changing the digest here means changing that OID too.
const Bytes& imprint() {
  static const Bytes b = digestOf(EVP_sha256(), asBytes("a signed tree head"));
  return b;
}

// Encodes as 20240501120000Z. The trailing zero case searches a TSTInfo for exactly that text, so
// a different time here must be changed there as well.
const der::GeneralizedTime kGenTime{2024, 5, 1, 12, 0, 0, 0};

// Decodes and verifies a response the way a caller does, up to the CMS signature.
Expected<TokenCertificate> decodeAndVerify(const Bytes& response) {
  // Each stage runs only if the one before it succeeded, and its error is passed on unchanged.
  // That lets the tests compare messages from parsing, certificate extraction and verification
  // through this one function.
  auto cms = parseTimestampCMS(response);
  if (!cms) return cms.error();
  auto ders = tsCertificates(cms->sd.Certificates);
  if (!ders) return ders.error();
  return tsVerifyCMS(cms->sd, *ders);
}

TEST(TimestampCMS, RealResponsesDecodeAndVerify) {
  struct Case {
    const char* name;
    // A reference is enough because both authorities are static and outlive the table.
    const testing::TestTSA& tsa;
    testing::StampOptions opts;
    const char* genTime;
    size_t certificates;
  };
  // The digest is set before the tweak runs, so a tweak sees it and may override it.
  auto opts = [](const EVP_MD* ess, auto&& tweak) {
    testing::StampOptions o;
    o.essCertIDDigest = ess;
    tweak(o);
    return o;
  };
  auto none = [](testing::StampOptions&) {};
  const Case cases[] = {
      {"RSA, ESSCertID", rsaTSA(), opts(EVP_sha1(), none), "2024-05-01T12:00:00Z", 1},
      {"RSA, ESSCertIDv2 SHA-256", rsaTSA(), opts(EVP_sha256(), none), "2024-05-01T12:00:00Z", 1},
      {"RSA, ESSCertIDv2 SHA-384", rsaTSA(), opts(EVP_sha384(), none), "2024-05-01T12:00:00Z", 1},
      {"RSA, ESSCertIDv2 SHA-512", rsaTSA(), opts(EVP_sha512(), none), "2024-05-01T12:00:00Z", 1},
      {"ECDSA, ESSCertID", ecdsaTSA(), opts(EVP_sha1(), none), "2024-05-01T12:00:00Z", 1},
      {"ECDSA, ESSCertIDv2 SHA-256", ecdsaTSA(), opts(EVP_sha256(), none), "2024-05-01T12:00:00Z",
       1},
      {"fraction, nonce, accuracy and the CA carried", rsaTSA(),
       opts(EVP_sha256(),
            [](testing::StampOptions& o) {
              // The fraction is 250000 microseconds, or .250 at three digits. DER forbids trailing
              // zeros in a fraction, so the expected time ends in .25Z.
              o.genTime = testing::unixTime(2030, 12, 31, 23, 59, 59);
              o.genTimeMicros = 250000;
              o.precisionDigits = 3;
              o.nonce = 0x7766;
              o.accuracy = true;
              // The CA certificate travels beside the signer's, which is why this case expects two
              // certificates and the others one.
              o.includeCACert = true;
              o.serial = 987654321;
            }),
       "2030-12-31T23:59:59.25Z", 2},
  };
  for (const auto& c : cases) {
    // Adds the case name to failures reported inside this iteration. A failed ASSERT still leaves
    // the whole test, so later cases do not run.
    SCOPED_TRACE(c.name);
    Bytes response = testing::stampResponse(c.tsa, imprint(), c.opts);
    // The stages are called one by one here instead of through decodeAndVerify, so that the values
    // between them can be checked too.
    auto cms = parseTimestampCMS(response);
    ASSERT_TRUE(cms) << cms.error().message();
    EXPECT_EQ(cms->info.MessageImprint.HashAlgorithm.Algorithm.dotted(), "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(cms->info.MessageImprint.HashedMessage, imprint());
    EXPECT_EQ(der::rfc3339(cms->info.GenTime), c.genTime);
    EXPECT_EQ(cms->info.SerialNumber.toInt64(), c.opts.serial);
    EXPECT_EQ(cms->info.Policy.dotted(), "1.2.3.4.1");

    auto ders = tsCertificates(cms->sd.Certificates);
    ASSERT_TRUE(ders) << ders.error().message();
    ASSERT_EQ(ders->size(), c.certificates);
    // Looks for the certificate anywhere in the list, since its position is not part of what is
    // tested when the CA is carried as well.
    EXPECT_TRUE(std::find(ders->begin(), ders->end(), c.tsa.tsaDER()) != ders->end());

    auto signers = tsParseSignerInfos(cms->sd.SignerInfos);
    ASSERT_TRUE(signers);
    ASSERT_EQ(signers->size(), 1u);
    std::vector<TokenCertificate> certs;
    // The vector is filled completely before matching and stays in scope while the returned
    // pointer is used. Growing it later could invalidate a pointer to one of its elements.
    for (const Bytes& d : *ders) certs.push_back(parseCertificate(d).value());
    const TokenCertificate* matched = tsMatchSigner((*signers)[0], certs);
    ASSERT_NE(matched, nullptr);
    EXPECT_EQ(matched->der, c.tsa.tsaDER());

    // Verification does its own matching from the DER list, and must arrive at the same
    // certificate as the separate match above.
    auto signer = tsVerifyCMS(cms->sd, *ders);
    ASSERT_TRUE(signer) << signer.error().message();
    EXPECT_EQ(signer->der, c.tsa.tsaDER());
  }
}

// The response with its status replaced and its token kept as it is.
Bytes withStatus(const Bytes& response, int64_t status) {
  der::Reader r(response);
  auto seq = r.readSequence();
  // The helper returns a value, so the ASSERT macros, which return void on failure, cannot be used
  // here.
  EXPECT_TRUE(seq);
  // The read is needed for its effect: it moves the reader past the old status so that the next
  // element is the token.
  EXPECT_TRUE(seq->readAny());  // the status, replaced
  auto token = seq->readAny();
  EXPECT_TRUE(token);
  // The token is copied with its tag and length, byte for byte, so its signature stays valid. The
  // status lies outside the signed token and can be replaced freely.
  return der::sequence({der::sequence({der::integer(status)}),
                        Bytes(token->encoding.begin(), token->encoding.end())});
}

// The response with extra bytes placed after the SignedData inside the ContentInfo's [0].
Bytes withContentAfterSignedData(const Bytes& response, const Bytes& extra) {
  der::Reader r(response);
  auto seq = r.readSequence();
  auto status = seq->readAny();
  auto ci = seq->readSequence();
  auto type = ci->readAny();
  auto content = ci->readAny();
  EXPECT_TRUE(status && type && content);
  // The [0] tag is explicit, so its contents are the complete SignedData element with its own tag
  // and length. The extra bytes can simply be appended behind it.
  Bytes signedData(content->contents.begin(), content->contents.end());
  // The outer lengths are computed afresh, so they cover the extra bytes. The only thing left to
  // refuse is the second element inside [0].
  return der::sequence({Bytes(status->encoding.begin(), status->encoding.end()),
                        der::sequence({Bytes(type->encoding.begin(), type->encoding.end()),
                                       der::explicitTag(0, der::concat({signedData, extra}))})});
}

// Status 1 must pass like status 0, while the crafted cases show 2 and -1 being refused even with
// a token present.
TEST(TimestampCMS, GrantedWithModificationsIsAccepted) {
  Bytes response = withStatus(testing::stampResponse(rsaTSA(), imprint()), 1);
  auto signer = decodeAndVerify(response);
  ASSERT_TRUE(signer) << signer.error().message();
  EXPECT_EQ(signer->der, rsaTSA().tsaDER());
}

TEST(TimestampCMS, RealESSCertIDTokenIsRefusedInFipsMode) {
  testing::StampOptions o;
  o.essCertIDDigest = EVP_sha1();
  Bytes response = testing::stampResponse(rsaTSA(), imprint(), o);
  // The unary plus turns the captureless lambda into a plain function pointer. The hook is global
  // state, so the previous one is kept for restoring.
  FipsModeQuery previous = setFipsModeQuery(+[] { return true; });
  auto refused = decodeAndVerify(response);
  // Restored before the first assertion, because a failing ASSERT returns at once and would leave
  // FIPS mode on for the tests that follow.
  setFipsModeQuery(previous);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrTimestampAttrsBinding));
  EXPECT_EQ(refused.error().message(),
            "timestamp signed attributes do not bind the token: ESSCertID requires SHA-1, which "
            "is refused in FIPS mode; use signingCertificateV2 with SHA-256 or stronger");
  // The same bytes verify once the hook is back, which shows that the mode caused the refusal and
  // not a fault in the token.
  EXPECT_TRUE(decodeAndVerify(response));
}

TEST(TimestampCMS, AbsentCertificatesFieldGivesNoCertificates) {
  testing::StampOptions o;
  o.includeSignerCert = false;
  auto cms = parseTimestampCMS(testing::stampResponse(rsaTSA(), imprint(), o));
  ASSERT_TRUE(cms);
  // The field is absent rather than present and empty. Extraction must turn that into an empty
  // list, not an error.
  EXPECT_FALSE(cms->sd.Certificates);
  auto ders = tsCertificates(cms->sd.Certificates);
  ASSERT_TRUE(ders);
  EXPECT_TRUE(ders->empty());
}

// Material for crafted tokens: the RSA TSA, a second certificate under the same CA, an Ed25519
// and a DSA signer.
struct Crafting {
  // Members are initialised in the order they are declared: the certificate below needs both this
  // authority and the other key, so those two must stay above it.
  const testing::TestTSA& tsa = rsaTSA();
  EvpPkeyPtr otherKey = testing::makeKey(KeyKind::ECDSA);
  // It shares its issuer with the TSA certificate, so an issuer and serial identifier tells the
  // two apart by the serial alone.
  X509Ptr otherCert = testing::issueCertificate(tsa, otherKey.get(), "vesk other TSA", 77);
  testing::TestTSA ed25519 = [] {
    testing::TSAOptions o;
    o.tsaKey = KeyKind::Ed25519;
    return testing::makeTestTSA(o);
  }();
  testing::TestTSA dsa = [] {
    testing::TSAOptions o;
    o.tsaKey = KeyKind::DSA;
    return testing::makeTestTSA(o);
  }();
  // Made from the same imprint and time as valid(), so attributes computed over it also fit the
  // content of a valid token. Change one and the other must follow.
  Bytes eContent = testing::tstInfo(imprint(), kGenTime);

  Bytes otherDER() const {
    // Starting from a null pointer makes i2d_X509 allocate the buffer and leave the pointer at its
    // start, so it can be copied from directly and must be released with OPENSSL_free.
    unsigned char* buf = nullptr;
    int n = i2d_X509(otherCert.get(), &buf);
    Bytes out(buf, buf + n);
    OPENSSL_free(buf);
    return out;
  }
  TokenParts valid() const { return testing::validTokenParts(tsa, imprint(), kGenTime); }
  // A SignerInfo for the TSA certificate over the usual attributes, with one change.
  Bytes signer(const std::function<void(SignerParts&)>& change = {}) const {
    SignerParts s;
    s.sid = testing::sidIssuerSerial(tsa.tsaCert.get());
    s.signedAttrs = testing::standardSignedAttrs(eContent, tsa.tsaDER());
    // The change runs before signing, so altered attributes still get a correct signature. A
    // change that sets the signature itself has that value used instead. An empty function
    // converts to false and is skipped.
    if (change) change(s);
    return testing::signerInfo(s, tsa.tsaKey.get());
  }
  // A valid token from another authority's certificate and key.
  TokenParts validFor(const testing::TestTSA& other) const {
    return testing::validTokenParts(other, imprint(), kGenTime);
  }
};

// Shared by two tests and built once, since it generates several keys. It is const; valid()
// returns a new set of parts that a case can alter.
const Crafting& crafting() {
  static const Crafting c;
  return c;
}

TEST(TimestampCMS, CraftedResponses) {
  const Crafting& k = crafting();
  // Each call alters its own copy of the valid parts, so no case can affect another.
  auto token = [&](const std::function<void(TokenParts&)>& change) {
    TokenParts p = k.valid();
    change(p);
    return testing::response(p);
  };
  struct Case {
    const char* name;
    Bytes response;
    // A text that ends in a space is compared as a prefix, any other text in full.
    std::string error;  // empty when the token verifies
    Bytes signer;       // the certificate that signed it, when it verifies
  };
  const Bytes tsaDER = k.tsa.tsaDER();
  const Bytes good = testing::response(k.valid());
  const Bytes attrs = testing::standardSignedAttrs(k.eContent, tsaDER);
  Bytes nonDER = good;
  // Byte 0 is the SEQUENCE tag and byte 1 the first length octet, where 0x80 is the BER mark for
  // an indefinite length.
  nonDER[1] = 0x80;  // the outer length made indefinite
  const Case cases[] = {
      {"valid", good, "", tsaDER},
      {"one byte of garbage after it", der::concat({good, Bytes{0x00}}),
       "1 bytes follow the response", {}},
      {"indefinite length", nonDER, "response is not DER: der: indefinite length is not allowed",
       {}},
      {"status not an INTEGER", der::sequence({der::sequence({der::boolean(true)})}),
       "response is not DER: der: expected INTEGER, found BOOLEAN", {}},
      {"rejection without a token", token([](TokenParts& p) { p.status = 2, p.token = false; }),
       "the authority answered with PKIStatus 2", {}},
      {"rejection with a token", token([](TokenParts& p) { p.status = 2; }),
       "the authority answered with PKIStatus 2", {}},
      {"negative status", token([](TokenParts& p) { p.status = -1; }),
       "the authority answered with PKIStatus -1", {}},
      {"granted without a token", token([](TokenParts& p) { p.token = false; }),
       "a granted response carries no token", {}},
      {"token not a ContentInfo",
       der::sequence({der::sequence({der::integer(0)}), der::integer(5)}),
       "the token is not a ContentInfo: der: expected SEQUENCE, found INTEGER", {}},
      {"ContentInfo of id-data", token([](TokenParts& p) { p.contentType = oid::data; }),
       "the token is 1.2.840.113549.1.7.1, not signed data", {}},
      {"ContentInfo without content",
       der::sequence({der::sequence({der::integer(0)}),
                      der::sequence({der::objectIdentifier(oid::signedData)})}),
       "the token is not SignedData: der: no element where one was expected", {}},
      {"bytes after the SignedData", withContentAfterSignedData(good, der::null()),
       "the token is not SignedData: der: 2 bytes follow the SignedData", {}},
      {"encapsulated id-data", token([](TokenParts& p) { p.eContentType = oid::data; }),
       "the encapsulated content is 1.2.840.113549.1.7.1, not a TSTInfo", {}},
      {"detached TSTInfo", token([](TokenParts& p) { p.eContent.reset(); }),
       "the encapsulated TSTInfo is absent", {}},
      {"empty TSTInfo", token([](TokenParts& p) { p.eContent = Bytes(); }),
       "the encapsulated TSTInfo is absent", {}},
      {"TSTInfo not a SEQUENCE", token([](TokenParts& p) { p.eContent = der::integer(5); }),
       "the TSTInfo does not parse: der: expected SEQUENCE, found INTEGER", {}},
      {"bytes after the TSTInfo",
       token([&](TokenParts& p) { p.eContent = der::concat({k.eContent, der::null()}); }),
       "the TSTInfo does not parse: der: 2 bytes follow the TSTInfo", {}},
      {"genTime with a trailing zero",
       token([](TokenParts& p) {
         p.eContent = testing::tstInfo(imprint(), kGenTime);
         Bytes& e = *p.eContent;
         // 20240501120000Z becomes 20240501120000.0Z, a form DER does not allow.
         Bytes time = der::element(der::tag::GeneralizedTime, asBytes("20240501120000Z"));
         Bytes bad = der::element(der::tag::GeneralizedTime, asBytes("20240501120000.0Z"));
         // The search covers tag and length as well as the text: 17 bytes are taken out and 19 put
         // in.
         auto at = std::search(e.begin(), e.end(), time.begin(), time.end());
         e.erase(at, at + static_cast<ptrdiff_t>(time.size()));
         e.insert(at, bad.begin(), bad.end());
         // The outer length grows by 2. Adding to one byte works only while the TSTInfo uses the
         // short length form, so the result must stay at or below 127.
         e[1] = static_cast<uint8_t>(e[1] + bad.size() - time.size());
       }),
       "the TSTInfo does not parse: der: GeneralizedTime \"20240501120000.0Z\" has trailing zeros "
       "in its fraction",
       {}},
      {"no SignerInfos", token([](TokenParts& p) { p.signerInfos.clear(); }),
       "the token carries no SignerInfos; an empty SET is not a signer", {}},
      {"SignerInfo not a SEQUENCE",
       token([](TokenParts& p) { p.signerInfos = {der::integer(1)}; }),
       "SignerInfo does not parse: der: expected SEQUENCE, found INTEGER", {}},
      {"SignerInfo with an empty signature",
       token([&](TokenParts& p) {
         // A signature that is set but empty is encoded as it is, unlike one left unset, which
         // would be computed with the key.
         p.signerInfos = {k.signer([](SignerParts& s) { s.signature = Bytes(); })};
       }),
       "a SignerInfo carries no signature", {}},
      {"certificate field that does not decode",
       token([](TokenParts& p) { p.certificates = std::vector<Bytes>{Bytes{0x30, 0x05}}; }),
       "the token certificate field is not a sequence of certificates: der: length 5 exceeds "
       "the 0 bytes left",
       {}},
      {"attribute certificate in the certificate field",
       token([&](TokenParts& p) {
         // The valid certificate has index 0, so the error names certificate 1. The expected text
         // ends in a space, which leaves the parser's own reason unchecked.
         p.certificates = std::vector<Bytes>{
             tsaDER, der::implicitTag(1, true, der::sequence({der::integer(1)}))};
       }),
       "token certificate 1 does not parse: ", {}},
      {"signer certificate not carried",
       token([&](TokenParts& p) { p.certificates = std::vector<Bytes>{k.otherDER()}; }),
       "a SignerInfo names no certificate carried in the token", {}},
      {"first SignerInfo names an absent certificate",
       token([&](TokenParts& p) {
         // Placed in front of the valid SignerInfo, this one fails to match. The token must still
         // verify, so one failure may not end the search.
         p.signerInfos.insert(p.signerInfos.begin(), k.signer([&](SignerParts& s) {
           s.sid = testing::sidIssuerSerial(k.otherCert.get());
         }));
       }),
       "", tsaDER},
      {"both SignerInfos fail: the last one's reason",
       token([&](TokenParts& p) {
         // The first fails at matching and the second at its signature. The second reason is the
         // one reported, and the next case swaps the two to show that order decides.
         p.signerInfos = {
             k.signer([&](SignerParts& s) { s.sid = testing::sidIssuerSerial(k.otherCert.get()); }),
             k.signer([](SignerParts& s) { s.signature = Bytes(256, 1); })};
       }),
       "the CMS SignerInfo signature does not verify: RSA PKCS#1 v1.5 signature mismatch", {}},
      {"both SignerInfos fail the other way round",
       token([&](TokenParts& p) {
         p.signerInfos = {
             k.signer([](SignerParts& s) { s.signature = Bytes(256, 1); }),
             k.signer([&](SignerParts& s) { s.sid = testing::sidIssuerSerial(k.otherCert.get()); })};
       }),
       "a SignerInfo names no certificate carried in the token", {}},
      {"signer by subject key identifier",
       token([&](TokenParts& p) {
         // The signature covers the signed attributes and not the identifier, so the way of naming
         // the signer can change without breaking it.
         p.signerInfos = {k.signer([&](SignerParts& s) { s.sid = testing::sidKeyID(k.tsa.tsaCert.get()); })};
       }),
       "", tsaDER},
      {"subject key identifier of an absent certificate",
       token([&](TokenParts& p) {
         p.signerInfos = {k.signer([&](SignerParts& s) { s.sid = testing::sidKeyID(k.otherCert.get()); })};
       }),
       "a SignerInfo names no certificate carried in the token", {}},
      {"issuer and serial chosen before key identifier among several",
       token([&](TokenParts& p) {
         // The other certificate comes first and has the same issuer, so taking the first
         // certificate, or comparing issuers only, would pick the wrong one.
         p.certificates = std::vector<Bytes>{k.otherDER(), tsaDER};
       }),
       "", tsaDER},
      {"digest algorithm SHA-512",
       token([&](TokenParts& p) {
         p.signerInfos = {k.signer([](SignerParts& s) { s.digestAlgorithm = oid::sha512; })};
       }),
       "CMS digest algorithm is 2.16.840.1.101.3.4.2.3, not SHA-256", {}},
      {"no signed attributes",
       token([&](TokenParts& p) {
         // CMS itself permits a SignerInfo without signed attributes, but a timestamp needs them
         // to name the signing certificate, so this is refused.
         p.signerInfos = {k.signer([](SignerParts& s) { s.signedAttrs.reset(); })};
       }),
       "timestamp signed attributes do not bind the token: the SignerInfo carries no "
       "signedAttrs; contentType, messageDigest and the signing certificate are unbound",
       {}},
      {"attributes signed under their [0] tag",
       token([&](TokenParts& p) {
         // CMS carries the attributes under [0] but signs them under the SET OF tag. A signature
         // over the carried form must therefore not verify.
         Bytes tbs = der::implicitTag(0, true, attrs);
         EvpMdCtxPtr ctx(EVP_MD_CTX_new());
         // The size goes in as the capacity of the buffer and comes back as the length written,
         // which the resize below then applies.
         size_t n = 512;
         Bytes sig(n);
         EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, k.tsa.tsaKey.get());
         EVP_DigestSign(ctx.get(), sig.data(), &n, tbs.data(), tbs.size());
         sig.resize(n);
         p.signerInfos = {k.signer([&](SignerParts& s) { s.signature = sig; })};
       }),
       "the CMS SignerInfo signature does not verify: RSA PKCS#1 v1.5 signature mismatch", {}},
      {"signature algorithm field not consulted",
       token([&](TokenParts& p) {
         p.signerInfos = {k.signer([](SignerParts& s) {
           // Only the stated algorithm changes; the key signs as before. The token still verifies
           // because the algorithm is chosen from the digest and the key type.
           s.signatureAlgorithm = der::ObjectIdentifier{{1, 2, 840, 113549, 1, 1, 10}};
         })};
       }),
       "", tsaDER},
      {"attributes bound to another certificate",
       token([&](TokenParts& p) {
         p.signerInfos = {k.signer([&](SignerParts& s) {
           // The attributes are replaced before signing, so the signature itself is correct and
           // the refusal comes from the certificate hash.
           s.signedAttrs = testing::standardSignedAttrs(k.eContent, k.otherDER());
         })};
       }),
       "timestamp signed attributes do not bind the token: the ESSCertIDv2 certHash does not "
       "match the certificate that verified the signature",
       {}},
      {"Ed25519 signer", testing::response(k.validFor(k.ed25519)), "", k.ed25519.tsaDER()},
      {"Ed25519 signer with a bad signature",
       [&] {
         TokenParts p = k.validFor(k.ed25519);
         // Built by hand because k.signer always uses the RSA authority's identifier and key.
         SignerParts s;
         s.sid = testing::sidIssuerSerial(k.ed25519.tsaCert.get());
         s.signedAttrs = testing::standardSignedAttrs(k.eContent, k.ed25519.tsaDER());
         // An Ed25519 signature is 64 bytes long, so this one has the right size and fails as a
         // mismatch. With the signature preset, no key is needed below.
         s.signature = Bytes(64, 7);
         p.signerInfos = {testing::signerInfo(s, nullptr)};
         return testing::response(p);
       }(),
       "the CMS SignerInfo signature does not verify: Ed25519 signature mismatch", {}},
      {"DSA signer", testing::response(k.validFor(k.dsa)), "unsupported CMS public key type DSA",
       {}},
  };
  for (const auto& c : cases) {
    auto got = decodeAndVerify(c.response);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->der, c.signer) << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    // The empty text was handled above, so back() has a character to read. Searching backwards
    // from position 0 can match only at the start, which makes this a prefix test.
    if (c.error.back() == ' ') {
      EXPECT_EQ(got.error().message().rfind(c.error, 0), 0u)
          << c.name << ": " << got.error().message();
    } else {
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

TEST(TimestampCMS, SigAlgFollowsTheKeyType) {
  const Crafting& k = crafting();
  struct Case {
    const char* name;
    // Borrowed from the shared material, which is never destroyed before the test ends.
    const EVP_PKEY* key;
    std::optional<tsSignatureAlgorithm> want;
  } cases[] = {
      {"RSA", k.tsa.tsaKey.get(), tsSignatureAlgorithm::RSAPKCS1v15SHA256},
      {"ECDSA", k.otherKey.get(), tsSignatureAlgorithm::ECDSASHA256},
      {"Ed25519", k.ed25519.tsaKey.get(), tsSignatureAlgorithm::Ed25519},
      {"DSA", k.dsa.tsaKey.get(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto alg = tsSigAlg(oid::sha256, c.key);
    // DSA is the row without an expected algorithm, so there the call must fail although the
    // digest is accepted.
    ASSERT_EQ(alg.ok(), c.want.has_value()) << c.name;
    if (alg) {
      EXPECT_EQ(*alg, *c.want) << c.name;
    }
    // A digest other than SHA-256 is refused for the DSA key too, with the digest message and not
    // the key type one. The digest is therefore checked first.
    auto sha384 = tsSigAlg(oid::sha384, c.key);
    ASSERT_FALSE(sha384);
    EXPECT_EQ(sha384.error().message(),
              "CMS digest algorithm is 2.16.840.1.101.3.4.2.2, not SHA-256");
  }
}

}  // namespace
}  // namespace vesk
