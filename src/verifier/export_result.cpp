/*
 * Ranks the outcome of a verification into one verdict and writes the whole result as JSON. The
 * two halves are separate: writing never computes the verdict, so a caller that wants it in the
 * output must store it in the result first. Gaps hold only an index into the result's table of
 * tombstones, which is why the writer of a gap needs the result as well.
 */
#include "verifier/export_result.h"

#include "util/timepoint.h"

namespace vesk {

using veskverify::ExportResult;
using veskverify::Verdict;

// The order is the ranking: a failure hides everything else, and a gap hides shredded fields. Both
// come before attestation, so a result with one gap and an independent attestation is OkWithGaps,
// not Pass.
veskverify::Verdict computeVerdict(const ExportResult& r) {
  if (!r.OK) return Verdict::Fail;
  if (r.Gapped || !r.Gaps.empty()) return Verdict::OkWithGaps;
  if (!r.ShredEvents.empty()) return Verdict::OkWithShreddedFields;
  return IntegrityHeadline(r);
}

// Looks past gaps and shredded fields, so a gapped result can be Pass here while computeVerdict
// gives OkWithGaps.
veskverify::Verdict IntegrityHeadline(const ExportResult& r) {
  if (!r.OK) return Verdict::Fail;
  return r.IndependentAttestation() ? Verdict::Pass : Verdict::Consistent;
}

namespace {

// A gap is written with the texts of the tombstone it refers to; each gap repeats them, so a
// long text is written many times but held once.
void writeGap(json::Writer& w, const veskverify::Gap& g, const ExportResult& r) {
  // Stands in when a gap's index lies outside the table, so the gap is still written, with default
  // values for its tombstone. Being a named object, it also lets the choice below bind a reference
  // to the table's own entry without copying its texts.
  static const veskverify::Tombstone kMissing;
  const veskverify::Tombstone& t =
      g.Tombstone < r.Tombstones.size() ? r.Tombstones[g.Tombstone] : kMissing;
  w.beginObject();
  w.key("from_sequence").unsignedInteger(g.FromSequence);
  w.key("to_sequence").unsignedInteger(g.ToSequence);
  w.key("tombstone_sequence").unsignedInteger(t.Sequence);
  w.key("reason").string(t.Reason);
  w.key("authorised_by").string(t.AuthorizedBy);
  if (!t.PolicyID.empty()) w.key("policy_id").string(t.PolicyID);
  w.key("removed_at").time(fromPublic(t.RemovedAt));
  w.endObject();
}

void writeShredEvent(json::Writer& w, const veskverify::ShredEvent& e) {
  w.beginObject();
  w.key("tenant_id").string(e.TenantID);
  w.key("sequence").unsignedInteger(e.Sequence);
  w.key("occurred_at").time(fromPublic(e.OccurredAt));
  w.endObject();
}

// An empty list leaves the key out altogether instead of writing an empty array.
void writeStrings(json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.key(key).beginArray();
  for (const auto& s : list) w.string(s);
  w.endArray();
}

}  // namespace

void writeResult(json::Writer& w, const ExportResult& r) {
  w.beginObject();
  if (!r.Path.empty()) w.key("path").string(r.Path);
  // Unlike path, the members from here to gapped are written even when false, zero or empty, so a
  // failed check still shows as false.
  w.key("ok").boolean(r.OK);
  w.key("schema").string(r.Schema);
  w.key("log_id").string(r.LogID);
  w.key("tenant_id").string(r.TenantID);
  w.key("exported_at").time(fromPublic(r.ExportedAt));
  w.key("entry_count").integer(r.EntryCount);
  w.key("declared_entry_count").unsignedInteger(r.DeclaredEntryCount);
  w.key("first_sequence").unsignedInteger(r.FirstSequence);
  w.key("last_sequence").unsignedInteger(r.LastSequence);
  w.key("head_index").unsignedInteger(r.HeadIndex);
  w.key("head_tree_size").unsignedInteger(r.HeadTreeSize);
  w.key("head_root").string(r.HeadRoot);
  w.key("head_signed_at").time(fromPublic(r.HeadSignedAt));
  w.key("recomputed_root").string(r.RecomputedRoot);
  w.key("chain_ok").boolean(r.ChainOK);
  w.key("root_ok").boolean(r.RootOK);
  w.key("signature_ok").boolean(r.SignatureOK);
  w.key("key_source").string(veskverify::KeySourceText(r.KeySource));
  w.key("public_key_hex").string(r.PublicKeyHex);
  w.key("anchor_count").integer(r.AnchorCount);
  w.key("anchors_ok").boolean(r.AnchorsOK);
  w.key("anchors_verified").integer(r.AnchorsVerified);
  w.key("timestamps_checked").integer(r.TimestampsChecked);
  w.key("timestamps_independent").integer(r.TimestampsIndependent);
  w.key("witnesses_verified").integer(r.WitnessesVerified);
  w.key("independent_witnesses").integer(r.IndependentWitnesses);
  w.key("gapped").boolean(r.Gapped);
  if (!r.Gaps.empty()) {
    w.key("gaps").beginArray();
    for (const auto& g : r.Gaps) writeGap(w, g, r);
    w.endArray();
  }
  w.key("tombstones_checked").integer(r.TombstonesChecked);
  // Left out at zero, whereas tombstones_checked is written even then.
  if (r.ProtectedEntries != 0) w.key("protected_entries").integer(r.ProtectedEntries);
  if (!r.ShredEvents.empty()) {
    w.key("shred_events").beginArray();
    for (const auto& e : r.ShredEvents) writeShredEvent(w, e);
    w.endArray();
  }
  writeStrings(w, "warnings", r.Warnings);
  writeStrings(w, "errors", r.Errors);
  if (!r.ResultSchema.empty()) w.key("result_schema").string(r.ResultSchema);
  // None means no verdict was stored; the member is then left out.
  if (r.Verdict != Verdict::None) w.key("verdict").string(veskverify::VerdictText(r.Verdict));
  w.endObject();
}

std::string resultJSON(const ExportResult& r) {
  json::Writer w(2);
  writeResult(w, r);
  return w.take();
}

}  // namespace vesk
