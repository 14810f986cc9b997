#pragma once
// The CMS structure of an RFC 3161 time-stamp response: the authority's status, the ContentInfo
// wrapping a SignedData, its encapsulated TSTInfo, the certificates it carries, and the
// SignerInfo whose signature over the signed attributes makes the token.
//
// Typical use, for a response's bytes:
//
//   auto cms = parseTimestampCMS(token);              // decode every layer
//   ... check cms->info.MessageImprint and cms->info.GenTime ...
//   auto ders = tsCertificates(cms->sd.Certificates);  // the carried certificate encodings
//   auto signer = tsVerifyCMS(cms->sd, *ders);         // who signed it, signature checked
//   ... validate signer->x509's path with *ders as intermediates ...
//
// Every failure is an error value whose text says why the token is refused.

#include <optional>
#include <span>
#include <vector>

#include "attestation/x509.h"
#include "der/reader.h"
#include "util/error.h"
#include "util/text.h"

namespace vesk {

// AlgorithmIdentifier: the algorithm and its parameters (any element, kept, not consulted).
struct tsAlgID {
  der::ObjectIdentifier Algorithm;
  std::optional<der::RawValue> Parameters;
};

// MessageImprint: the hash algorithm and the hashed message.
struct tsImprint {
  tsAlgID HashAlgorithm;
  Bytes HashedMessage;
};

// TSTInfo. Only MessageImprint and GenTime are examined; the rest is carried as decoded.
// Accuracy takes whatever element follows GenTime, if any (the fields after it are not used).
struct tsInfo {
  der::Integer Version;
  der::ObjectIdentifier Policy;
  tsImprint MessageImprint;
  der::Integer SerialNumber;
  der::GeneralizedTime GenTime;
  std::optional<der::RawValue> Accuracy;
  bool Ordering = false;
  std::optional<der::Integer> Nonce;
  std::optional<der::RawValue> TSA;
  std::optional<der::RawValue> Extensions;
};

// EncapsulatedContentInfo: the content type and, unless detached, the content octets (for a
// time-stamp token, the TSTInfo encoding).
struct tsEncap {
  der::ObjectIdentifier EContentType;
  std::optional<Bytes> EContent;
};

// SignedData. Certificates and CRLs are the [0] and [1] IMPLICIT elements when present;
// SignerInfos is the element (a SET) whose contents are the SignerInfos.
struct tsSignedData {
  der::Integer Version;
  der::RawValue DigestAlgorithms;
  tsEncap EncapContentInfo;
  std::optional<der::RawValue> Certificates;
  std::optional<der::RawValue> CRLs;
  der::RawValue SignerInfos;
};

// SignerInfo. SID is an IssuerAndSerialNumber SEQUENCE or a [0] subject key identifier;
// SignedAttrs is the [0] IMPLICIT element whose contents are the signed attributes.
struct tsSignerInfo {
  der::Integer Version;
  der::RawValue SID;
  tsAlgID DigestAlgorithm;
  std::optional<der::RawValue> SignedAttrs;
  tsAlgID SignatureAlgorithm;
  Bytes Signature;
  std::optional<der::RawValue> UnsignedAttrs;
};

// A decoded response: the SignedData of its token and the TSTInfo it encapsulates.
struct TimestampCMS {
  tsSignedData sd;
  tsInfo info;
};

// The signature algorithms a token's signer may use; which one follows from the key type.
enum class tsSignatureAlgorithm {
  RSAPKCS1v15SHA256,  // RSASSA-PKCS1-v1_5 with SHA-256
  ECDSASHA256,        // ECDSA with SHA-256, DER ECDSA-Sig-Value
  Ed25519,            // pure Ed25519 over the signed bytes themselves
};

// Decodes a DER TimeStampResp: PKIStatusInfo, then the token, a ContentInfo of signed data whose
// SignedData encapsulates a TSTInfo. Nothing may follow the response, the ContentInfo, the
// SignedData or the TSTInfo. Fails on a status other than granted (0) or granted with
// modifications (1), a missing token, another content type, a detached or empty TSTInfo, and on
// any decoding failure. Does not look at certificates or signatures.
Expected<TimestampCMS> parseTimestampCMS(std::span<const uint8_t> token);

// The encodings of the certificates in a SignedData's Certificates field, one copy of each
// element's complete encoding in token order; empty when the field is absent or empty. The
// elements are not parsed as certificates here. Fails when the contents are not a series of
// elements.
Expected<std::vector<Bytes>> tsCertificates(const std::optional<der::RawValue>& field);

// The SignerInfos in the contents of the SignerInfos element, in order. Fails when one does not
// decode, when one carries an empty signature, and when there is none at all.
Expected<std::vector<tsSignerInfo>> tsParseSignerInfos(const der::RawValue& raw);

// Verifies the token's CMS signature and gives the certificate that made it. Decodes the
// SignerInfos, parses every certificate of certDERs (all must parse), then tries each
// SignerInfo in order: the first whose certificate is carried and whose signature and signed
// attributes verify wins. When none does, fails with the last SignerInfo's reason.
Expected<TokenCertificate> tsVerifyCMS(const tsSignedData& sd, const std::vector<Bytes>& certDERs);

// The carried certificate a SignerInfo names: by issuer Name encoding and serial number when its
// SID is an IssuerAndSerialNumber, else (or when that matches nothing) by subject key identifier
// when its SID is a non-empty [0]. The first match in token order; null when none matches.
const TokenCertificate* tsMatchSigner(const tsSignerInfo& si,
                                      const std::vector<TokenCertificate>& certs);

// Checks one SignerInfo against its certificate: the algorithm (tsSigAlg), the signed
// attributes (VerifyTimestampSignedAttrs), then the signature over the signed attributes
// re-encoded under the universal SET tag, as CMS signs them.
Status tsVerifySigner(const tsSignerInfo& si, const TokenCertificate& cert,
                      std::span<const uint8_t> eContent);

// The signature algorithm for a SignerInfo's digest algorithm and the signer's public key: the
// digest must be id-sha256, and the key RSA, EC or Ed25519. The SignerInfo's own signature
// algorithm field plays no part.
Expected<tsSignatureAlgorithm> tsSigAlg(const der::ObjectIdentifier& digest, const EVP_PKEY* pub);

}  // namespace vesk
