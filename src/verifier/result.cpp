/*
 * Sums up a finished verification as a headline and a verdict, and writes it out as JSON.
 * MarshalResult calls the replaceable encoder, which by default runs writeResult on an indenting
 * writer. Verdict is written as it stands in the record, so it has to be filled in before
 * encoding; nothing here computes it on the way.
 */
#include "verifier/result.h"

#include "json/writer.h"

namespace vesk {

void Result::addError(std::string text) {
  appendCappedError(Errors, std::move(text));
}

// Looks past gaps and shredded fields: an OK result with a gap reads "PASS" or "CONSISTENT" here,
// while computeVerdict gives "OK_WITH_GAPS".
std::string Result::IntegrityHeadline() const {
  if (!OK) return "FAIL";
  return IndependentAttestation() ? "PASS" : "CONSISTENT";
}

// The first match wins, so the order is the ranking. An OK result with one gap and one shred event
// gives "OK_WITH_GAPS", and the shredding then shows only in the event list and warnings. Returns
// the text without storing it in Verdict.
std::string Result::computeVerdict() const {
  if (!OK) return "FAIL";
  if (Gapped || !Gaps.empty()) return "OK_WITH_GAPS";
  if (!ShredEvents.empty()) return "OK_WITH_SHREDDED_FIELDS";
  return IndependentAttestation() ? "PASS" : "CONSISTENT";
}

namespace {

// The JSON key is spelled "authorised_by" although the field is AuthorizedBy. Only an empty policy
// is left out; an empty reason is still written.
void writeGap(json::Writer& w, const GapView& g) {
  w.beginObject();
  w.key("from_sequence").unsignedInteger(g.FromSequence);
  w.key("to_sequence").unsignedInteger(g.ToSequence);
  w.key("tombstone_sequence").unsignedInteger(g.TombstoneSequence);
  w.key("reason").string(g.Reason);
  w.key("authorised_by").string(g.AuthorizedBy);
  if (!g.PolicyID.empty()) w.key("policy_id").string(g.PolicyID);
  w.key("removed_at").time(g.RemovedAt);
  w.endObject();
}

void writeShredEvent(json::Writer& w, const ShredEventView& e) {
  w.beginObject();
  w.key("tenant_id").string(e.TenantID);
  w.key("sequence").unsignedInteger(e.Sequence);
  w.key("occurred_at").time(e.OccurredAt);
  w.endObject();
}

// An empty list leaves out the key as well, so a reader must take a missing member as no strings.
void writeStrings(json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.key(key).beginArray();
  for (const auto& s : list) w.string(s);
  w.endArray();
}

Expected<std::string> defaultMarshalIndent(const Result& r) {
  json::Writer w(2);
  writeResult(w, r);
  return w.take();
}

// What the encoder's fallback reads as: an object whose "ok" is false and whose one error says
// that the result could not be encoded.
constexpr std::string_view kFallbackJSON =
    "{\n"
    "  \"ok\": false,\n"
    "  \"errors\": [\n"
    "    \"internal: result encoding failed\"\n"
    "  ]\n"
    "}";

}  // namespace

// Members appear in the order of these calls. False flags and zero counts are written unless a
// condition guards them: tombstones_checked appears as 0, while protected_entries disappears.
void writeResult(json::Writer& w, const Result& r) {
  w.beginObject();
  if (!r.Path.empty()) w.key("path").string(r.Path);
  w.key("ok").boolean(r.OK);
  w.key("schema").string(r.Schema);
  w.key("log_id").string(r.LogID);
  w.key("tenant_id").string(r.TenantID);
  w.key("exported_at").time(r.ExportedAt);
  w.key("entry_count").integer(r.EntryCount);
  w.key("declared_entry_count").unsignedInteger(r.DeclaredEntryCount);
  w.key("first_sequence").unsignedInteger(r.FirstSequence);
  w.key("last_sequence").unsignedInteger(r.LastSequence);
  w.key("head_index").unsignedInteger(r.HeadIndex);
  w.key("head_tree_size").unsignedInteger(r.HeadTreeSize);
  w.key("head_root").string(r.HeadRoot);
  w.key("head_signed_at").time(r.HeadSignedAt);
  w.key("recomputed_root").string(r.RecomputedRoot);
  w.key("chain_ok").boolean(r.ChainOK);
  w.key("root_ok").boolean(r.RootOK);
  w.key("signature_ok").boolean(r.SignatureOK);
  w.key("key_source").string(r.KeySource);
  w.key("public_key_hex").string(r.PublicKeyHex);
  w.key("anchor_count").integer(r.AnchorCount);
  w.key("anchors_ok").boolean(r.AnchorsOK);
  w.key("anchors_verified").integer(r.AnchorsVerified);
  w.key("timestamps_checked").integer(r.TimestampsChecked);
  w.key("timestamps_independent").integer(r.TimestampsIndependent);
  w.key("witnesses_verified").integer(r.WitnessesVerified);
  w.key("independent_witnesses").integer(r.IndependentWitnesses);
  w.key("gapped").boolean(r.Gapped);
  // Tested apart from Gapped, so "gapped" can be true with no "gaps" member beside it.
  if (!r.Gaps.empty()) {
    w.key("gaps").beginArray();
    for (const auto& g : r.Gaps) writeGap(w, g);
    w.endArray();
  }
  w.key("tombstones_checked").integer(r.TombstonesChecked);
  if (r.ProtectedEntries != 0) w.key("protected_entries").integer(r.ProtectedEntries);
  if (!r.ShredEvents.empty()) {
    w.key("shred_events").beginArray();
    for (const auto& e : r.ShredEvents) writeShredEvent(w, e);
    w.endArray();
  }
  writeStrings(w, "warnings", r.Warnings);
  writeStrings(w, "errors", r.Errors);
  if (!r.ResultSchema.empty()) w.key("result_schema").string(r.ResultSchema);
  if (!r.Verdict.empty()) w.key("verdict").string(r.Verdict);
  w.endObject();
}

// A plain global without a lock: replace it only while no other thread is encoding. An empty
// function here would throw when called.
ResultEncoder resultMarshalIndent = defaultMarshalIndent;

// Check the status as well as the text: on failure the text is still valid JSON, but its "ok" is
// false even if r.OK was true, and it carries no verdict.
std::pair<std::string, Status> MarshalResult(const Result& r) {
  auto encoded = resultMarshalIndent(r);
  if (encoded) return {std::move(*encoded), std::nullopt};
  return {std::string(kFallbackJSON),
          encoded.error().withContext("verifier: result encoding failed")};
}

}  // namespace vesk
