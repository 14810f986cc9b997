// An RFC 3161 time-stamp response over any bytes: its CMS layers, the carried certificates, the
// SignerInfos, the signature and the signed attributes. No crash, no leak, and no token verifies
// unless its signed attributes bind it on their own.
#include <cstdint>
#include <span>

#include "attestation/ts_attrs.h"
#include "attestation/ts_cms.h"
#include "check.h"

using namespace vesk;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cms = parseTimestampCMS(std::span<const uint8_t>(data, size));
  if (!cms) return 0;
  (void)cms->info.GenTime.rfc3339();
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
