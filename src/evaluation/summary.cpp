// The compact one-line JSON summaries of records mode and evaluation mode.

#include "evaluation/disclosure.h"
#include "json/writer.h"
#include "verifier/export_result.h"

namespace vesk::evaluation {

// The fixed true values are written without looking at r, so this may be called only once the
// checks they name have passed; a failed evaluation goes to evaluationFailureJSON instead. The
// keys stand in alphabetical order, kept by hand, so a new key has to be put in at its place.
std::string evaluationJSON(const EvaluationResult& r) {
  json::Writer w;
  w.beginObject();
  w.key("disclosed_artifact_count").unsignedInteger(r.DisclosedArtifactCount);
  w.key("disclosed_artifact_hashes_ok").boolean(true);
  w.key("export");
  writeResult(w, r.Export);
  w.key("full_private_bundle_verified").boolean(false);
  w.key("independent_attestation").boolean(r.IndependentAttestation);
  w.key("manifest_signature_ok").boolean(true);
  w.key("ok").boolean(true);
  w.key("omitted_artifacts");
  // An empty list is written as null, not as [], so a reader of the summary must accept both null
  // and an array here.
  if (r.OmittedArtifacts.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const std::string& name : r.OmittedArtifacts) w.string(name);
    w.endArray();
  }
  w.key("provider").string(r.Provider);
  w.key("provider_metadata_consistent").boolean(true);
  w.key("receipt_chain_verified").boolean(false);
  w.key("resealed_record_count").unsignedInteger(r.ResealedRecordCount);
  w.key("schema").string(kEvaluationResultSchema);
  w.key("sealed_records_resealed").boolean(true);
  w.key("sealed_sidecar_binding_verified").boolean(true);
  w.key("sealed_sidecar_bytes_authenticated").boolean(true);
  w.key("signer_key_pinned").boolean(r.SignerKeyPinned);
  w.key("verdict").string(veskverify::VerdictText(r.Verdict));
  w.endObject();
  return w.take() + "\n";
}

// Shares the ok, schema and verdict keys with evaluationJSON, so a reader can tell the two results
// apart by ok alone.
std::string evaluationFailureJSON(const Error& err) {
  json::Writer w;
  w.beginObject();
  w.key("error").string(err.message());
  w.key("ok").boolean(false);
  w.key("schema").string(kEvaluationResultSchema);
  w.key("verdict").string("FAIL");
  w.endObject();
  return w.take() + "\n";
}

// The ok, resealed and binding flags all repeat res.OK, while the verdict comes from
// IntegrityHeadline. There is no schema key.
std::string recordsSummaryJSON(const veskverify::ExportResult& res, uint64_t count) {
  json::Writer w;
  w.beginObject();
  w.key("export");
  writeResult(w, res);
  w.key("ok").boolean(res.OK);
  w.key("receipt_chain_verified").boolean(false);
  w.key("resealed_record_count").unsignedInteger(count);
  w.key("sealed_records_resealed").boolean(res.OK);
  w.key("sealed_sidecar_binding_verified").boolean(res.OK);
  w.key("verdict").string(veskverify::VerdictText(IntegrityHeadline(res)));
  w.endObject();
  return w.take() + "\n";
}

}  // namespace vesk::evaluation
