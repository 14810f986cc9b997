/*
 * Translates time, export result and evaluation result values between the library's internal types
 * and their public counterparts in both directions, and turns internal errors and caller trust
 * settings into the form the other side takes. The conversions nest: an evaluation result converts
 * its export through the export overload, which converts its times through the two helpers below.
 * Nothing is checked or recomputed on the way, so verdicts, counts and flags arrive exactly as the
 * source held them. No state is shared, and the sources are read through const references, so they
 * stay usable afterwards.
 */
#include "api/convert.h"

namespace vesk::api {

namespace {

// The braces fill the fields by position, so the order seconds, nanoseconds, offset must match the
// declaration of the public struct; reordering equal-typed fields there would still compile and
// swap values.
veskverify::Time toPublic(const Time& t) {
  return veskverify::Time{t.seconds, t.nanos, t.offset};
}

Time toInternal(const veskverify::Time& t) {
  return Time{t.UnixSeconds, t.Nanos, t.OffsetSeconds};
}

}  // namespace

// Starts from a default result and assigns field by field. A field added to both types but not
// here still compiles and reaches callers with its default value; the inverse below needs the same
// addition.
veskverify::ExportResult toPublic(const Result& r) {
  veskverify::ExportResult p;
  p.Path = r.Path;
  p.OK = r.OK;
  p.Schema = r.Schema;
  p.LogID = r.LogID;
  p.TenantID = r.TenantID;
  p.ExportedAt = toPublic(r.ExportedAt);
  p.EntryCount = r.EntryCount;
  p.DeclaredEntryCount = r.DeclaredEntryCount;
  p.FirstSequence = r.FirstSequence;
  p.LastSequence = r.LastSequence;
  p.HeadIndex = r.HeadIndex;
  p.HeadTreeSize = r.HeadTreeSize;
  p.HeadRoot = r.HeadRoot;
  p.HeadSignedAt = toPublic(r.HeadSignedAt);
  p.RecomputedRoot = r.RecomputedRoot;
  p.ChainOK = r.ChainOK;
  p.RootOK = r.RootOK;
  p.SignatureOK = r.SignatureOK;
  p.KeySource = r.KeySource;
  p.PublicKeyHex = r.PublicKeyHex;
  p.AnchorCount = r.AnchorCount;
  p.AnchorsOK = r.AnchorsOK;
  p.AnchorsVerified = r.AnchorsVerified;
  p.TimestampsChecked = r.TimestampsChecked;
  p.TimestampsIndependent = r.TimestampsIndependent;
  p.WitnessesVerified = r.WitnessesVerified;
  p.IndependentWitnesses = r.IndependentWitnesses;
  p.Gapped = r.Gapped;
  p.Gaps.reserve(r.Gaps.size());
  // Keeps the order of the gaps and fills each by position: sequences 5 to 9 removed by the
  // tombstone at 12 become a Gap starting 5, 9, 12.
  for (const GapView& g : r.Gaps) {
    p.Gaps.push_back(veskverify::Gap{g.FromSequence, g.ToSequence, g.TombstoneSequence, g.Reason,
                                     g.AuthorizedBy, g.PolicyID, toPublic(g.RemovedAt)});
  }
  p.TombstonesChecked = r.TombstonesChecked;
  p.ProtectedEntries = r.ProtectedEntries;
  p.ShredEvents.reserve(r.ShredEvents.size());
  for (const ShredEventView& e : r.ShredEvents) {
    p.ShredEvents.push_back(veskverify::ShredEvent{e.TenantID, e.Sequence, toPublic(e.OccurredAt)});
  }
  p.Warnings = r.Warnings;
  p.Errors = r.Errors;
  p.ResultSchema = r.ResultSchema;
  p.Verdict = r.Verdict;
  return p;
}

// Assigns the same set of fields as the conversion above, so a result taken to the public form and
// back keeps each of them.
Result toInternal(const veskverify::ExportResult& p) {
  Result r;
  r.Path = p.Path;
  r.OK = p.OK;
  r.Schema = p.Schema;
  r.LogID = p.LogID;
  r.TenantID = p.TenantID;
  r.ExportedAt = toInternal(p.ExportedAt);
  r.EntryCount = p.EntryCount;
  r.DeclaredEntryCount = p.DeclaredEntryCount;
  r.FirstSequence = p.FirstSequence;
  r.LastSequence = p.LastSequence;
  r.HeadIndex = p.HeadIndex;
  r.HeadTreeSize = p.HeadTreeSize;
  r.HeadRoot = p.HeadRoot;
  r.HeadSignedAt = toInternal(p.HeadSignedAt);
  r.RecomputedRoot = p.RecomputedRoot;
  r.ChainOK = p.ChainOK;
  r.RootOK = p.RootOK;
  r.SignatureOK = p.SignatureOK;
  r.KeySource = p.KeySource;
  r.PublicKeyHex = p.PublicKeyHex;
  r.AnchorCount = p.AnchorCount;
  r.AnchorsOK = p.AnchorsOK;
  r.AnchorsVerified = p.AnchorsVerified;
  r.TimestampsChecked = p.TimestampsChecked;
  r.TimestampsIndependent = p.TimestampsIndependent;
  r.WitnessesVerified = p.WitnessesVerified;
  r.IndependentWitnesses = p.IndependentWitnesses;
  r.Gapped = p.Gapped;
  r.Gaps.reserve(p.Gaps.size());
  for (const veskverify::Gap& g : p.Gaps) {
    r.Gaps.push_back(GapView{g.FromSequence, g.ToSequence, g.TombstoneSequence, g.Reason,
                             g.AuthorizedBy, g.PolicyID, toInternal(g.RemovedAt)});
  }
  r.TombstonesChecked = p.TombstonesChecked;
  r.ProtectedEntries = p.ProtectedEntries;
  r.ShredEvents.reserve(p.ShredEvents.size());
  for (const veskverify::ShredEvent& e : p.ShredEvents) {
    r.ShredEvents.push_back(ShredEventView{e.TenantID, e.Sequence, toInternal(e.OccurredAt)});
  }
  r.Warnings = p.Warnings;
  r.Errors = p.Errors;
  r.ResultSchema = p.ResultSchema;
  r.Verdict = p.Verdict;
  return r;
}

veskverify::EvaluationResult toPublic(const evaluation::EvaluationResult& r) {
  veskverify::EvaluationResult p;
  p.Verdict = r.Verdict;
  p.Provider = r.Provider;
  p.DisclosedArtifactCount = r.DisclosedArtifactCount;
  p.OmittedArtifacts = r.OmittedArtifacts;
  p.SignerKeyPinned = r.SignerKeyPinned;
  p.ResealedRecordCount = r.ResealedRecordCount;
  p.IndependentAttestation = r.IndependentAttestation;
  p.Export = toPublic(r.Export);
  return p;
}

evaluation::EvaluationResult toInternal(const veskverify::EvaluationResult& p) {
  evaluation::EvaluationResult r;
  r.Verdict = p.Verdict;
  r.Provider = p.Provider;
  // The internal count is a size_t, so the conversion from the public type is spelled out; a value
  // beyond size_t's range would wrap.
  r.DisclosedArtifactCount = static_cast<size_t>(p.DisclosedArtifactCount);
  r.OmittedArtifacts = p.OmittedArtifacts;
  r.SignerKeyPinned = p.SignerKeyPinned;
  r.ResealedRecordCount = p.ResealedRecordCount;
  r.IndependentAttestation = p.IndependentAttestation;
  r.Export = toInternal(p.Export);
  return r;
}

// Only the message text crosses over.
veskverify::Error toPublic(const Error& e) {
  return veskverify::Error{e.message()};
}

// The log's public key is not carried in the options; callers hand trust.PublicKey to the verifier
// separately. Without TSA roots, that option keeps its default.
VerifyOptions verifyOptions(const veskverify::TrustInputs& trust) {
  VerifyOptions o;
  o.TrustedWitnessKeys = trust.WitnessKeys;
  // Shared, not copied: the checks only read the pool.
  if (trust.TSARoots) o.TSARoots = trust.TSARoots->pool;
  o.RequireIndependent = trust.RequireIndependent;
  o.AllowPreAnchor = trust.AllowPreAnchor;
  return o;
}

}  // namespace vesk::api
