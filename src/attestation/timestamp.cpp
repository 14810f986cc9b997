#include "attestation/timestamp.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <memory>

#include "attestation/oids.h"
#include "hash/digest.h"
#include "model/head.h"

namespace vesk {

namespace {

struct StoreCtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct X509StackFree {
  // The stack only borrows its certificates; their owners free them.
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

// Whether a certificate's extended key usage admits time stamping: true when it carries no
// such extension, or when the extension lists time stamping or any purpose. An extension that
// does not decode (or appears twice) admits nothing.
bool allowsTimeStamping(X509* cert) {
  int crit = -1;
  auto* eku =
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, &crit, nullptr));
  if (!eku) {
    ERR_clear_error();
    return crit == -1;
  }
  bool ok = false;
  for (int k = 0; k < sk_ASN1_OBJECT_num(eku); ++k) {
    int nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, k));
    if (nid == NID_time_stamp || nid == NID_anyExtendedKeyUsage) ok = true;
  }
  EXTENDED_KEY_USAGE_free(eku);
  return ok;
}

// The name of the digest when a certificate's signature rests on SHA-1 or an MD digest, digests
// whose collisions can be forged, else nullptr. The digest is read from the signature algorithm,
// including the parameters of RSASSA-PSS; a signature without a separate digest (Ed25519) has
// none to judge.
const char* weakSignatureDigest(X509* cert) {
  int mdnid = NID_undef;
  if (X509_get_signature_info(cert, &mdnid, nullptr, nullptr, nullptr) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  switch (mdnid) {
    case NID_md2:
      return "MD2";
    case NID_md4:
      return "MD4";
    case NID_md5:
      return "MD5";
    case NID_sha1:
      return "SHA-1";
    default:
      return nullptr;
  }
}

Error chainFailure(const std::string& why) {
  return Error("the token signer does not chain to a supplied root: " + why);
}

}  // namespace

bool checkAnchorTimestamp(const AnchorUnderCheck& an, const VerifyOptions& opts, Findings& f,
                          verifyEvidence& ev) {
  const size_t i = an.index;
  const AnchorView& a = an.anchor;
  if (!a.Timestamp) return true;
  const TimestampView& ts = *a.Timestamp;
  ++f.result.TimestampsChecked;
  std::string want = hash::SHA256Hex(HeadPayload(a.Head));
  if (ts.Digest != want) {
    f.result.AnchorsOK = false;
    f.addError(strf("anchor %zu: timestamp digest %s does not cover this head", i, ts.Digest));
    return false;
  }
  if (ts.Noop) return true;
  ev.sawNonNoopTimestamp = true;
  if (!opts.TSARoots) {
    if (ts.Token.empty()) {
      f.warn(
          strf("anchor %zu: timestamp is not a noop but carries no RFC 3161 token, so it was not "
               "counted as independent",
               i));
    }
    return true;
  }
  if (auto err = verifyTimestampWithTrust(ts, opts.TSARoots.get(), Time{})) {
    f.warn(strf("anchor %zu: timestamp is not independent: %s", i, err->message()));
  } else if (an.coversFinal) {
    ++f.result.TimestampsIndependent;
  } else {
    f.warn(
        strf("anchor %zu: verified timestamp covers an earlier prefix, not the published head; not "
             "counted as independent",
             i));
  }
  return true;
}

Status verifyTimestampWithTrust(const TimestampView& ts, X509_STORE* roots, const Time& now) {
  if (ts.Token.empty()) return Error("timestamp carries no RFC 3161 token");
  auto cms = parseTimestampCMS(ts.Token);
  if (!cms) return cms.error();
  if (auto err = verifyTimestampImprint(ts, cms->info)) return err;
  auto ders = tsCertificates(cms->sd.Certificates);
  if (!ders) return ders.error();
  if (ders->empty()) return Error("the token carries no signer certificate");
  auto signer = tsVerifyCMS(cms->sd, *ders);
  if (!signer) return signer.error();
  return verifyTimestampChain(*signer, *ders, roots, now, cms->info.GenTime);
}

Time genTimeInstant(const der::GeneralizedTime& genTime) {
  return Time{genTime.unixSeconds(), static_cast<int32_t>(genTime.nanosecond), 0};
}

Status verifyTimestampImprint(const TimestampView& ts, const tsInfo& info) {
  const der::ObjectIdentifier& alg = info.MessageImprint.HashAlgorithm.Algorithm;
  if (!(alg == oid::kSHA256)) {
    return Error(strf("the token imprints %s, not SHA-256", alg.dotted()));
  }
  std::string imprint = hexEncode(info.MessageImprint.HashedMessage);
  if (imprint != ts.Digest) {
    return Error(strf("the token imprints %s, not %s", imprint, ts.Digest));
  }
  // Authorities write GenTime to various precisions; the recorded time matches it when both
  // fall in the same UTC second. Time::seconds is already the whole second below the instant.
  Time recorded = ts.TimeAt.utc();
  Time generated = genTimeInstant(info.GenTime);
  if (!recorded.isZero() && !generated.isZero() && recorded.seconds == generated.seconds) {
    return std::nullopt;
  }
  return Error(strf("the timestamp time %s is not the token GenTime %s", formatRFC3339UTC(recorded),
                    formatRFC3339UTC(generated)));
}

Status verifyTimestampChain(const TokenCertificate& signer, const std::vector<Bytes>& ders,
                            X509_STORE* roots, const Time& now,
                            const der::GeneralizedTime& genTime) {
  // Candidate intermediates: every other carried certificate that parses. They are offered as
  // untrusted certificates only, so none of them can be a trust anchor.
  std::vector<X509Ptr> owned;
  std::unique_ptr<STACK_OF(X509), X509StackFree> untrusted(sk_X509_new_null());
  if (!untrusted) return chainFailure(takeOpenSSLError("out of memory"));
  for (const Bytes& der : ders) {
    if (der == signer.der) continue;
    auto cert = parseCertificate(der);
    if (!cert) continue;
    if (sk_X509_push(untrusted.get(), cert->x509.get()) <= 0) {
      return chainFailure(takeOpenSSLError("out of memory"));
    }
    owned.push_back(std::move(cert->x509));
  }

  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), roots, signer.x509.get(), untrusted.get()) != 1) {
    return chainFailure(takeOpenSSLError("the path validator could not be set up"));
  }
  // Only the context's own parameters change; the shared pool stays as the user gave it. No
  // purpose is set: the extended key usage is checked below, along the chain that was built.
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  Time generated = genTimeInstant(genTime);
  if (!now.isZero()) {
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(now.seconds));
  } else if (!generated.isZero()) {
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(generated.seconds));
  }

  int ok = X509_verify_cert(ctx.get());
  if (ok != 1) {
    int code = X509_STORE_CTX_get_error(ctx.get());
    std::string why = code != X509_V_OK ? X509_verify_cert_error_string(code)
                                        : takeOpenSSLError("certificate verification failed");
    ERR_clear_error();
    return chainFailure(why);
  }
  ERR_clear_error();
  // The last certificate of the chain is the trust anchor, trusted because the user supplied
  // it: its own signature is never checked, so its digest does not matter. Every other link
  // stands only on its signature.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  const int anchor = sk_X509_num(chain) - 1;
  for (int k = 0; k <= anchor; ++k) {
    X509* cert = sk_X509_value(chain, k);
    if (k < anchor) {
      if (const char* weak = weakSignatureDigest(cert)) {
        return chainFailure(strf("certificate signature uses the weak digest %s", weak));
      }
    }
    if (!allowsTimeStamping(cert)) {
      return chainFailure(X509_verify_cert_error_string(X509_V_ERR_INVALID_PURPOSE));
    }
  }
  return std::nullopt;
}

}  // namespace vesk
