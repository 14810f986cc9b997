/*
 * Assembles CMS signed attributes by hand and checks which sets VerifyTimestampSignedAttrs accepts
 * as binding a time-stamp token to its content and signer certificate. Small builders produce
 * single attributes whose defaults match one shared certificate and one shared TSTInfo; tests join
 * them, spoil one part, and let runCases() compare the kind of failure and its exact message. Two
 * further tests replace the FIPS-mode question and call certDigest() directly. Because the
 * fixtures are static, hashes computed by the builders and by the verifier refer to the same
 * bytes.
 */
#include "attestation/ts_attrs.h"

#include <gtest/gtest.h>

#include "support/der_build.h"
#include "support/tsa.h"

namespace vesk {
namespace {

using testing::attribute;
using testing::directoryName;
using testing::essCertIDAttr;
using testing::essCertIDv2Attr;
using testing::issuerSerial;
namespace oid = testing::oid;

// Not used by the tests directly: it exists so that signer() has one certificate to parse and
// keep.
const testing::TestTSA& sharedTSA() {
  static const testing::TestTSA tsa = testing::makeTestTSA();
  return tsa;
}

// value() makes a certificate that does not parse fail loudly at first use. Builders read the hash
// input, issuer and serial number from this same object, which is also what the verifier receives.
const TokenCertificate& signer() {
  static const TokenCertificate cert = parseCertificate(sharedTSA().tsaDER()).value();
  return cert;
}

// The imprint is 32 filler bytes, as nothing here compares it with a payload. What matters is that
// messageDigest is computed over exactly this encoding.
const Bytes& eContent() {
  static const Bytes content =
      testing::tstInfo(Bytes(32, 0x5A), der::GeneralizedTime{2024, 5, 1, 12, 0, 0, 0});
  return content;
}

// Hashes the certificate's whole DER encoding, which is what an ESSCertID or ESSCertIDv2
// identifies a certificate by.
Bytes certHash(const EVP_MD* md) {
  return digestOf(md, signer().der);
}

// The parameter lets a test keep the attribute well formed while naming the wrong content type.
Bytes contentTypeAttr(const der::ObjectIdentifier& type = oid::tstInfo) {
  return attribute(oid::contentType, {der::objectIdentifier(type)});
}

// Another digest yields a correct hash of the right content that must still be refused: the
// SHA-384 row expects a mismatch.
Bytes messageDigestAttr(const EVP_MD* md = EVP_sha256()) {
  return attribute(oid::messageDigest, {der::octetString(digestOf(md, eContent()))});
}

// Leaves the algorithm out, and an ESSCertIDv2 without one means SHA-256, so the hash has to be
// SHA-256 as well.
Bytes goodV2() {
  return essCertIDv2Attr(std::nullopt, certHash(EVP_sha256()), std::nullopt);
}

// ESSCertID has no field for an algorithm; its hash is SHA-1 by definition.
Bytes goodV1() {
  return essCertIDAttr(certHash(EVP_sha1()), std::nullopt);
}

// Serves as an attribute the verifier has no rule for. Its value is the UTCTime form of 2024-05-01
// 12:00:00.
Bytes signingTimeAttr() {
  return attribute(oid::signingTime, {der::element(der::tag::UTCTime, asBytes("240501120000Z"))});
}

// Works while the fixture's serial number fits into 64 bits. A delta of 1 or -1 gives a
// well-formed serial that is wrong by the smallest step.
der::Integer signerSerialPlus(int64_t delta) {
  auto serial = certSerialNumber(signer().x509.get())->toInt64();
  return der::Integer::of(*serial + delta);
}

// Takes the issuer's encoding from the certificate itself, so the comparison is with the bytes the
// verifier will see.
Bytes rightIssuer() {
  return directoryName(certIssuerName(signer().x509.get()));
}

// Context tag 1 is the e-mail form of a GeneralName, which cannot match the issuer since that is a
// directory name.
Bytes rfc822(std::string_view address) {
  return der::implicitTag(1, false, asBytes(address));
}

// The names and the serial number can be spoiled independently, which lets rows tell the two
// checks and their order apart.
Bytes isWith(const Bytes& names, int64_t serialDelta = 0) {
  return issuerSerial(names, signerSerialPlus(serialDelta));
}

// Malformed stands for input that does not parse or has the wrong ASN.1 type, Unbound for input
// that parses but fails to tie the token to its content or certificate.
enum class Kind { Pass, Malformed, Unbound };

struct Case {
  const char* name;
  Bytes attrs;
  Kind kind;
  // Holds the message without the sentinel's text and the colon, which runCases() puts in front.
  // Passing rows leave it empty.
  std::string detail;
};

// Checks each set of attributes against the shared content and signer, so the attributes are the
// one thing that differs between rows.
void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Status err = VerifyTimestampSignedAttrs(c.attrs, eContent(), &signer());
    if (c.kind == Kind::Pass) {
      EXPECT_EQ(err, std::nullopt) << c.name << ": " << (err ? err->message() : "");
      continue;
    }
    // Stops the whole table if an expected error is missing, since the lines below dereference it.
    ASSERT_TRUE(err) << c.name;
    const Sentinel& want =
        c.kind == Kind::Malformed ? ErrTimestampAttrsMalformed : ErrTimestampAttrsBinding;
    // The opposite sentinel is checked too: an error that matched both kinds would otherwise pass
    // unnoticed.
    const Sentinel& other =
        c.kind == Kind::Malformed ? ErrTimestampAttrsBinding : ErrTimestampAttrsMalformed;
    EXPECT_TRUE(err->is(want)) << c.name;
    EXPECT_FALSE(err->is(other)) << c.name;
    EXPECT_EQ(err->message(), std::string(want.text) + ": " + c.detail) << c.name;
  }
}

// Order is free and attributes without a rule may repeat or hold several values. The ones that are
// checked must appear once with one value, so even two identical copies are refused. In the
// truncated row the bytes 30 05 06 announce five content bytes where one is left.
TEST(TimestampSignedAttrs, PresenceAndMultiplicity) {
  runCases({
      {"the usual three", der::concat({contentTypeAttr(), messageDigestAttr(), goodV2()}),
       Kind::Pass, ""},
      {"order does not matter", der::concat({goodV2(), messageDigestAttr(), contentTypeAttr()}),
       Kind::Pass, ""},
      {"unknown attribute twice and multi-valued",
       der::concat({signingTimeAttr(), contentTypeAttr(), signingTimeAttr(), messageDigestAttr(),
                    attribute(oid::signingTime, {der::null(), der::null()}), goodV2()}),
       Kind::Pass, ""},
      {"no attributes",
       {},
       Kind::Unbound,
       "the SignerInfo carries no signedAttrs; contentType, messageDigest and the signing "
       "certificate are unbound"},
      {"not an attribute", der::concat({contentTypeAttr(), der::null()}), Kind::Malformed,
       "signedAttrs do not parse: der: expected SEQUENCE, found NULL"},
      {"values not a SET",
       der::concat({der::sequence({der::objectIdentifier(oid::contentType), der::null()}),
                    messageDigestAttr(), goodV2()}),
       Kind::Malformed, "signedAttrs do not parse: der: expected SET, found NULL"},
      {"truncated attribute", Bytes{0x30, 0x05, 0x06}, Kind::Malformed,
       "signedAttrs do not parse: der: length 5 exceeds the 1 bytes left"},
      {"content type with two values",
       der::concat({attribute(oid::contentType, {der::objectIdentifier(oid::tstInfo),
                                                 der::objectIdentifier(oid::tstInfo)}),
                    messageDigestAttr(), goodV2()}),
       Kind::Unbound, "signed attribute 1.2.840.113549.1.9.3 carries 2 values, not one"},
      {"message digest with no value",
       der::concat({contentTypeAttr(), attribute(oid::messageDigest, {}), goodV2()}), Kind::Unbound,
       "signed attribute 1.2.840.113549.1.9.4 carries 0 values, not one"},
      {"two message digests",
       der::concat({contentTypeAttr(), messageDigestAttr(), messageDigestAttr(), goodV2()}),
       Kind::Unbound, "signed attribute 1.2.840.113549.1.9.4 appears more than once"},
      {"two signingCertificateV2", der::concat({contentTypeAttr(), goodV2(), goodV2()}),
       Kind::Unbound, "signed attribute 1.2.840.113549.1.9.16.2.47 appears more than once"},
  });
}

// A missing attribute or a wrong value is Unbound, while a value of the wrong ASN.1 type is
// Malformed. The SHA-384 row hashes the right content and still fails.
TEST(TimestampSignedAttrs, ContentTypeAndMessageDigest) {
  runCases({
      {"no content type", der::concat({messageDigestAttr(), goodV2()}), Kind::Unbound,
       "signedAttrs carry no contentType attribute"},
      {"content type not an identifier",
       der::concat({attribute(oid::contentType, {der::octetString(Bytes{1})}), messageDigestAttr(),
                    goodV2()}),
       Kind::Malformed, "the contentType signed attribute is not an OBJECT IDENTIFIER"},
      {"content type id-data",
       der::concat({contentTypeAttr(oid::data), messageDigestAttr(), goodV2()}), Kind::Unbound,
       "the contentType signed attribute is 1.2.840.113549.1.7.1, not id-ct-TSTInfo"},
      {"no message digest", der::concat({contentTypeAttr(), goodV2()}), Kind::Unbound,
       "signedAttrs carry no message-digest attribute"},
      {"message digest not an OCTET STRING",
       der::concat({contentTypeAttr(), attribute(oid::messageDigest, {der::integer(1)}), goodV2()}),
       Kind::Malformed, "the message-digest signed attribute is not an OCTET STRING"},
      {"message digest by SHA-384",
       der::concat({contentTypeAttr(), messageDigestAttr(EVP_sha384()), goodV2()}), Kind::Unbound,
       "the message-digest signed attribute does not match the encapsulated TSTInfo"},
      {"message digest of other content",
       der::concat({contentTypeAttr(),
                    attribute(oid::messageDigest, {der::octetString(Bytes(32, 0))}), goodV2()}),
       Kind::Unbound,
       "the message-digest signed attribute does not match the encapsulated TSTInfo"},
  });
}

// Either attribute is enough, but when both are present both must match: one good hash does not
// make up for a wrong one. Within an attribute the first certificate entry decides, so a right
// hash in second place is ignored, and so is a wrong one. ESSCertIDv2 must name SHA-256 or
// stronger even when its SHA-1 hash is correct.
TEST(TimestampSignedAttrs, SigningCertificateHashes) {
  const Bytes base = der::concat({contentTypeAttr(), messageDigestAttr()});
  auto with = [&](std::initializer_list<Bytes> more) {
    // Copies the common part for each row, so what one row appends cannot show up in the next.
    Bytes out = base;
    for (const Bytes& b : more) out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  // Both wrong hashes have the right length for their algorithm, 20 and 32 bytes, so it is the
  // content that must be rejected.
  const Bytes wrongV1 = essCertIDAttr(Bytes(20, 0), std::nullopt);
  const Bytes wrongV2 = essCertIDv2Attr(std::nullopt, Bytes(32, 0), std::nullopt);
  runCases({
      {"no signing certificate", base, Kind::Unbound,
       "signedAttrs carry no signingCertificate (ESSCertID) or signingCertificateV2 "
       "(ESSCertIDv2) attribute"},
      {"ESSCertID with SHA-1", with({goodV1()}), Kind::Pass, ""},
      {"ESSCertIDv2 without algorithm", with({goodV2()}), Kind::Pass, ""},
      {"ESSCertIDv2 naming SHA-256",
       with({essCertIDv2Attr(oid::sha256, certHash(EVP_sha256()), std::nullopt)}), Kind::Pass, ""},
      {"ESSCertIDv2 with SHA-384",
       with({essCertIDv2Attr(oid::sha384, certHash(EVP_sha384()), std::nullopt)}), Kind::Pass, ""},
      {"ESSCertIDv2 with SHA-512",
       with({essCertIDv2Attr(oid::sha512, certHash(EVP_sha512()), std::nullopt)}), Kind::Pass, ""},
      {"both good", with({goodV1(), goodV2()}), Kind::Pass, ""},
      {"ESSCertIDv2 naming SHA-1",
       with({essCertIDv2Attr(oid::sha1, certHash(EVP_sha1()), std::nullopt)}), Kind::Unbound,
       "ESSCertIDv2 hash algorithm 1.3.14.3.2.26 is not SHA-256, SHA-384 or SHA-512"},
      {"SHA-384 named, SHA-256 given",
       with({essCertIDv2Attr(oid::sha384, certHash(EVP_sha256()), std::nullopt)}), Kind::Unbound,
       "the ESSCertIDv2 certHash does not match the certificate that verified the signature"},
      {"ESSCertID hash wrong, ESSCertIDv2 right", with({wrongV1, goodV2()}), Kind::Unbound,
       "the ESSCertID certHash does not match the certificate that verified the signature"},
      {"ESSCertID right, ESSCertIDv2 wrong", with({goodV1(), wrongV2}), Kind::Unbound,
       "the ESSCertIDv2 certHash does not match the certificate that verified the signature"},
      {"ESSCertIDv2 names no certificate",
       with({attribute(oid::signingCertificateV2, {der::sequence({der::sequence({})})})}),
       Kind::Unbound, "the signingCertificateV2 attribute names no certificate"},
      {"ESSCertID names no certificate",
       with({attribute(oid::signingCertificate, {der::sequence({der::sequence({})})})}),
       Kind::Unbound, "the signingCertificate attribute names no certificate"},
      {"ESSCertIDv2 value not a SEQUENCE",
       with({attribute(oid::signingCertificateV2, {der::octetString(Bytes{1})})}), Kind::Malformed,
       "the signingCertificateV2 attribute does not parse: der: expected SEQUENCE, found OCTET "
       "STRING"},
      {"ESSCertID without a hash",
       with({attribute(oid::signingCertificate,
                       {der::sequence({der::sequence({der::sequence({der::null()})})})})}),
       Kind::Malformed,
       "the signingCertificate attribute does not parse: der: expected OCTET STRING, found NULL"},
      {"only the first ESSCertIDv2 counts",
       with({attribute(
           oid::signingCertificateV2,
           {der::sequence({der::sequence({der::sequence({der::octetString(certHash(EVP_sha256()))}),
                                          der::sequence({der::octetString(Bytes(32, 0))})})})})}),
       Kind::Pass, ""},
      {"a right second ESSCertIDv2 does not help",
       with({attribute(oid::signingCertificateV2,
                       {der::sequence({der::sequence(
                           {der::sequence({der::octetString(Bytes(32, 0))}),
                            der::sequence({der::octetString(certHash(EVP_sha256()))})})})})}),
       Kind::Unbound,
       "the ESSCertIDv2 certHash does not match the certificate that verified the signature"},
  });
}

// issuerSerial is optional, but once present it must agree with the certificate. The rows fix the
// order: hash first, then serial number, then issuer. In the row whose name does not decode, the
// bytes 81 05 claim five content bytes that eat into the issuer behind them, so no intact
// directory name is left to match.
TEST(TimestampSignedAttrs, IssuerSerial) {
  const Bytes base = der::concat({contentTypeAttr(), messageDigestAttr()});
  // Carries the right certificate hash, so that a failure can come from issuerSerial alone.
  auto v2 = [&](const Bytes& is) {
    return der::concat({base, essCertIDv2Attr(std::nullopt, certHash(EVP_sha256()), is)});
  };
  auto v1 = [&](const Bytes& is) {
    return der::concat({base, essCertIDAttr(certHash(EVP_sha1()), is)});
  };
  // The subject is a real name from the same certificate, which would catch a check that compared
  // the wrong one of its two names.
  const Bytes subjectName = [] {
    const unsigned char* p = nullptr;
    size_t n = 0;
    // OpenSSL hands back a pointer into the name object, not a copy. It stays valid here because
    // signer() keeps the certificate for the whole run.
    X509_NAME_get0_der(X509_get_subject_name(signer().x509.get()), &p, &n);
    return directoryName(std::span<const uint8_t>(p, n));
  }();
  runCases({
      {"right issuer and serial", v2(isWith(rightIssuer())), Kind::Pass, ""},
      {"ESSCertID with right issuer and serial", v1(isWith(rightIssuer())), Kind::Pass, ""},
      {"directoryName after another kind of name",
       v2(isWith(der::concat({rfc822("tsa@example.org"), rightIssuer()}))), Kind::Pass, ""},
      {"issuer only as rfc822Name", v2(isWith(rfc822("tsa@example.org"))), Kind::Unbound,
       "the ESSCertIDv2 issuerSerial issuer does not match the signing certificate"},
      {"issuer named by the subject's name", v2(isWith(subjectName)), Kind::Unbound,
       "the ESSCertIDv2 issuerSerial issuer does not match the signing certificate"},
      {"no general names", v2(isWith({})), Kind::Unbound,
       "the ESSCertIDv2 issuerSerial issuer does not match the signing certificate"},
      {"a name that does not decode stops the search",
       v2(isWith(der::concat({Bytes{0x81, 0x05}, rightIssuer()}))), Kind::Unbound,
       "the ESSCertIDv2 issuerSerial issuer does not match the signing certificate"},
      {"right issuer, other serial", v2(isWith(rightIssuer(), 1)), Kind::Unbound,
       "the ESSCertIDv2 issuerSerial serial number does not match the signing certificate"},
      {"ESSCertID with other serial", v1(isWith(rightIssuer(), -1)), Kind::Unbound,
       "the ESSCertID issuerSerial serial number does not match the signing certificate"},
      {"serial checked before issuer", v2(isWith(rfc822("x@y"), 1)), Kind::Unbound,
       "the ESSCertIDv2 issuerSerial serial number does not match the signing certificate"},
      {"no serial number", v2(der::sequence({der::sequence({rightIssuer()})})), Kind::Malformed,
       "the ESSCertIDv2 issuerSerial does not parse"},
      {"issuerSerial not a SEQUENCE", v1(der::integer(1)), Kind::Malformed,
       "the ESSCertID issuerSerial does not parse"},
      {"hash mismatch reported before issuerSerial",
       der::concat({base, essCertIDv2Attr(std::nullopt, Bytes(32, 1), der::integer(1))}),
       Kind::Unbound,
       "the ESSCertIDv2 certHash does not match the certificate that verified the signature"},
  });
}

// The attributes are good, so the missing certificate is the sole reason to refuse. A null pointer
// and an object with no certificate in it must give the same error.
TEST(TimestampSignedAttrs, NoSignerCertificate) {
  Bytes attrs = der::concat({contentTypeAttr(), messageDigestAttr(), goodV2()});
  const TokenCertificate empty;
  // A braced list needs one element type, and a bare nullptr has a type of its own, hence the
  // cast.
  for (const TokenCertificate* s : {static_cast<const TokenCertificate*>(nullptr), &empty}) {
    Status err = VerifyTimestampSignedAttrs(attrs, eContent(), s);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->is(ErrTimestampAttrsBinding));
    EXPECT_EQ(err->message(),
              "timestamp signed attributes do not bind the token: no signer certificate to bind");
  }
}

// Swaps the FIPS-mode question for the life of the guard.
class FipsMode {
 public:
  // The unary plus turns each lambda into a plain function pointer, giving both branches of the
  // conditional the same type. setFipsModeQuery() returns the query it replaces, which is kept for
  // the destructor.
  explicit FipsMode(bool on)
      : previous_(setFipsModeQuery(on ? +[] { return true; } : +[] { return false; })) {}
  // Restoring in the destructor also covers a failed ASSERT, which returns from the test early;
  // the replaced answer would otherwise leak into later tests.
  ~FipsMode() { setFipsModeQuery(previous_); }

 private:
  FipsModeQuery previous_;
};

// In FIPS mode the presence of an ESSCertID is enough to refuse the token. A good ESSCertIDv2
// beside it does not help, as the second row shows.
TEST(TimestampSignedAttrs, FipsModeRefusesESSCertID) {
  const std::string refusal =
      "timestamp signed attributes do not bind the token: ESSCertID requires SHA-1, which is "
      "refused in FIPS mode; use signingCertificateV2 with SHA-256 or stronger";
  const Bytes base = der::concat({contentTypeAttr(), messageDigestAttr()});
  struct Case {
    const char* name;
    Bytes attrs;
    // Describes the FIPS run alone, since with the mode off each row must pass.
    bool refusedInFips;
  } cases[] = {
      {"ESSCertID only", der::concat({base, goodV1()}), true},
      {"ESSCertID beside a good ESSCertIDv2", der::concat({base, goodV1(), goodV2()}), true},
      {"ESSCertIDv2 only", der::concat({base, goodV2()}), false},
  };
  for (const auto& c : cases) {
    {
      // The inner block ends this guard before the next one is made, so the two runs do not
      // overlap.
      FipsMode on(true);
      Status err = VerifyTimestampSignedAttrs(c.attrs, eContent(), &signer());
      if (c.refusedInFips) {
        ASSERT_TRUE(err) << c.name;
        EXPECT_TRUE(err->is(ErrTimestampAttrsBinding));
        EXPECT_EQ(err->message(), refusal) << c.name;
      } else {
        EXPECT_EQ(err, std::nullopt) << c.name;
      }
    }
    FipsMode off(false);
    // The same attributes pass once the mode is off, which shows that the refusal came from the
    // mode and not from the row's data.
    EXPECT_EQ(VerifyTimestampSignedAttrs(c.attrs, eContent(), &signer()), std::nullopt) << c.name;
  }
  // Debian's OpenSSL runs without the FIPS provider, so the real question answers no.
  EXPECT_FALSE(fipsModeEnabled());
}

// certDigest() hashes the bytes it is given without parsing them, so a plain string can stand in
// for a certificate.
TEST(TimestampSignedAttrs, CertDigestLengthsByAlgorithm) {
  Bytes raw = asBytes("certificate bytes");
  struct Case {
    // An empty value stands for an absent algorithm field and must give the same digest as naming
    // SHA-256.
    std::optional<der::ObjectIdentifier> alg;
    const EVP_MD* md;
  } cases[] = {
      {std::nullopt, EVP_sha256()},
      {oid::sha256, EVP_sha256()},
      {oid::sha384, EVP_sha384()},
      {oid::sha512, EVP_sha512()},
  };
  for (const auto& c : cases) {
    auto d = certDigest(c.alg, raw);
    // Both the comparison below and the size checks after the loop dereference the result, so a
    // refused algorithm has to stop the test here.
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, digestOf(c.md, raw));
  }
  // Fixed sizes guard against the comparison above agreeing by mistake, for instance if the
  // expected digest itself were made with the wrong algorithm.
  EXPECT_EQ(certDigest(oid::sha256, raw)->size(), 32u);
  EXPECT_EQ(certDigest(oid::sha384, raw)->size(), 48u);
  EXPECT_EQ(certDigest(oid::sha512, raw)->size(), 64u);
  // The identifier is MD5's. It is well formed but not among the accepted algorithms, so the
  // refusal counts as a binding failure and not as malformed input.
  auto md5 = certDigest(der::ObjectIdentifier{{1, 2, 840, 113549, 2, 5}}, raw);
  ASSERT_FALSE(md5);
  EXPECT_TRUE(md5.error().is(ErrTimestampAttrsBinding));
}

}  // namespace
}  // namespace vesk
