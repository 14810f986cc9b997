/*
 * Compares what an export's header claims with its signed heads and its entries, and chooses the
 * public key for the signature checks. Disagreements are added to the findings and checking goes
 * on, so one run can report several; only the key problem is returned to the caller. The tenant
 * check gathers its evidence while entries are read and reports it in finish().
 */
#include "verifier/header.h"

#include "hash/digest.h"
#include "model/errors.h"
#include "model/head.h"
#include "verifier/keys.h"

namespace vesk {

void checkV3HeadAlgorithms(const HeaderView& h, const KeptAnchors& anchors, Findings& f) {
  const std::string& alg = h.Head.Algorithm;
  if (alg.empty()) {
    f.addError("v3 export requires an algorithm inside the signed head");
  } else if (auto err = RefuseUnknownHeadAlgorithm(alg)) {
    f.addError("v3 export names an unchecked head algorithm: " + err->message());
  }
  anchors.forEach([&](size_t i, const AnchorView& anchor) {
    const std::string& a = anchor.Head.Algorithm;
    if (a.empty()) {
      f.addError(strf("v3 anchor %zu requires an algorithm inside its signed head", i));
    } else if (auto err = RefuseUnknownHeadAlgorithm(a)) {
      f.addError(strf("v3 anchor %zu names an unchecked head algorithm: %s", i, err->message()));
    }
  });
}

void checkHeader(const HeaderView& h, const KeptAnchors& anchors, const EntryIndex& entries,
                 Findings& f) {
  // An unsupported schema is recorded without returning, so the count and the sequences below are
  // still handled.
  if (h.Schema != kSchemaV2 && h.Schema != kSchemaV3) {
    f.addError(strf("unsupported export schema %s, want %s; re-export with the current writer",
                    quote(h.Schema), quote(kSchemaV3)));
  }
  if (h.Schema == kSchemaV3) checkV3HeadAlgorithms(h, anchors, f);
  if (entries.count != h.EntryCount) {
    f.addError(strf("header declares %llu entries, file contains %zu",
                    static_cast<unsigned long long>(h.EntryCount), entries.count));
  }
  // The list's front() must not be called on an empty list, so an export without entries leaves
  // both sequences as they were.
  if (entries.count > 0) {
    f.result.FirstSequence = entries.sequences.front();
    f.result.LastSequence = entries.sequences.back();
  }
}

void TenantCheck::noteForeign(const EntryRef& e) {
  // seen_ is raised only after this call, so the index counts from zero: a foreign third entry
  // gives 2. The tenant is copied into a string so that it can be named once reading is over.
  foreign_ = Foreign{seen_, e.Sequence, std::string(e.TenantID)};
}

void TenantCheck::finish(const EntriesRead& read, Findings& f) const {
  if (!foreign_) return;
  f.addError(
      strf("header names tenant %s and entry %zu (sequence %llu) belongs to tenant %s; the header "
           "is not covered by the head signature, so the disagreement is treated as a relabelled "
           "export",
           quote(read.header.TenantID), foreign_->index,
           static_cast<unsigned long long>(foreign_->sequence), quote(foreign_->tenant)));
}

std::string checkHeadIdentity(const HeaderView& h, Findings& f) {
  // Derived from the header's tenant rather than taken from the head, so a head carrying another
  // log's identifier shows up as an error.
  std::string wantLogID = hash::DeriveLogID(h.TenantID);
  if (auto err = checkHeadLogID(h.Head, wantLogID)) {
    f.addError("published head: " + err->message());
  }
  // Checked in one direction only: a header that declares pre_anchor over a head that does not
  // adds no error here.
  if (h.Head.PreAnchor && !h.PreAnchor) {
    f.addError("signed head declares pre_anchor but the export header does not");
  }
  return wantLogID;
}

resolvedKey resolveKey(const HeaderView& h, const Bytes& pubKey, Findings& f) {
  std::optional<Bytes> embedded;
  if (!h.PublicKey.empty()) {
    auto parsed = ParsePublicKey(h.PublicKey);
    if (!parsed) {
      // Returns before the supplied key is looked at: an embedded key that cannot be parsed yields
      // no key, and KeySource stays unset by this function.
      return {{}, wrapf(ErrMalformed, "embedded public key: " + parsed.error().message())};
    }
    embedded = *parsed;
  }
  if (!pubKey.empty()) {
    f.result.KeySource = veskverify::KeySource::Supplied;
    if (!embedded || *embedded == pubKey) return {pubKey, std::nullopt};
    // The supplied key wins even on a mismatch and is returned along with the error.
    return {pubKey, wrapf(ErrKeyMismatch, strf("export was signed by %s, verifier was given %s",
                                               hexEncode(*embedded), hexEncode(pubKey)))};
  }
  if (embedded) {
    f.result.KeySource = veskverify::KeySource::Embedded;
    return {*embedded, std::nullopt};
  }
  return {{}, Error(ErrNoPublicKey)};
}

}  // namespace vesk
