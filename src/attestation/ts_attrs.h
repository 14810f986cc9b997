#pragma once
// The signed attributes of a time-stamp token's SignerInfo: what binds the CMS signature to the
// token's TSTInfo (content type and message digest) and to the certificate that made it (the
// ESS signing-certificate attribute, ESSCertID with SHA-1 or ESSCertIDv2 with SHA-256, SHA-384
// or SHA-512).

#include <openssl/evp.h>

#include <optional>
#include <span>

#include "attestation/x509.h"
#include "der/reader.h"
#include "util/error.h"

namespace vesk {

// An attribute or attribute value does not decode.
extern const Sentinel ErrTimestampAttrsMalformed;
// The attributes decode but do not bind the signature to this TSTInfo and this certificate.
extern const Sentinel ErrTimestampAttrsBinding;

// Checks that the signed attributes bind the token. attrs is the contents of the SignerInfo's
// signedAttrs [0] element (the concatenated attribute encodings; empty when it has none),
// eContent the encapsulated TSTInfo encoding, signer the certificate that matched the
// SignerInfo (null when none did). Checks, stopping at the first failure: attributes present, a
// signer with an encoding, every attribute decodes and each of contentType, messageDigest,
// signingCertificate and signingCertificateV2 appears at most once with exactly one value (other
// attribute types are skipped unchecked), contentType is id-ct-TSTInfo, messageDigest is the
// SHA-256 of eContent, and each signing-certificate attribute present names the signer by
// certificate hash and, when it carries one, by issuer and serial number. Fails with an error
// wrapping exactly one of the two sentinels above.
Status VerifyTimestampSignedAttrs(std::span<const uint8_t> attrs, std::span<const uint8_t> eContent,
                                  const TokenCertificate* signer);

// Whether the cryptographic module runs in FIPS 140-3 mode, in which the SHA-1 of ESSCertID is
// refused. By default this asks OpenSSL whether its default properties require FIPS.
using FipsModeQuery = bool (*)();
bool fipsModeEnabled();
// Replaces the question (for tests); gives back the one it replaces. nullptr restores the
// default.
FipsModeQuery setFipsModeQuery(FipsModeQuery query);

// The certificate hash an ESSCertIDv2 names with algorithm alg (nullopt when the field is
// absent): SHA-256 for absent or id-sha256, SHA-384 for id-sha384, SHA-512 for id-sha512. Any
// other algorithm fails as unbound.
Expected<Bytes> certDigest(const std::optional<der::ObjectIdentifier>& alg,
                           std::span<const uint8_t> raw);

// Whether the GeneralNames contents hold a directoryName ([4], constructed) whose contents are
// exactly rawName, the encoding of a Name. Other kinds of name are passed over; the answer is
// false at the first element that does not decode, or when none is left.
bool generalNamesHoldDirectoryName(std::span<const uint8_t> names,
                                   std::span<const uint8_t> rawName);

}  // namespace vesk
