/*
 * Makes time-stamp fixtures for tests in two ways: by running OpenSSL's own time-stamp responder,
 * or by joining DER pieces by hand so that a single field can be varied or left out. Both start
 * from a freshly keyed CA and a signing certificate issued under it. The handmade path works from
 * the inside out: the time-stamp content is encoded, signed attributes are made from its digest, a
 * key signs those attributes, and the signer info and certificates are wrapped into a response. A
 * step that depends on another's bytes must therefore be redone when those bytes change. Failures
 * that are detected here end in an exception.
 */
#include "support/tsa.h"

#include <openssl/bio.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "support/der_build.h"

namespace vesk::testing {

namespace {

// Being noreturn, it can end a branch in a function that must yield a value, so helpers can be
// nested in expressions without status checks.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("test TSA: " + what + ": " + takeOpenSSLError("no OpenSSL error"));
}

// The free function is a template argument, so the deleter holds no state. unique_ptr calls it
// only for a non-null pointer.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using TsReqPtr = std::unique_ptr<TS_REQ, Deleter<TS_REQ, TS_REQ_free>>;
using TsRespPtr = std::unique_ptr<TS_RESP, Deleter<TS_RESP, TS_RESP_free>>;
using TsRespCtxPtr = std::unique_ptr<TS_RESP_CTX, Deleter<TS_RESP_CTX, TS_RESP_CTX_free>>;
using TsImprintPtr = std::unique_ptr<TS_MSG_IMPRINT, Deleter<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>>;
using AlgorPtr = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR, X509_ALGOR_free>>;
using AsnIntPtr = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using AsnObjPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;

Bytes toDER(const X509* cert) {
  unsigned char* buf = nullptr;
  // With buf null, OpenSSL allocates the output itself, so it must be released with OPENSSL_free
  // and the bytes are copied out first.
  int n = i2d_X509(cert, &buf);
  if (n <= 0) fail("i2d_X509");
  Bytes out(buf, buf + n);
  OPENSSL_free(buf);
  return out;
}

// The value uses OpenSSL's configuration syntax: a leading "critical," sets the critical flag, and
// "hash" or "keyid" are computed from the certificates placed in the context. For a self-signed
// certificate the caller passes the certificate itself as issuer.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail(std::string("extension ") + value);
  // The certificate stores its own copy at the end of its list (-1), so ours is still ours to
  // free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The caller owns the returned name. The entries' order, O and then CN, is part of the encoded
// name, and the -1 lengths let OpenSSL measure the strings.
X509_NAME* makeName(const std::string& cn) {
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("vesk tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return name;
}

// The digest a key signs certificates with: the one asked for, else SHA-256, and none for
// Ed25519.
const EVP_MD* signingDigest(EVP_PKEY* key, const EVP_MD* wanted) {
  int id = EVP_PKEY_get_base_id(key);
  // Ed25519 hashes internally and OpenSSL refuses a separate digest for it, so null is returned
  // even when a digest was asked for.
  if (id == EVP_PKEY_ED25519) return nullptr;
  return wanted ? wanted : EVP_sha256();
}

// Callers fill this by position, so moving a field, above all among the adjacent bools, changes
// their meaning without a compile error. The key and digest pointers are borrowed.
struct CertRequest {
  EVP_PKEY* subjectKey;
  std::string subjectCN;
  int64_t serial;
  // Seconds since the Unix epoch.
  int64_t notBefore, notAfter;
  bool ca;
  bool timeStampingEKU;
  bool subjectKeyID;
  // An extended key usage value for the extension instead of the time-stamping one ("" none).
  std::string eku = "";
  // The digest the issuer signs with; null for SHA-256.
  const EVP_MD* digest = nullptr;
};

// Issues a certificate; a null issuer makes it self-signed with the subject's own key.
X509Ptr issue(const CertRequest& req, X509* issuerCert, EVP_PKEY* issuerKey) {
  X509Ptr cert(X509_new());
  // Extensions are allowed only in version 3 certificates.
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()), req.serial);
  X509_NAME* subject = makeName(req.subjectCN);
  X509_set_subject_name(cert.get(), subject);
  // The issuer field is copied from the issuer's own subject, which is what chain building matches
  // on. Both setters copy the name, so it can be freed right after.
  X509_set_issuer_name(cert.get(), issuerCert ? X509_get_subject_name(issuerCert) : subject);
  X509_NAME_free(subject);
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(req.notBefore));
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(req.notAfter));
  // The key has to be in place before the extensions, because the "hash" subject key identifier is
  // computed from it.
  X509_set_pubkey(cert.get(), req.subjectKey);
  X509* issuerForExt = issuerCert ? issuerCert : cert.get();
  if (req.ca) {
    addExtension(cert.get(), issuerForExt, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), issuerForExt, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), issuerForExt, NID_key_usage, "critical,digitalSignature");
  }
  // An explicit usage string wins over timeStampingEKU; with an empty string and a false flag the
  // extension is left out.
  if (!req.eku.empty()) {
    addExtension(cert.get(), issuerForExt, NID_ext_key_usage, req.eku.c_str());
  } else if (req.timeStampingEKU) {
    addExtension(cert.get(), issuerForExt, NID_ext_key_usage, "critical,timeStamping");
  }
  if (req.subjectKeyID) addExtension(cert.get(), issuerForExt, NID_subject_key_identifier, "hash");
  // "keyid" copies the issuer's subject key identifier, so the issuer needs that extension; the CA
  // certificates made in this file have it.
  if (issuerCert) addExtension(cert.get(), issuerForExt, NID_authority_key_identifier, "keyid");
  EVP_PKEY* signKey = issuerKey ? issuerKey : req.subjectKey;
  // Signing comes last because the signature covers every field and extension set above. On
  // success the call returns the signature's length, hence the test for a positive result.
  if (X509_sign(cert.get(), signKey, signingDigest(signKey, req.digest)) <= 0) fail("X509_sign");
  return cert;
}

// Run by the responder while it builds the token; data is the StampOptions pointer registered in
// stampResponse. The responder takes ownership of the returned integer.
ASN1_INTEGER* serialCallback(TS_RESP_CTX*, void* data) {
  ASN1_INTEGER* serial = ASN1_INTEGER_new();
  ASN1_INTEGER_set_int64(serial, static_cast<const StampOptions*>(data)->serial);
  return serial;
}

// Replaces the system clock, so the token's time is the one the test chose. The microseconds show
// only as far as the precision digits allow: 123456 with 3 digits is written as .123.
int timeCallback(TS_RESP_CTX*, void* data, long* sec, long* usec) {
  const auto* opts = static_cast<const StampOptions*>(data);
  *sec = static_cast<long>(opts->genTime);
  *usec = opts->genTimeMicros;
  return 1;
}

// The outer sequence is the attribute's value and the inner one its list of certificate
// identifiers; the optional policies that could follow the list are omitted.
Bytes certIDs(std::initializer_list<Bytes> ids) {
  return der::sequence({der::sequence(ids)});
}

}  // namespace

EvpPkeyPtr makeKey(KeyKind kind) {
  EVP_PKEY* key = nullptr;
  switch (kind) {
    case KeyKind::RSA:
      // The bit count is a variadic argument that OpenSSL reads as a size_t, so a plain int
      // literal would be undefined behaviour.
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
      break;
    case KeyKind::ECDSA:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
    case KeyKind::Ed25519:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
    // DSA needs two passes: domain parameters are generated first, and the key is then generated
    // from them.
    case KeyKind::DSA: {
      PkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
      EVP_PKEY* params = nullptr;
      if (!pctx || EVP_PKEY_paramgen_init(pctx.get()) <= 0 ||
          EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), 2048) <= 0 ||
          EVP_PKEY_paramgen(pctx.get(), &params) <= 0) {
        fail("DSA parameters");
      }
      // Owned before the next step so that the parameters are released even if key generation
      // throws.
      EvpPkeyPtr paramsOwner(params);
      PkeyCtxPtr kctx(EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr));
      if (!kctx || EVP_PKEY_keygen_init(kctx.get()) <= 0 ||
          EVP_PKEY_keygen(kctx.get(), &key) <= 0) {
        fail("DSA key");
      }
      break;
    }
  }
  if (!key) fail("key generation");
  return EvpPkeyPtr(key);
}

int64_t unixTime(int year, int month, int day, int hour, int minute, int second) {
  der::GeneralizedTime t{year, month, day, hour, minute, second, 0};
  return t.unixSeconds();
}

Bytes TestTSA::caDER() const {
  return toDER(caCert.get());
}

Bytes TestTSA::tsaDER() const {
  return toDER(tsaCert.get());
}

std::string certPEM(const X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(bio.get(), const_cast<X509*>(cert)) != 1) fail("PEM_write_bio_X509");
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminator, so the string is built
  // by length before the BIO is freed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string TestTSA::caPEM() const {
  return certPEM(caCert.get());
}

// The CA is self-signed and must exist before the signing certificate, which takes its issuer name
// and key identifier from it. The result owns both keys, so tests can issue or sign more with
// them.
TestTSA makeTestTSA(const TSAOptions& opts) {
  TestTSA t;
  t.caKey = makeKey(opts.caKey);
  t.caCert = issue({t.caKey.get(), "vesk test CA", 1, opts.caNotBefore, opts.caNotAfter, true,
                    false, true, "", opts.caCertDigest},
                   nullptr, nullptr);
  t.tsaKey = makeKey(opts.tsaKey);
  t.tsaCert =
      issue({t.tsaKey.get(), "vesk test TSA", opts.tsaSerial, opts.tsaNotBefore, opts.tsaNotAfter,
             false, opts.timeStampingEKU, opts.subjectKeyID, "", opts.tsaCertDigest},
            t.caCert.get(), t.caKey.get());
  return t;
}

// The chain is root, intermediate, signing certificate. The intermediate sits in tsa.caCert, so
// functions that take a TestTSA work unchanged and treat it as the CA; the root is reachable only
// through rootCert. An empty intermediateEKU gives the intermediate no extended key usage.
ChainedTSA makeChainedTSA(const TSAOptions& opts, const std::string& intermediateEKU) {
  ChainedTSA c;
  c.rootKey = makeKey(KeyKind::ECDSA);
  c.rootCert = issue({c.rootKey.get(), "vesk test root CA", 1, opts.caNotBefore, opts.caNotAfter,
                      true, false, true},
                     nullptr, nullptr);
  c.tsa.caKey = makeKey(opts.caKey);
  c.tsa.caCert = issue({c.tsa.caKey.get(), "vesk test intermediate CA", 2, opts.caNotBefore,
                        opts.caNotAfter, true, false, true, intermediateEKU, opts.caCertDigest},
                       c.rootCert.get(), c.rootKey.get());
  c.tsa.tsaKey = makeKey(opts.tsaKey);
  c.tsa.tsaCert = issue(
      {c.tsa.tsaKey.get(), "vesk test TSA", opts.tsaSerial, opts.tsaNotBefore, opts.tsaNotAfter,
       false, opts.timeStampingEKU, opts.subjectKeyID, "", opts.tsaCertDigest},
      c.tsa.caCert.get(), c.tsa.caKey.get());
  return c;
}

// Issues a further time-stamping certificate under the same CA for a key the caller keeps, valid
// from the start of 2021 to the start of 2035. The TSA's own certificate is untouched.
X509Ptr issueCertificate(const TestTSA& tsa, EVP_PKEY* key, const std::string& commonName,
                         int64_t serial) {
  return issue(
      {key, commonName, serial, unixTime(2021, 1, 1), unixTime(2035, 1, 1), false, true, true},
      tsa.caCert.get(), tsa.caKey.get());
}

// The imprint must be 32 bytes, the length of a SHA-256 digest, or the responder rejects the
// request and this throws. The request is encoded and handed over as DER, as a real client's would
// be.
Bytes stampResponse(const TestTSA& tsa, std::span<const uint8_t> imprint,
                    const StampOptions& opts) {
  // Drops errors left by earlier calls, so that a failure message speaks of this one.
  ERR_clear_error();
  // The request: SHA-256 imprint, optional nonce, certificate requested or not.
  TsReqPtr req(TS_REQ_new());
  TS_REQ_set_version(req.get(), 1);
  TsImprintPtr mi(TS_MSG_IMPRINT_new());
  AlgorPtr alg(X509_ALGOR_new());
  X509_ALGOR_set0(alg.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
  // The imprint and request setters copy what they are given, so each local owner still frees its
  // own object.
  TS_MSG_IMPRINT_set_algo(mi.get(), alg.get());
  Bytes digest(imprint.begin(), imprint.end());
  TS_MSG_IMPRINT_set_msg(mi.get(), digest.data(), static_cast<int>(digest.size()));
  TS_REQ_set_msg_imprint(req.get(), mi.get());
  if (opts.nonce) {
    AsnIntPtr nonce(ASN1_INTEGER_new());
    ASN1_INTEGER_set_int64(nonce.get(), *opts.nonce);
    TS_REQ_set_nonce(req.get(), nonce.get());
  }
  // This flag decides whether the responder puts certificates into the token at all.
  TS_REQ_set_cert_req(req.get(), opts.includeSignerCert ? 1 : 0);
  BioPtr reqBio(BIO_new(BIO_s_mem()));
  if (i2d_TS_REQ_bio(reqBio.get(), req.get()) != 1) fail("i2d_TS_REQ_bio");

  TsRespCtxPtr ctx(TS_RESP_CTX_new());
  // OpenSSL checks here that the certificate is fit for time stamping, so a TSA made without that
  // key usage throws; tokens for such a certificate have to be built by hand.
  if (TS_RESP_CTX_set_signer_cert(ctx.get(), tsa.tsaCert.get()) != 1) fail("signer cert");
  if (TS_RESP_CTX_set_signer_key(ctx.get(), tsa.tsaKey.get()) != 1) fail("signer key");
  if (TS_RESP_CTX_set_signer_digest(ctx.get(), opts.signerDigest) != 1) fail("signer digest");
  if (TS_RESP_CTX_set_ess_cert_id_digest(ctx.get(), opts.essCertIDDigest) != 1) {
    fail("ESS cert id digest");
  }
  // The 1 accepts dotted numbers only. The request names no policy, so this default ends up in the
  // token.
  AsnObjPtr policy(OBJ_txt2obj("1.2.3.4.1", 1));
  TS_RESP_CTX_set_def_policy(ctx.get(), policy.get());
  // The responder refuses an imprint whose algorithm has not been added here.
  TS_RESP_CTX_add_md(ctx.get(), EVP_sha256());
  // The extra certificate reaches the token only when includeSignerCert is set too, since the
  // responder adds none to a request that does not ask for certificates.
  if (opts.includeCACert) {
    STACK_OF(X509)* extra = sk_X509_new_null();
    sk_X509_push(extra, tsa.caCert.get());
    TS_RESP_CTX_set_certs(ctx.get(), extra);  // copies the stack and takes references
    // Frees the stack alone; the certificate in it still belongs to tsa.
    sk_X509_free(extra);
  }
  // One second, with no milliseconds or microseconds.
  if (opts.accuracy) TS_RESP_CTX_set_accuracy(ctx.get(), 1, 0, 0);
  TS_RESP_CTX_set_clock_precision_digits(ctx.get(), static_cast<unsigned>(opts.precisionDigits));
  // The context keeps a bare pointer to opts. That suffices because the callbacks run inside
  // TS_RESP_create_response, before this function returns.
  TS_RESP_CTX_set_serial_cb(ctx.get(), serialCallback, const_cast<StampOptions*>(&opts));
  TS_RESP_CTX_set_time_cb(ctx.get(), timeCallback, const_cast<StampOptions*>(&opts));

  TsRespPtr resp(TS_RESP_create_response(ctx.get(), reqBio.get()));
  if (!resp) fail("TS_RESP_create_response");
  // A refused request still yields a response object, only with a non-zero status and no token, so
  // a null check alone would let it through.
  const ASN1_INTEGER* status = TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp.get()));
  if (ASN1_INTEGER_get(status) != 0) fail("the TSA did not grant the request");
  unsigned char* buf = nullptr;
  int n = i2d_TS_RESP(resp.get(), &buf);
  if (n <= 0) fail("i2d_TS_RESP");
  Bytes out(buf, buf + n);
  OPENSSL_free(buf);
  return out;
}

namespace oid {
const der::ObjectIdentifier data{{1, 2, 840, 113549, 1, 7, 1}};
const der::ObjectIdentifier signedData{{1, 2, 840, 113549, 1, 7, 2}};
const der::ObjectIdentifier tstInfo{{1, 2, 840, 113549, 1, 9, 16, 1, 4}};
const der::ObjectIdentifier contentType{{1, 2, 840, 113549, 1, 9, 3}};
const der::ObjectIdentifier messageDigest{{1, 2, 840, 113549, 1, 9, 4}};
const der::ObjectIdentifier signingTime{{1, 2, 840, 113549, 1, 9, 5}};
const der::ObjectIdentifier signingCertificate{{1, 2, 840, 113549, 1, 9, 16, 2, 12}};
const der::ObjectIdentifier signingCertificateV2{{1, 2, 840, 113549, 1, 9, 16, 2, 47}};
const der::ObjectIdentifier sha1{{1, 3, 14, 3, 2, 26}};
const der::ObjectIdentifier sha256{{2, 16, 840, 1, 101, 3, 4, 2, 1}};
const der::ObjectIdentifier sha384{{2, 16, 840, 1, 101, 3, 4, 2, 2}};
const der::ObjectIdentifier sha512{{2, 16, 840, 1, 101, 3, 4, 2, 3}};
const der::ObjectIdentifier rsaEncryption{{1, 2, 840, 113549, 1, 1, 1}};
}  // namespace oid

// Writes only the mandatory fields, with the same policy as stampResponse: no accuracy, ordering
// or nonce. The imprint goes in as given, whatever its length or hashAlg.
Bytes tstInfo(std::span<const uint8_t> imprint, const der::GeneralizedTime& genTime, int64_t serial,
              const der::ObjectIdentifier& hashAlg) {
  return der::sequence({
      der::integer(1),
      der::objectIdentifier({{1, 2, 3, 4, 1}}),
      der::sequence({der::sequence({der::objectIdentifier(hashAlg), der::null()}),
                     der::octetString(imprint)}),
      der::integer(serial),
      der::generalizedTime(genTime),
  });
}

Bytes attribute(const der::ObjectIdentifier& type, std::initializer_list<Bytes> values) {
  return der::sequence({der::objectIdentifier(type), der::set(values)});
}

// Takes the contents of the general names without their header, which is added here; a complete
// sequence would end up wrapped twice.
Bytes issuerSerial(std::span<const uint8_t> generalNamesContents, const der::Integer& serial) {
  return der::sequence(
      {der::element(der::tag::Sequence, generalNamesContents), der::integer(serial)});
}

// A name is a CHOICE in ASN.1, so its tag must be explicit: the name's own sequence stays whole
// inside the [4] element.
Bytes directoryName(std::span<const uint8_t> nameDER) {
  return der::explicitTag(4, nameDER);
}

Bytes issuerSerialOf(const X509* cert) {
  auto serial = certSerialNumber(cert);
  if (!serial) fail("certificate serial");
  return issuerSerial(directoryName(certIssuerName(cert)), *serial);
}

// This older attribute has no field for the hash algorithm; the standard fixes it as SHA-1. A null
// is leaves out the optional issuer and serial.
Bytes essCertIDAttr(std::span<const uint8_t> certHash, const std::optional<Bytes>& is) {
  Bytes id = is ? der::sequence({der::octetString(certHash), *is})
                : der::sequence({der::octetString(certHash)});
  return attribute(oid::signingCertificate, {certIDs({id})});
}

// Without hashAlg the field is absent, which a reader takes as SHA-256, the standard's default.
// The parts are joined in the order algorithm, hash, issuer and serial.
Bytes essCertIDv2Attr(const std::optional<der::ObjectIdentifier>& hashAlg,
                      std::span<const uint8_t> certHash, const std::optional<Bytes>& is) {
  Bytes id;
  if (hashAlg) id = der::sequence({der::objectIdentifier(*hashAlg)});
  Bytes hash = der::octetString(certHash);
  id.insert(id.end(), hash.begin(), hash.end());
  if (is) id.insert(id.end(), is->begin(), is->end());
  return attribute(oid::signingCertificateV2, {certIDs({der::element(der::tag::Sequence, id)})});
}

// Returns the attributes without a set header, because signAttrs and signerInfo wrap the same
// bytes under different tags. DER wants the members of a set sorted by encoding, and this order
// meets that: the three sequences have content lengths of 26, 47 and 55 bytes.
Bytes standardSignedAttrs(std::span<const uint8_t> eContent, std::span<const uint8_t> certDER) {
  return der::concat({
      attribute(oid::contentType, {der::objectIdentifier(oid::tstInfo)}),
      attribute(oid::messageDigest, {der::octetString(digestOf(EVP_sha256(), eContent))}),
      essCertIDv2Attr(std::nullopt, digestOf(EVP_sha256(), certDER), std::nullopt),
  });
}

Bytes signAttrs(EVP_PKEY* key, std::span<const uint8_t> attrsContents) {
  // CMS signs the attributes under the ordinary set tag, 0x31, although signerInfo writes them
  // under the implicit [0] tag, 0xA0. Signing the bytes as written there would not verify.
  Bytes tbs = der::element(der::tag::Set, attrsContents);
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (EVP_DigestSignInit(ctx.get(), nullptr, signingDigest(key, nullptr), nullptr, key) != 1) {
    fail("EVP_DigestSignInit");
  }
  size_t n = 0;
  // The call without a buffer gives the largest possible size. An ECDSA signature can turn out
  // shorter, so the result is cut to the length the second call reports.
  if (EVP_DigestSign(ctx.get(), nullptr, &n, tbs.data(), tbs.size()) != 1) fail("sign size");
  Bytes sig(n);
  if (EVP_DigestSign(ctx.get(), sig.data(), &n, tbs.data(), tbs.size()) != 1) fail("sign");
  sig.resize(n);
  return sig;
}

// The issuer's name stands here directly, without the general-name wrapping that issuerSerialOf
// adds.
Bytes sidIssuerSerial(const X509* cert) {
  auto serial = certSerialNumber(cert);
  if (!serial) fail("certificate serial");
  auto issuer = certIssuerName(cert);
  return der::sequence({Bytes(issuer.begin(), issuer.end()), der::integer(*serial)});
}

Bytes sidKeyID(const X509* cert) {
  // A primitive [0] tag gives the leading byte 0x80, by which signerInfo recognises this form.
  return der::implicitTag(0, false, certSubjectKeyID(cert));
}

// A ready signature is used as it is and the key is then not touched. The two algorithm
// identifiers are written as given, not derived from the key, so the caller must match them to it.
Bytes signerInfo(const SignerParts& p, EVP_PKEY* key) {
  Bytes sig = p.signature ? *p.signature : signAttrs(key, p.signedAttrs.value_or(Bytes()));
  Bytes attrs = p.signedAttrs ? der::implicitTag(0, true, *p.signedAttrs) : Bytes();
  // CMS sets the version by the kind of signer identifier: 3 for a key identifier, 1 for issuer
  // and serial, whose encoding starts with 0x30.
  bool byKeyID = !p.sid.empty() && p.sid[0] == 0x80;
  return der::sequence({
      der::integer(byKeyID ? 3 : 1),
      p.sid,
      der::sequence({der::objectIdentifier(p.digestAlgorithm)}),
      attrs,
      der::sequence({der::objectIdentifier(p.signatureAlgorithm)}),
      der::octetString(sig),
  });
}

Bytes response(const TokenParts& p) {
  Bytes status = der::sequence({der::integer(p.status)});
  // A response without a token is the status alone, as a refusal is.
  if (!p.token) return der::sequence({status});
  Bytes encap = der::objectIdentifier(p.eContentType);
  if (p.eContent) {
    Bytes wrapped = der::explicitTag(0, der::octetString(*p.eContent));
    encap.insert(encap.end(), wrapped.begin(), wrapped.end());
  }
  Bytes certs;
  // No value leaves the field out, while an empty list still writes an empty [0] element.
  if (p.certificates) {
    Bytes all;
    for (const Bytes& c : *p.certificates) all.insert(all.end(), c.begin(), c.end());
    certs = der::implicitTag(0, true, all);
  }
  Bytes signers;
  for (const Bytes& s : p.signerInfos) signers.insert(signers.end(), s.begin(), s.end());
  // The digest algorithm set names SHA-256 whatever the signer infos use. Empty certs add no bytes
  // to the sequence.
  Bytes sd = der::sequence({
      der::integer(3),
      der::set({der::sequence({der::objectIdentifier(oid::sha256)})}),
      der::element(der::tag::Sequence, encap),
      certs,
      der::element(der::tag::Set, signers),
  });
  Bytes contentInfo =
      der::sequence({der::objectIdentifier(p.contentType), der::explicitTag(0, sd)});
  return der::sequence({status, contentInfo});
}

// Gives parts that a test can alter before calling response. Changing eContent afterwards leaves
// the digest in the signed attributes stale, so the signer info must be rebuilt with it. Only the
// signing certificate is included, not the CA's.
TokenParts validTokenParts(const TestTSA& tsa, std::span<const uint8_t> imprint,
                           const der::GeneralizedTime& genTime) {
  TokenParts p;
  p.eContent = tstInfo(imprint, genTime);
  Bytes cert = tsa.tsaDER();
  p.certificates = std::vector<Bytes>{cert};
  SignerParts s;
  s.sid = sidIssuerSerial(tsa.tsaCert.get());
  // The attributes hold digests of both the content and the certificate, so both must be final by
  // now.
  s.signedAttrs = standardSignedAttrs(*p.eContent, cert);
  p.signerInfos.push_back(signerInfo(s, tsa.tsaKey.get()));
  return p;
}

}  // namespace vesk::testing
