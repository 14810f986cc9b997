#include "verifier/header.h"

#include "hash/digest.h"
#include "verifier/errors.h"
#include "verifier/head.h"
#include "verifier/keys.h"

namespace vesk {

void checkV3HeadAlgorithms(const ExportFile& exp, Result& res) {
  const std::string& alg = exp.Header.Head.Algorithm;
  if (alg.empty()) {
    res.addError("v3 export requires an algorithm inside the signed head");
  } else if (auto err = RefuseUnknownHeadAlgorithm(alg)) {
    res.addError("v3 export names an unchecked head algorithm: " + err->message());
  }
  for (size_t i = 0; i < exp.Anchors.size(); ++i) {
    const std::string& a = exp.Anchors[i].Head.Algorithm;
    if (a.empty()) {
      res.addError(strf("v3 anchor %zu requires an algorithm inside its signed head", i));
    } else if (auto err = RefuseUnknownHeadAlgorithm(a)) {
      res.addError(strf("v3 anchor %zu names an unchecked head algorithm: %s", i, err->message()));
    }
  }
}

std::string checkHeader(const ExportFile& exp, Result& res) {
  return checkHeader(exp, indexEntries(exp.Entries, exp.Header.TenantID), res);
}

std::string checkHeader(const ExportFile& exp, const EntryIndex& entries, Result& res) {
  const HeaderView& h = exp.Header;
  if (h.Schema != kSchemaV2 && h.Schema != kSchemaV3) {
    res.addError(strf("unsupported export schema %s, want %s; re-export with the current writer",
                      quote(h.Schema), quote(kSchemaV3)));
  }
  if (h.Schema == kSchemaV3) checkV3HeadAlgorithms(exp, res);
  if (entries.count != h.EntryCount) {
    res.addError(strf("header declares %llu entries, file contains %zu",
                      static_cast<unsigned long long>(h.EntryCount), entries.count));
  }
  if (entries.count > 0) {
    res.FirstSequence = entries.sequences.front();
    res.LastSequence = entries.sequences.back();
  }
  if (const auto& f = entries.foreignTenant) {
    res.addError(strf(
        "header names tenant %s and entry %zu (sequence %llu) belongs to tenant %s; the header "
        "is not covered by the head signature, so the disagreement is treated as a relabelled "
        "export",
        quote(h.TenantID), f->index, static_cast<unsigned long long>(f->sequence),
        quote(f->tenant)));
  }
  std::string wantLogID = hash::DeriveLogID(h.TenantID);
  if (auto err = checkHeadLogID(h.Head, wantLogID)) {
    res.addError("published head: " + err->message());
  }
  if (h.Head.PreAnchor && !h.PreAnchor) {
    res.addError("signed head declares pre_anchor but the export header does not");
  }
  return wantLogID;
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

resolvedKey resolveKey(const ExportFile& exp, const Bytes& pubKey, Result& res) {
  std::optional<Bytes> embedded;
  if (!exp.Header.PublicKey.empty()) {
    auto parsed = ParsePublicKey(exp.Header.PublicKey);
    if (!parsed) {
      return {{}, wrapf(ErrMalformed, "embedded public key: " + parsed.error().message())};
    }
    embedded = *parsed;
  }
  if (!pubKey.empty()) {
    res.KeySource = "supplied";
    if (!embedded || *embedded == pubKey) return {pubKey, std::nullopt};
    return {pubKey, wrapf(ErrKeyMismatch, strf("export was signed by %s, verifier was given %s",
                                               hexEncode(*embedded), hexEncode(pubKey)))};
  }
  if (embedded) {
    res.KeySource = "embedded";
    return {*embedded, std::nullopt};
  }
  return {{}, Error(ErrNoPublicKey)};
}

}  // namespace vesk
