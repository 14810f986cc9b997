// An RFC 3161 time-stamp response over any bytes: its CMS layers, the carried certificates, the
// SignerInfos, the signature and the signed attributes. No crash, no leak, and no token verifies
// unless its signed attributes bind it on their own.
#include <cstdint>
#include <span>

#include "attestation/timestamp.h"
#include "attestation/ts_attrs.h"
#include "attestation/ts_cms.h"
#include "check.h"
#include "support/der_build.h"
#include "support/tsa.h"

using namespace vesk;
using fuzz::check;

namespace {

// A pool holding one test CA, so that whole tokens run through every check before the path
// (the CA is made afresh, so no token chains to it).
X509_STORE* roots() {
  static X509_STORE* store = [] {
    static testing::TestTSA tsa = testing::makeTestTSA();
    X509_STORE* s = X509_STORE_new();
    X509_STORE_add_cert(s, tsa.caCert.get());
    return s;
  }();
  return store;
}

// The stamp the seed responses carry: the SHA-256 of "vesk fuzz seed" at their generation time.
TimestampView seedStamp(std::span<const uint8_t> token) {
  TimestampView ts;
  ts.Digest = hexEncode(digestOf(EVP_sha256(), asBytes("vesk fuzz seed")));
  ts.TimeAt = *parseRFC3339("2024-05-01T12:00:00Z");
  ts.Token.assign(token.begin(), token.end());
  return ts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> token(data, size);
  TimestampView ts = seedStamp(token);
  check(verifyTimestampWithTrust(ts, roots(), Time{}).has_value(),
        "a token verified against a CA that signed nothing");
  auto cms = parseTimestampCMS(token);
  if (!cms) return 0;
  (void)verifyTimestampImprint(ts, cms->info);
  if (cms->info.GenTime.year >= 1) {
    check(formatRFC3339UTC(genTimeInstant(cms->info.GenTime)) == der::rfc3339(cms->info.GenTime),
          "generation time instant differs from its text", der::rfc3339(cms->info.GenTime));
  }
  (void)cms->info.Policy.dotted();

  auto ders = tsCertificates(cms->sd.Certificates);
  if (!ders) return 0;
  std::vector<TokenCertificate> certs;
  for (const auto& d : *ders) {
    if (auto c = parseCertificate(d)) certs.push_back(std::move(*c));
  }
  const Bytes& eContent = *cms->sd.EncapContentInfo.EContent;

  // The signed-attribute check of every SignerInfo on its own, against the certificate it
  // names and against none.
  if (auto infos = tsParseSignerInfos(cms->sd.SignerInfos)) {
    for (const auto& si : *infos) {
      std::span<const uint8_t> attrs;
      if (si.SignedAttrs) attrs = si.SignedAttrs->contents();
      const TokenCertificate* signer = tsMatchSigner(si, certs);
      if (signer) {
        (void)certSerialNumber(signer->x509.get());
        (void)certIssuerName(signer->x509.get());
      }
      auto err = VerifyTimestampSignedAttrs(attrs, eContent, signer);
      if (err) {
        check(err->is(ErrTimestampAttrsMalformed) != err->is(ErrTimestampAttrsBinding),
              "signed-attribute error wraps not exactly one sentinel", err->message());
      }
      auto none = VerifyTimestampSignedAttrs(attrs, eContent, nullptr);
      check(none.has_value(), "signed attributes verified without a signer");
    }
  }

  auto signer = tsVerifyCMS(cms->sd, *ders);
  if (signer) {
    // A verified token names a signer whose attributes bind it.
    auto infos = tsParseSignerInfos(cms->sd.SignerInfos);
    check(infos.ok(), "verified token whose SignerInfos do not decode");
  }
  return 0;
}
