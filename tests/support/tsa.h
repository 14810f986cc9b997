#pragma once
// A test time-stamping authority: a CA and a TSA certificate made in memory, real RFC 3161
// responses made by OpenSSL's own time-stamping code (TS_RESP_CTX), and builders for tokens put
// together by hand with the DER writer, for structures a real authority does not produce.
//
// Typical use:
//
//   auto tsa = vesk::testing::makeTestTSA();                 // CA (ECDSA) and TSA (RSA)
//   Bytes imprint = ...32-byte SHA-256 of what is stamped...;
//   Bytes response = vesk::testing::stampResponse(tsa, imprint);
//   std::string roots = tsa.caPEM();                          // the trust-root bundle
//
// Every helper aborts the test run (by throwing std::runtime_error) when OpenSSL refuses a step;
// none of them is meant to fail in a passing test.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "attestation/x509.h"
#include "der/reader.h"
#include "util/text.h"

namespace vesk::testing {

enum class KeyKind { RSA, ECDSA, Ed25519, DSA };

// A fresh key pair: RSA 2048, ECDSA P-256, Ed25519, or DSA 2048 (slow; only for refusals).
EvpPkeyPtr makeKey(KeyKind kind);

// Seconds since the Unix epoch of a UTC date and time.
int64_t unixTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// What makeTestTSA makes. Validity bounds are seconds since the Unix epoch.
struct TSAOptions {
  KeyKind caKey = KeyKind::ECDSA;
  KeyKind tsaKey = KeyKind::RSA;
  int64_t caNotBefore = unixTime(2020, 1, 1);
  int64_t caNotAfter = unixTime(2040, 1, 1);
  int64_t tsaNotBefore = unixTime(2021, 1, 1);
  int64_t tsaNotAfter = unixTime(2035, 1, 1);
  int64_t tsaSerial = 0x1234;
  // The TSA certificate's extended key usage: a critical id-kp-timeStamping when true, none
  // otherwise (OpenSSL's TSA refuses to sign without it, so only crafted tokens use false).
  bool timeStampingEKU = true;
  // Whether the TSA certificate carries a subjectKeyIdentifier extension.
  bool subjectKeyID = true;
  // The digests the CA certificate (self-signed, or signed by the root in makeChainedTSA) and
  // the TSA certificate are signed with; null signs with SHA-256 (Ed25519 keys take none).
  // MD5 needs an RSA signing key: OpenSSL's ECDSA does not sign MD5 digests.
  const EVP_MD* caCertDigest = nullptr;
  const EVP_MD* tsaCertDigest = nullptr;
};

// A self-signed CA ("CN=vesk test CA") and a TSA certificate it issued ("CN=vesk test TSA"),
// with their private keys.
struct TestTSA {
  EvpPkeyPtr caKey;
  X509Ptr caCert;
  EvpPkeyPtr tsaKey;
  X509Ptr tsaCert;

  Bytes caDER() const;
  Bytes tsaDER() const;
  // The CA certificate in PEM form, as a TSA roots bundle holds it.
  std::string caPEM() const;
};
TestTSA makeTestTSA(const TSAOptions& opts = {});

// A TSA one level further down: a self-signed root ("CN=vesk test root CA", ECDSA) issued the
// intermediate CA ("CN=vesk test intermediate CA") that tsa holds as its CA, which issued the
// TSA certificate. intermediateEKU, when not empty, gives the intermediate an extended key usage
// extension with that value in OpenSSL's configuration form (for example
// "anyExtendedKeyUsage" or "critical,serverAuth").
struct ChainedTSA {
  EvpPkeyPtr rootKey;
  X509Ptr rootCert;
  TestTSA tsa;
};
ChainedTSA makeChainedTSA(const TSAOptions& opts = {}, const std::string& intermediateEKU = "");

// A certificate in PEM form.
std::string certPEM(const X509* cert);
// Another certificate issued by tsa's CA for key (a second signer, say), with its own subject
// and serial, a critical timeStamping EKU and a subjectKeyIdentifier.
X509Ptr issueCertificate(const TestTSA& tsa, EVP_PKEY* key, const std::string& commonName,
                         int64_t serial);

// How stampResponse asks OpenSSL's TSA to answer.
struct StampOptions {
  // genTime: whole seconds since the epoch, microseconds, and how many fraction digits (0 to 6)
  // the authority writes.
  int64_t genTime = unixTime(2024, 5, 1, 12, 0, 0);
  long genTimeMicros = 0;
  int precisionDigits = 0;
  int64_t serial = 1;
  // The ESS certificate identifier: SHA-1 gives a signingCertificate (ESSCertID), SHA-256,
  // SHA-384 or SHA-512 a signingCertificateV2 (ESSCertIDv2).
  const EVP_MD* essCertIDDigest = EVP_sha256();
  // The SignerInfo's digest algorithm.
  const EVP_MD* signerDigest = EVP_sha256();
  // Whether the request asks for the signer certificate, and whether the CA certificate is
  // carried too.
  bool includeSignerCert = true;
  bool includeCACert = false;
  std::optional<int64_t> nonce;
  // Whether the TSTInfo carries an accuracy of one second.
  bool accuracy = false;
};

// A real DER TimeStampResp from OpenSSL's time-stamping code, stamping imprint (the 32-byte
// SHA-256 of the stamped data) with tsa's TSA certificate and key.
Bytes stampResponse(const TestTSA& tsa, std::span<const uint8_t> imprint,
                    const StampOptions& opts = {});

// --- Tokens built by hand ------------------------------------------------------------------

namespace oid {
extern const der::ObjectIdentifier data;                  // 1.2.840.113549.1.7.1
extern const der::ObjectIdentifier signedData;            // 1.2.840.113549.1.7.2
extern const der::ObjectIdentifier tstInfo;               // 1.2.840.113549.1.9.16.1.4
extern const der::ObjectIdentifier contentType;           // 1.2.840.113549.1.9.3
extern const der::ObjectIdentifier messageDigest;         // 1.2.840.113549.1.9.4
extern const der::ObjectIdentifier signingTime;           // 1.2.840.113549.1.9.5
extern const der::ObjectIdentifier signingCertificate;    // 1.2.840.113549.1.9.16.2.12
extern const der::ObjectIdentifier signingCertificateV2;  // 1.2.840.113549.1.9.16.2.47
extern const der::ObjectIdentifier sha1;                  // 1.3.14.3.2.26
extern const der::ObjectIdentifier sha256;                // 2.16.840.1.101.3.4.2.1
extern const der::ObjectIdentifier sha384;                // 2.16.840.1.101.3.4.2.2
extern const der::ObjectIdentifier sha512;                // 2.16.840.1.101.3.4.2.3
extern const der::ObjectIdentifier rsaEncryption;         // 1.2.840.113549.1.1.1
}  // namespace oid

// A TSTInfo: version 1, policy 1.2.3.4.1, the imprint under hashAlg, serial and genTime.
Bytes tstInfo(std::span<const uint8_t> imprint, const der::GeneralizedTime& genTime,
              int64_t serial = 1, const der::ObjectIdentifier& hashAlg = oid::sha256);

// One Attribute: SEQUENCE { type, SET { values in the order given } }.
Bytes attribute(const der::ObjectIdentifier& type, std::initializer_list<Bytes> values);
// An issuerSerial: SEQUENCE { GeneralNames SEQUENCE { names }, serial }.
Bytes issuerSerial(std::span<const uint8_t> generalNamesContents, const der::Integer& serial);
// A directoryName general name ([4] EXPLICIT Name) for a Name encoding.
Bytes directoryName(std::span<const uint8_t> nameDER);
// The issuerSerial that names cert correctly.
Bytes issuerSerialOf(const X509* cert);
// A signingCertificate attribute with one ESSCertID (SHA-1 hash and optional issuerSerial).
Bytes essCertIDAttr(std::span<const uint8_t> certHash, const std::optional<Bytes>& issuerSerial);
// A signingCertificateV2 attribute with one ESSCertIDv2; hashAlg absent leaves the field out.
Bytes essCertIDv2Attr(const std::optional<der::ObjectIdentifier>& hashAlg,
                      std::span<const uint8_t> certHash, const std::optional<Bytes>& issuerSerial);
// The usual signed attributes (contents of the [0] element): contentType id-ct-TSTInfo,
// messageDigest SHA-256 of eContent, and a signingCertificateV2 naming certDER by SHA-256.
Bytes standardSignedAttrs(std::span<const uint8_t> eContent, std::span<const uint8_t> certDER);

// Signs the signed-attribute contents as CMS does (under the universal SET tag): SHA-256 with
// RSA PKCS#1 v1.5 or ECDSA, pure Ed25519 for an Ed25519 key.
Bytes signAttrs(EVP_PKEY* key, std::span<const uint8_t> attrsContents);

// SignerInfo identifiers: IssuerAndSerialNumber of cert, or [0] with its subject key identifier.
Bytes sidIssuerSerial(const X509* cert);
Bytes sidKeyID(const X509* cert);

// A SignerInfo. When signature is absent, it is made with key over signedAttrs.
struct SignerParts {
  Bytes sid;
  der::ObjectIdentifier digestAlgorithm = oid::sha256;
  std::optional<Bytes> signedAttrs;  // contents of the [0] element; absent leaves it out
  der::ObjectIdentifier signatureAlgorithm = oid::rsaEncryption;
  std::optional<Bytes> signature;
};
Bytes signerInfo(const SignerParts& parts, EVP_PKEY* key);

// A whole response. certificates absent leaves the field out; eContent absent detaches the
// content; token false gives a response with a status only.
struct TokenParts {
  int64_t status = 0;
  bool token = true;
  der::ObjectIdentifier contentType = oid::signedData;
  der::ObjectIdentifier eContentType = oid::tstInfo;
  std::optional<Bytes> eContent;
  std::optional<std::vector<Bytes>> certificates;
  std::vector<Bytes> signerInfos;
};
Bytes response(const TokenParts& parts);

// A complete, valid crafted response: TSTInfo over imprint at genTime, tsa's certificate
// carried, one SignerInfo by issuer and serial with the standard attributes, signed with
// tsa's key. The starting point for tables that change one part.
TokenParts validTokenParts(const TestTSA& tsa, std::span<const uint8_t> imprint,
                           const der::GeneralizedTime& genTime);

}  // namespace vesk::testing
