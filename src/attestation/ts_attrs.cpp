/*
 * Decides whether a token's signed attributes tie its signature to the time-stamp content and to
 * the signing certificate. The attribute bytes are first gathered into a map of the known types;
 * content type, message digest and certificate attributes are then checked from that map in this
 * order, and the first failure ends the run. Failures wrap one of two sentinels, one for bytes
 * that do not decode and one for attributes that decode but bind the wrong thing or nothing. The
 * FIPS query is process-wide state, consulted when an ESSCertID is checked.
 */
#include "attestation/ts_attrs.h"

#include <map>
#include <string>
#include <vector>

#include "attestation/oids.h"

namespace vesk {

const Sentinel ErrTimestampAttrsMalformed{"timestamp signed attributes are malformed"};
const Sentinel ErrTimestampAttrsBinding{"timestamp signed attributes do not bind the token"};

namespace {

using der::ObjectIdentifier;

Error attrsMalformed(const std::string& detail) {
  return wrapf(ErrTimestampAttrsMalformed, detail);
}

Error attrsUnbound(const std::string& detail) {
  return wrapf(ErrTimestampAttrsBinding, detail);
}

bool defaultFipsQuery() {
  return EVP_default_properties_is_fips_enabled(nullptr) != 0;
}

// Never null: setFipsModeQuery puts the default back when given nullptr, so fipsModeEnabled can
// call it without a test.
FipsModeQuery currentFipsQuery = defaultFipsQuery;

// The single value of each known attribute type, by the type's dotted text.
using AttrMap = std::map<std::string, der::RawValue>;

struct Attribute {
  ObjectIdentifier type;
  std::vector<der::Element> values;
};

// Accepts any number of values, including none. parseTimestampAttrs judges the count, because that
// is a binding failure and matters for the known types alone.
Expected<Attribute> readAttribute(der::Reader& r) {
  auto seq = r.readSequence();
  if (!seq) return seq.error();
  Attribute a;
  auto type = seq->readObjectIdentifier();
  if (!type) return type.error();
  a.type = *type;
  auto values = seq->readSet();
  if (!values) return values.error();
  while (!values->empty()) {
    auto v = values->readAny();
    if (!v) return v.error();
    a.values.push_back(*v);
  }
  return a;
}

bool isKnownType(const ObjectIdentifier& t) {
  return t == oid::kContentType || t == oid::kMessageDigest || t == oid::kSigningCertificate ||
         t == oid::kSigningCertificateV2;
}

Expected<AttrMap> parseTimestampAttrs(std::span<const uint8_t> attrs) {
  AttrMap got;
  der::Reader r(attrs);
  while (!r.empty()) {
    auto a = readAttribute(r);
    if (!a) return attrsMalformed("signedAttrs do not parse: " + a.error().message());
    // This test stands before the duplicate and count tests, so two signingTime attributes pass
    // while two messageDigest attributes fail. An unknown attribute must still decode to get this
    // far.
    if (!isKnownType(a->type)) continue;
    std::string name = a->type.dotted();
    // emplace would silently keep the first of two values and leave the second unchecked, so a
    // repeat is refused here.
    if (got.count(name)) {
      return attrsUnbound(strf("signed attribute %s appears more than once", name));
    }
    if (a->values.size() != 1) {
      return attrsUnbound(
          strf("signed attribute %s carries %zu values, not one", name, a->values.size()));
    }
    got.emplace(name, der::RawValue::of(a->values[0]));
  }
  return got;
}

const der::RawValue* lookup(const AttrMap& got, const ObjectIdentifier& type) {
  auto it = got.find(type.dotted());
  return it == got.end() ? nullptr : &it->second;
}

Status checkContentTypeAttr(const AttrMap& got) {
  const der::RawValue* v = lookup(got, oid::kContentType);
  if (!v) return attrsUnbound("signedAttrs carry no contentType attribute");
  der::Reader r(v->encoding);
  auto oid = r.readObjectIdentifier();
  if (!oid || !r.empty()) {
    return attrsMalformed("the contentType signed attribute is not an OBJECT IDENTIFIER");
  }
  // This attribute puts the kind of content under the signature, so a signature made for other CMS
  // content is not taken for one over a TSTInfo.
  if (*oid != oid::kCtTSTInfo) {
    return attrsUnbound("the contentType signed attribute is " + oid->dotted() +
                        ", not id-ct-TSTInfo");
  }
  return std::nullopt;
}

Status checkMessageDigestAttr(const AttrMap& got, std::span<const uint8_t> eContent) {
  const der::RawValue* v = lookup(got, oid::kMessageDigest);
  if (!v) return attrsUnbound("signedAttrs carry no message-digest attribute");
  der::Reader r(v->encoding);
  auto octets = r.readOctetString();
  if (!octets || !r.empty()) {
    return attrsMalformed("the message-digest signed attribute is not an OCTET STRING");
  }
  // SHA-256 is fixed here because tsVerifySigner calls tsSigAlg first, which refuses a SignerInfo
  // with another digest algorithm. The hash runs over the octets inside the OCTET STRING, without
  // its tag and length.
  Bytes want = digestOf(EVP_sha256(), eContent);
  // Without the length test, an empty digest on this side would equal an empty attribute value.
  if (want.size() != 32 || !std::equal(octets->begin(), octets->end(), want.begin(), want.end())) {
    return attrsUnbound(
        "the message-digest signed attribute does not match the encapsulated TSTInfo");
  }
  return std::nullopt;
}

// The issuer is kept as an undecoded GeneralNames element, to be searched later for a directory
// name.
struct IssuerSerial {
  der::Element issuer;
  der::Integer serialNumber;
};

// Shared by both certificate ID forms: got is the hash the token names, want the same digest
// computed over the signer's DER encoding, and kind goes into the error texts. The hash alone
// decides when is is absent; otherwise serial number and issuer must match too.
Status checkCertBinding(const char* kind, std::span<const uint8_t> got, const Bytes& want,
                        const std::optional<der::Element>& is, const TokenCertificate& signer) {
  if (!std::equal(got.begin(), got.end(), want.begin(), want.end())) {
    return attrsUnbound(
        strf("the %s certHash does not match the certificate that verified the signature", kind));
  }
  if (!is) return std::nullopt;
  der::Reader outer(is->encoding);
  auto seq = outer.readSequence();
  // Stays empty when any of the nested reads fails, so one test below covers them all.
  std::optional<IssuerSerial> parsed;
  if (seq) {
    auto issuer = seq->readAny();
    if (issuer) {
      auto serial = seq->readInteger();
      if (serial) parsed = IssuerSerial{*issuer, *serial};
    }
  }
  if (!parsed || !outer.empty()) {
    return attrsMalformed(strf("the %s issuerSerial does not parse", kind));
  }
  auto serial = certSerialNumber(signer.x509.get());
  if (!serial || *serial != parsed->serialNumber) {
    return attrsUnbound(
        strf("the %s issuerSerial serial number does not match the signing certificate", kind));
  }
  // Passing the contents drops the outer SEQUENCE header and leaves the names one after another,
  // as the search expects them.
  if (!generalNamesHoldDirectoryName(parsed->issuer.contents, certIssuerName(signer.x509.get()))) {
    return attrsUnbound(
        strf("the %s issuerSerial issuer does not match the signing certificate", kind));
  }
  return std::nullopt;
}

// One ESSCertID or ESSCertIDv2 as decoded; hashAlgorithm stays empty for ESSCertID and when an
// ESSCertIDv2 leaves it out.
struct CertID {
  std::optional<ObjectIdentifier> hashAlgorithm;
  // A view, not a copy: it is valid as long as the attribute value it was read from.
  std::span<const uint8_t> certHash;
  std::optional<der::Element> issuerSerial;
};

Expected<CertID> readCertID(der::Reader& certs, bool v2) {
  auto seq = certs.readSequence();
  if (!seq) return seq.error();
  CertID id;
  if (v2) {
    // The algorithm may be left out, so the tag decides: a SEQUENCE here is the algorithm, and
    // anything else is left for the OCTET STRING read below.
    auto alg = seq->readOptional(der::tag::Sequence);
    if (!alg) return alg.error();
    if (*alg) {
      auto algSeq = seq->enter(**alg);
      if (!algSeq) return algSeq.error();
      auto oid = algSeq->readObjectIdentifier();
      if (!oid) return oid.error();
      auto params = algSeq->readOptionalAny();
      if (!params) return params.error();
      id.hashAlgorithm = *oid;
    }
  }
  auto hash = seq->readOctetString();
  if (!hash) return hash.error();
  id.certHash = *hash;
  auto is = seq->readOptionalAny();
  if (!is) return is.error();
  id.issuerSerial = *is;
  return id;
}

// Decodes a SigningCertificate or SigningCertificateV2 value: the SEQUENCE OF certificate IDs
// and an optional, ignored policies element, with nothing after the value.
Expected<std::vector<CertID>> readSigningCertificate(const der::RawValue& v, bool v2) {
  der::Reader r(v.encoding);
  auto seq = r.readSequence();
  if (!seq) return seq.error();
  auto certs = seq->readSequence();
  if (!certs) return certs.error();
  std::vector<CertID> ids;
  while (!certs->empty()) {
    auto id = readCertID(*certs, v2);
    if (!id) return id.error();
    ids.push_back(*id);
  }
  auto policies = seq->readOptionalAny();
  if (!policies) return policies.error();
  if (!r.empty()) return wrapf(der::ErrDER, strf("%zu bytes follow the value", r.remaining()));
  return ids;
}

Status checkESSCertID(const der::RawValue& v, const TokenCertificate& signer) {
  auto ids = readSigningCertificate(v, false);
  if (!ids) {
    return attrsMalformed("the signingCertificate attribute does not parse: " +
                          ids.error().message());
  }
  if (ids->empty()) return attrsUnbound("the signingCertificate attribute names no certificate");
  // Asked after decoding, so a malformed attribute is reported as such in FIPS mode too, and
  // before SHA-1 is used.
  if (fipsModeEnabled()) {
    return attrsUnbound(
        "ESSCertID requires SHA-1, which is refused in FIPS mode; use signingCertificateV2 with "
        "SHA-256 or stronger");
  }
  // The first ID is the one that names the signing certificate. Further IDs have to decode but are
  // not compared.
  const CertID& first = ids->front();
  return checkCertBinding("ESSCertID", first.certHash, digestOf(EVP_sha1(), signer.der),
                          first.issuerSerial, signer);
}

Status checkESSCertIDv2(const der::RawValue& v, const TokenCertificate& signer) {
  auto ids = readSigningCertificate(v, true);
  if (!ids) {
    return attrsMalformed("the signingCertificateV2 attribute does not parse: " +
                          ids.error().message());
  }
  if (ids->empty()) {
    return attrsUnbound("the signingCertificateV2 attribute names no certificate");
  }
  const CertID& first = ids->front();
  auto want = certDigest(first.hashAlgorithm, signer.der);
  if (!want) return want.error();
  return checkCertBinding("ESSCertIDv2", first.certHash, *want, first.issuerSerial, signer);
}

// When both attributes are present both must hold, so a good V2 does not excuse a bad V1. In FIPS
// mode a token carrying both therefore fails on its ESSCertID.
Status checkSigningCertAttrs(const AttrMap& got, const TokenCertificate& signer) {
  const der::RawValue* v1 = lookup(got, oid::kSigningCertificate);
  const der::RawValue* v2 = lookup(got, oid::kSigningCertificateV2);
  if (!v1 && !v2) {
    return attrsUnbound(
        "signedAttrs carry no signingCertificate (ESSCertID) or signingCertificateV2 "
        "(ESSCertIDv2) attribute");
  }
  if (v1) {
    if (auto err = checkESSCertID(*v1, signer)) return err;
  }
  if (v2) {
    if (auto err = checkESSCertIDv2(*v2, signer)) return err;
  }
  return std::nullopt;
}

}  // namespace

bool fipsModeEnabled() {
  return currentFipsQuery();
}

FipsModeQuery setFipsModeQuery(FipsModeQuery query) {
  FipsModeQuery previous = currentFipsQuery;
  currentFipsQuery = query ? query : defaultFipsQuery;
  return previous;
}

Expected<Bytes> certDigest(const std::optional<der::ObjectIdentifier>& alg,
                           std::span<const uint8_t> raw) {
  if (!alg || *alg == oid::kSHA256) return digestOf(EVP_sha256(), raw);
  if (*alg == oid::kSHA384) return digestOf(EVP_sha384(), raw);
  if (*alg == oid::kSHA512) return digestOf(EVP_sha512(), raw);
  return attrsUnbound("ESSCertIDv2 hash algorithm " + alg->dotted() +
                      " is not SHA-256, SHA-384 or SHA-512");
}

bool generalNamesHoldDirectoryName(std::span<const uint8_t> names,
                                   std::span<const uint8_t> rawName) {
  der::Reader r(names);
  while (!r.empty()) {
    auto name = r.readAny();
    if (!name) return false;
    // Names are compared byte for byte, so an equal name written with another ASN.1 string type
    // does not match.
    if (name->tag == der::tag::context(4, true) &&
        std::equal(name->contents.begin(), name->contents.end(), rawName.begin(), rawName.end())) {
      return true;
    }
  }
  return false;
}

Status VerifyTimestampSignedAttrs(std::span<const uint8_t> attrs, std::span<const uint8_t> eContent,
                                  const TokenCertificate* signer) {
  // In CMS a signature without signedAttrs covers the content directly and names no certificate
  // under the signature, so that form is refused.
  if (attrs.empty()) {
    return attrsUnbound(
        "the SignerInfo carries no signedAttrs; contentType, messageDigest and the signing "
        "certificate are unbound");
  }
  if (!signer || signer->der.empty() || !signer->x509) {
    return attrsUnbound("no signer certificate to bind");
  }
  auto got = parseTimestampAttrs(attrs);
  if (!got) return got.error();
  if (auto err = checkContentTypeAttr(*got)) return err;
  if (auto err = checkMessageDigestAttr(*got, eContent)) return err;
  return checkSigningCertAttrs(*got, *signer);
}

}  // namespace vesk
