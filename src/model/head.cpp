#include "model/head.h"

#include "hash/canonical.h"
#include "hash/ed25519.h"
#include "model/errors.h"

namespace vesk {

std::string HeadPayload(const TreeHead& h) {
  // Written directly in canonical form: members in byte order of their keys, the signature left
  // out, the algorithm only when named and pre_anchor only when true. signed_at keeps the offset
  // the head carries; a time that cannot be written as RFC 3339 leaves no payload at all.
  int64_t year = yearOf(h.SignedAt);
  if (year < 0 || year > 9999) return "";
  std::string out = "{";
  if (!h.Algorithm.empty()) {
    out += "\"algorithm\":";
    hash::writeCanonicalString(out, h.Algorithm);
    out += ",";
  }
  out += "\"index\":" + std::to_string(h.Index) + ",\"log_id\":";
  hash::writeCanonicalString(out, h.LogID);
  if (h.PreAnchor) out += ",\"pre_anchor\":true";
  out += ",\"root_hash\":";
  hash::writeCanonicalString(out, h.RootHash);
  out += ",\"signed_at\":\"" + formatRFC3339(h.SignedAt) + "\"";
  out += ",\"tree_size\":" + std::to_string(h.TreeSize) + "}";
  return out;
}

Status RefuseUnknownHeadAlgorithm(std::string_view alg) {
  if (alg.empty() || alg == "ed25519") return std::nullopt;
  return wrapf(ErrSignature, strf("head algorithm %s is not %s", quote(alg), "ed25519"));
}

Status VerifyTreeHead(const TreeHead& h, const Bytes& pubKey,
                      std::span<const std::string> algorithms) {
  for (const auto& alg : algorithms) {
    if (auto err = RefuseUnknownHeadAlgorithm(alg)) return err;
  }
  if (pubKey.size() != 32) {
    return wrapf(ErrSignature, strf("public key is %zu bytes, want %d", pubKey.size(), 32));
  }
  if (h.Signature.size() != 64) {
    return wrapf(ErrSignature, strf("signature is %zu bytes, want %d", h.Signature.size(), 64));
  }
  if (!ed25519Verify(pubKey, HeadPayload(h), h.Signature)) return Error(ErrSignature);
  return std::nullopt;
}

Status checkHeadLogID(const TreeHead& head, const std::string& wantLogID) {
  if (head.LogID.empty()) {
    return wrapf(ErrLegacyHead,
                 "a head with no log id cannot be verified as belonging to this log");
  }
  if (head.LogID == wantLogID) return std::nullopt;
  return wrapf(ErrLogIDMismatch, strf("head names %s, this export's tenant derives %s",
                                      quote(head.LogID), quote(wantLogID)));
}

}  // namespace vesk
