/*
 * Takes an RFC 3161 response apart and verifies the CMS signature within it. parseTimestampCMS
 * opens the layers from the outside in, namely response, ContentInfo, SignedData and TSTInfo, and
 * leaves certificates and SignerInfos encoded. tsCertificates splits the certificate field into
 * single encodings. tsVerifyCMS takes these, tries the SignerInfos in order and returns the
 * certificate of the first one whose attributes and signature hold. Whether that certificate
 * chains to a root, and whether the imprint fits the recorded digest, is for the caller to check.
 */
#include "attestation/ts_cms.h"

#include <openssl/err.h>

#include "attestation/oids.h"
#include "attestation/ts_attrs.h"
#include "der/writer.h"

namespace vesk {

namespace {

using der::ObjectIdentifier;

// Both tags have the constructed bit set, so a primitive [0], such as the key identifier in a
// SignerInfo, does not match kContext0.
const der::Tag kContext0 = der::tag::context(0, true);
const der::Tag kContext1 = der::tag::context(1, true);

Error derFail(const std::string& what) {
  return wrapf(der::ErrDER, what);
}

// Reading one element says nothing about what comes after it, so readers whose element must fill
// its whole input finish with this check.
Status trailing(const der::Reader& r, const char* what) {
  if (r.empty()) return std::nullopt;
  return derFail(strf("%zu bytes follow the %s", r.remaining(), what));
}

// PKIStatusInfo: the status and two optional elements of any kind, ignored.
struct tsPKIStatus {
  int64_t Status = 0;
  std::optional<der::Element> StatusString;
  std::optional<der::Element> FailInfo;
};

// TimeStampResp: the status and, optionally, the token (any element, decoded later).
struct tsResp {
  tsPKIStatus Status;
  std::optional<der::Element> TimeStampToken;
};

// ContentInfo: the content type and the [0] EXPLICIT content, kept undecoded.
struct tsContentInfo {
  ObjectIdentifier ContentType;
  std::optional<der::Element> Content;
};

// An AlgorithmIdentifier: the identifier and its optional parameters; further elements are
// ignored.
Expected<tsAlgID> readAlgID(der::Reader& r) {
  auto seq = r.readSequence();
  if (!seq) return seq.error();
  tsAlgID a;
  auto oid = seq->readObjectIdentifier();
  if (!oid) return oid.error();
  a.Algorithm = *oid;
  auto params = seq->readOptionalAny();
  if (!params) return params.error();
  if (*params) a.Parameters = der::RawValue::of(**params);
  return a;
}

// An absent token is not an error here, since a refusal has none. parseTimestampCMS looks at the
// status first and asks for the token afterwards.
Expected<tsResp> readResp(der::Reader& r) {
  auto seq = r.readSequence();
  if (!seq) return seq.error();
  auto st = seq->readSequence();
  if (!st) return st.error();
  tsResp resp;
  auto status = st->readInteger();
  if (!status) return status.error();
  // A DER INTEGER can have any length, so a status too wide for 64 bits is refused, not cut down
  // to a value that might read as granted.
  auto value = status->toInt64();
  if (!value) return derFail("PKIStatus does not fit 64 bits");
  resp.Status.Status = *value;
  auto text = st->readOptionalAny();
  if (!text) return text.error();
  resp.Status.StatusString = *text;
  auto failInfo = st->readOptionalAny();
  if (!failInfo) return failInfo.error();
  resp.Status.FailInfo = *failInfo;
  auto token = seq->readOptionalAny();
  if (!token) return token.error();
  resp.TimeStampToken = *token;
  return resp;
}

Expected<tsContentInfo> readContentInfo(std::span<const uint8_t> bytes) {
  der::Reader r(bytes);
  auto seq = r.readSequence();
  if (!seq) return seq.error();
  tsContentInfo ci;
  auto type = seq->readObjectIdentifier();
  if (!type) return type.error();
  ci.ContentType = *type;
  auto content = seq->readOptional(kContext0);
  if (!content) return content.error();
  ci.Content = *content;
  VESK_RETURN_IF_ERROR(trailing(r, "ContentInfo"));
  return ci;
}

Expected<tsEncap> readEncap(der::Reader& r) {
  auto seq = r.readSequence();
  if (!seq) return seq.error();
  tsEncap e;
  auto type = seq->readObjectIdentifier();
  if (!type) return type.error();
  e.EContentType = *type;
  auto wrapped = seq->readOptional(kContext0);
  if (!wrapped) return wrapped.error();
  // There are two layers to open, the EXPLICIT [0] and the OCTET STRING in it. EContent gets the
  // octets without either header, the form that both the message digest and readTSTInfo take. It
  // stays unset when [0] is absent, which parseTimestampCMS refuses.
  if (*wrapped) {
    auto inner = seq->enter(**wrapped);
    if (!inner) return inner.error();
    auto octets = inner->readOctetString();
    if (!octets) return octets.error();
    VESK_RETURN_IF_ERROR(trailing(*inner, "encapsulated content"));
    e.EContent = Bytes(octets->begin(), octets->end());
  }
  return e;
}

Expected<tsSignedData> readSignedData(std::span<const uint8_t> bytes) {
  der::Reader r(bytes);
  auto seq = r.readSequence();
  if (!seq) return seq.error();
  tsSignedData sd;
  auto version = seq->readInteger();
  if (!version) return version.error();
  sd.Version = *version;
  // Kept undecoded: the digest algorithm that counts is the one in the SignerInfo being verified,
  // which tsSigAlg checks.
  auto digests = seq->readAny();
  if (!digests) return digests.error();
  sd.DigestAlgorithms = der::RawValue::of(*digests);
  auto encap = readEncap(*seq);
  if (!encap) return encap.error();
  sd.EncapContentInfo = *encap;
  auto certs = seq->readOptional(kContext0);
  if (!certs) return certs.error();
  if (*certs) sd.Certificates = der::RawValue::of(**certs);
  auto crls = seq->readOptional(kContext1);
  if (!crls) return crls.error();
  if (*crls) sd.CRLs = der::RawValue::of(**crls);
  auto signers = seq->readAny();
  if (!signers) return signers.error();
  sd.SignerInfos = der::RawValue::of(*signers);
  VESK_RETURN_IF_ERROR(trailing(r, "SignedData"));
  return sd;
}

Expected<tsInfo> readTSTInfo(std::span<const uint8_t> bytes) {
  der::Reader r(bytes);
  auto seq = r.readSequence();
  if (!seq) return seq.error();
  tsInfo info;
  auto version = seq->readInteger();
  if (!version) return version.error();
  info.Version = *version;
  auto policy = seq->readObjectIdentifier();
  if (!policy) return policy.error();
  info.Policy = *policy;
  auto imprint = seq->readSequence();
  if (!imprint) return imprint.error();
  auto alg = readAlgID(*imprint);
  if (!alg) return alg.error();
  info.MessageImprint.HashAlgorithm = *alg;
  auto hashed = imprint->readOctetString();
  if (!hashed) return hashed.error();
  // The length is not judged here. verifyTimestampImprint compares the whole value in hex, so 20
  // bytes give 40 digits and cannot equal a SHA-256 digest of 64.
  info.MessageImprint.HashedMessage.assign(hashed->begin(), hashed->end());
  auto serial = seq->readInteger();
  if (!serial) return serial.error();
  info.SerialNumber = *serial;
  auto genTime = seq->readGeneralizedTime();
  if (!genTime) return genTime.error();
  info.GenTime = *genTime;
  auto accuracy = seq->readOptionalAny();
  if (!accuracy) return accuracy.error();
  if (*accuracy) info.Accuracy = der::RawValue::of(**accuracy);
  // From here on the optional fields are told apart by tag, so an absent one leaves the reader in
  // place for the next.
  auto ordering = seq->readOptional(der::tag::Boolean);
  if (!ordering) return ordering.error();
  if (*ordering) {
    auto v = der::parseBoolean((*ordering)->contents);
    if (!v) return v.error();
    info.Ordering = *v;
  }
  auto nonce = seq->readOptional(der::tag::Integer);
  if (!nonce) return nonce.error();
  if (*nonce) {
    auto v = der::parseInteger((*nonce)->contents);
    if (!v) return v.error();
    info.Nonce = *v;
  }
  auto tsa = seq->readOptional(kContext0);
  if (!tsa) return tsa.error();
  if (*tsa) info.TSA = der::RawValue::of(**tsa);
  auto extensions = seq->readOptional(kContext1);
  if (!extensions) return extensions.error();
  if (*extensions) info.Extensions = der::RawValue::of(**extensions);
  VESK_RETURN_IF_ERROR(trailing(r, "TSTInfo"));
  return info;
}

Expected<tsSignerInfo> readSignerInfo(der::Reader& r) {
  auto seq = r.readSequence();
  if (!seq) return seq.error();
  tsSignerInfo si;
  auto version = seq->readInteger();
  if (!version) return version.error();
  si.Version = *version;
  // Kept encoded because it has two forms, a SEQUENCE of issuer and serial number or a [0] key
  // identifier. tsMatchSigner tries both.
  auto sid = seq->readAny();
  if (!sid) return sid.error();
  si.SID = der::RawValue::of(*sid);
  auto digest = readAlgID(*seq);
  if (!digest) return digest.error();
  si.DigestAlgorithm = *digest;
  // The bytes are kept as they came, since the signature is computed over these encodings;
  // tsVerifySigner puts another header in front of them.
  auto attrs = seq->readOptional(kContext0);
  if (!attrs) return attrs.error();
  if (*attrs) si.SignedAttrs = der::RawValue::of(**attrs);
  auto sigAlg = readAlgID(*seq);
  if (!sigAlg) return sigAlg.error();
  si.SignatureAlgorithm = *sigAlg;
  auto sig = seq->readOctetString();
  if (!sig) return sig.error();
  si.Signature.assign(sig->begin(), sig->end());
  auto unsignedAttrs = seq->readOptional(kContext1);
  if (!unsignedAttrs) return unsignedAttrs.error();
  if (*unsignedAttrs) si.UnsignedAttrs = der::RawValue::of(**unsignedAttrs);
  return si;
}

const char* algorithmName(tsSignatureAlgorithm alg) {
  switch (alg) {
    case tsSignatureAlgorithm::RSAPKCS1v15SHA256:
      return "RSA PKCS#1 v1.5";
    case tsSignatureAlgorithm::ECDSASHA256:
      return "ECDSA";
    case tsSignatureAlgorithm::Ed25519:
      return "Ed25519";
  }
  return "?";
}

// Verifies sig over data with the key; the error text is the verifier's.
Status verifySignature(tsSignatureAlgorithm alg, EVP_PKEY* pub, std::span<const uint8_t> data,
                       std::span<const uint8_t> sig) {
  // OpenSSL's error queue belongs to the thread and outlives calls, so stale entries are dropped
  // before the messages below are taken from it.
  ERR_clear_error();
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return Error(takeOpenSSLError("out of memory"));
  // Ed25519 does its own hashing, and OpenSSL wants a null digest for it.
  const EVP_MD* md = alg == tsSignatureAlgorithm::Ed25519 ? nullptr : EVP_sha256();
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, pub) != 1) {
    return Error(takeOpenSSLError("the verifier does not accept the key"));
  }
  // The one-shot call is needed because OpenSSL offers no update and final steps for Ed25519. Its
  // result is 1 for a good signature; 0 and negative values, such as for a badly encoded
  // signature, are both reported as a mismatch.
  int rc = EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data.data(), data.size());
  ERR_clear_error();
  if (rc != 1) return Error(strf("%s signature mismatch", algorithmName(alg)));
  return std::nullopt;
}

}  // namespace

Expected<TimestampCMS> parseTimestampCMS(std::span<const uint8_t> token) {
  der::Reader r(token);
  auto resp = readResp(r);
  if (!resp) return Error("response is not DER: " + resp.error().message());
  if (!r.empty()) return Error(strf("%zu bytes follow the response", r.remaining()));
  int64_t status = resp->Status.Status;
  // In RFC 3161, 0 means granted and 1 granted with modifications; those are the two statuses that
  // come with a token.
  if (status != 0 && status != 1) {
    return Error(
        strf("the authority answered with PKIStatus %lld", static_cast<long long>(status)));
  }
  if (!resp->TimeStampToken) return Error("a granted response carries no token");
  auto ci = readContentInfo(resp->TimeStampToken->encoding);
  if (!ci) return Error("the token is not a ContentInfo: " + ci.error().message());
  if (ci->ContentType != oid::kSignedData) {
    return Error("the token is " + ci->ContentType.dotted() + ", not signed data");
  }
  // The [0] is EXPLICIT, so its contents are a complete SignedData element. When it is absent, the
  // empty span fails in readSignedData and gets the same error text as bad content.
  auto sd = readSignedData(ci->Content ? ci->Content->contents : std::span<const uint8_t>());
  if (!sd) return Error("the token is not SignedData: " + sd.error().message());
  const tsEncap& encap = sd->EncapContentInfo;
  if (encap.EContentType != oid::kCtTSTInfo) {
    return Error("the encapsulated content is " + encap.EContentType.dotted() + ", not a TSTInfo");
  }
  if (!encap.EContent || encap.EContent->empty()) {
    return Error("the encapsulated TSTInfo is absent");
  }
  // The fields come from the same octets that stay in sd, over which tsVerifyCMS later checks the
  // message digest. Until that has succeeded, the returned info is merely decoded, not verified.
  auto info = readTSTInfo(*encap.EContent);
  if (!info) return Error("the TSTInfo does not parse: " + info.error().message());
  return TimestampCMS{std::move(*sd), std::move(*info)};
}

Expected<std::vector<Bytes>> tsCertificates(const std::optional<der::RawValue>& field) {
  std::vector<Bytes> out;
  // A missing field gives an empty list, not an error; verifyTimestampWithTrust turns that into
  // its own message.
  if (!field) return out;
  der::Reader r(field->contents());
  while (!r.empty()) {
    auto e = r.readAny();
    if (!e) {
      return Error("the token certificate field is not a sequence of certificates: " +
                   e.error().message());
    }
    // The whole encoding is taken, header included, because parseCertificate needs it and the
    // certificate hashes are computed over it. An element that is no certificate is noticed when
    // tsVerifyCMS parses it.
    out.emplace_back(e->encoding.begin(), e->encoding.end());
  }
  return out;
}

// One SignerInfo that does not decode or has an empty signature fails the whole set, even when an
// earlier one is good.
Expected<std::vector<tsSignerInfo>> tsParseSignerInfos(const der::RawValue& raw) {
  std::vector<tsSignerInfo> out;
  der::Reader r(raw.contents());
  while (!r.empty()) {
    auto si = readSignerInfo(r);
    if (!si) return Error("SignerInfo does not parse: " + si.error().message());
    if (si->Signature.empty()) return Error("a SignerInfo carries no signature");
    out.push_back(std::move(*si));
  }
  if (out.empty()) return Error("the token carries no SignerInfos; an empty SET is not a signer");
  return out;
}

// The result points into certs, or is null when nothing matches. It is good until certs is
// changed, and tsVerifyCMS computes an index from it.
const TokenCertificate* tsMatchSigner(const tsSignerInfo& si,
                                      const std::vector<TokenCertificate>& certs) {
  // A key identifier is no SEQUENCE, so for that form the read fails and control falls through to
  // the second search.
  der::Reader r(si.SID.encoding);
  if (auto seq = r.readSequence()) {
    auto issuer = seq->readAny();
    std::optional<der::Integer> serial;
    if (issuer) {
      if (auto n = seq->readInteger()) serial = *n;
    }
    if (issuer && serial && r.empty()) {
      for (const TokenCertificate& c : certs) {
        auto certSerial = certSerialNumber(c.x509.get());
        auto name = certIssuerName(c.x509.get());
        // Serial numbers are unique per issuer only, so the issuer name must match as well, byte
        // for byte.
        if (certSerial && *certSerial == *serial &&
            std::equal(name.begin(), name.end(), issuer->encoding.begin(),
                       issuer->encoding.end())) {
          return &c;
        }
      }
    }
  }
  auto keyID = si.SID.contents();
  // This [0] is IMPLICIT, so the contents are the key identifier itself. Empty identifiers are
  // ruled out on both sides, or a certificate without one could match.
  if (si.SID.tag.cls == der::Class::ContextSpecific && si.SID.tag.number == 0 && !keyID.empty()) {
    for (const TokenCertificate& c : certs) {
      auto ski = certSubjectKeyID(c.x509.get());
      if (!ski.empty() && std::equal(ski.begin(), ski.end(), keyID.begin(), keyID.end())) {
        return &c;
      }
    }
  }
  return nullptr;
}

Expected<tsSignatureAlgorithm> tsSigAlg(const der::ObjectIdentifier& digest, const EVP_PKEY* pub) {
  if (digest != oid::kSHA256) {
    return Error("CMS digest algorithm is " + digest.dotted() + ", not SHA-256");
  }
  // The key type picks the scheme. A null key becomes EVP_PKEY_NONE and ends as unsupported, and
  // so does a key restricted to RSA-PSS, which has a type of its own.
  switch (pub ? EVP_PKEY_get_base_id(pub) : EVP_PKEY_NONE) {
    case EVP_PKEY_RSA:
      return tsSignatureAlgorithm::RSAPKCS1v15SHA256;
    case EVP_PKEY_EC:
      return tsSignatureAlgorithm::ECDSASHA256;
    case EVP_PKEY_ED25519:
      return tsSignatureAlgorithm::Ed25519;
    default:
      break;
  }
  const char* name = pub ? EVP_PKEY_get0_type_name(pub) : nullptr;
  return Error(strf("unsupported CMS public key type %s", name ? name : "unknown"));
}

Status tsVerifySigner(const tsSignerInfo& si, const TokenCertificate& cert,
                      std::span<const uint8_t> eContent) {
  // Borrowed from the certificate, so it is not freed here.
  EVP_PKEY* pub = X509_get0_pubkey(cert.x509.get());
  auto alg = tsSigAlg(si.DigestAlgorithm.Algorithm, pub);
  if (!alg) return alg.error();
  auto attrs = si.SignedAttrs ? si.SignedAttrs->contents() : std::span<const uint8_t>();
  // The signature covers just the attributes. This check extends it to the content through the
  // message digest and to cert through its hash, so both steps must succeed. Absent attributes
  // arrive as an empty span and are refused here.
  if (auto err = VerifyTimestampSignedAttrs(attrs, eContent, &cert)) return err;
  // CMS signs the attributes under the universal SET tag, not the [0] they travel under.
  Bytes signedBytes = der::element(der::tag::Set, attrs);
  if (auto err = verifySignature(*alg, pub, signedBytes, si.Signature)) {
    return Error("the CMS SignerInfo signature does not verify: " + err->message());
  }
  return std::nullopt;
}

Expected<TokenCertificate> tsVerifyCMS(const tsSignedData& sd, const std::vector<Bytes>& certDERs) {
  auto signers = tsParseSignerInfos(sd.SignerInfos);
  if (!signers) return signers.error();
  std::vector<TokenCertificate> certs;
  for (size_t i = 0; i < certDERs.size(); ++i) {
    auto c = parseCertificate(certDERs[i]);
    // Stricter than verifyTimestampChain, which skips what it cannot parse: here one bad
    // certificate fails the token, even if no SignerInfo names it.
    if (!c) {
      return Error(strf("token certificate %zu does not parse: %s", i, c.error().message()));
    }
    certs.push_back(std::move(*c));
  }
  std::span<const uint8_t> eContent;
  if (sd.EncapContentInfo.EContent) eContent = *sd.EncapContentInfo.EContent;
  // tsParseSignerInfos guarantees at least one SignerInfo, so the loop always sets this.
  std::optional<Error> last;
  // One good SignerInfo is enough. When none holds, the error returned is that of the last one
  // tried.
  for (const tsSignerInfo& si : *signers) {
    const TokenCertificate* cert = tsMatchSigner(si, certs);
    if (!cert) {
      last = Error("a SignerInfo names no certificate carried in the token");
      continue;
    }
    auto err = tsVerifySigner(si, *cert, eContent);
    // cert is a pointer to const into certs, so its index is worked out to reach the element
    // itself, which can then be moved out.
    if (!err) return std::move(certs[static_cast<size_t>(cert - certs.data())]);
    last = *err;
  }
  return *last;
}

}  // namespace vesk
