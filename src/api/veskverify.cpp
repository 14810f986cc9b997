// The public interface over the checks: trust inputs from files or memory, exports from files or
// memory, and the texts the command prints.
#include "veskverify/veskverify.h"

#include "api/bridge.h"
#include "api/report.h"
#include "evaluation/disclosure.h"
#include "evaluation/records.h"
#include "intake/files.h"
#include "intake/trust.h"
#include "json/writer.h"
#include "model/export.h"
#include "util/file_hint.h"
#include "util/text.h"
#include "util/timepoint.h"
#include "verifier/export_result.h"
#include "verifier/keys.h"
#include "verifier/normalize.h"
#include "verifier/verify.h"
#include "vesk_revision.h"

namespace veskverify {

namespace {

using vesk::MemorySource;
using vesk::api::publicError;

Error trustError(const vesk::Error& e) {
  return publicError(ErrorKind::TrustInput, e);
}

Error unreadable(const vesk::Error& e) {
  return publicError(ErrorKind::ExportUnreadable, e);
}

// The release label shown by --version.
constexpr std::string_view kReleaseLabel = "external-v3-candidate.5";

// The supplied key from its text, or from the error that reading it gave.
vesk::Status addKey(TrustInputs& in, const vesk::Expected<std::string>& text) {
  if (!text) return text.error();
  auto key = vesk::ParsePublicKey(*text);
  if (!key) return key.error().withSuffix(vesk::publicKeyHint(*text));
  in.PublicKey = std::move(*key);
  return std::nullopt;
}

// The TSA roots, shared by every copy of the trust inputs.
vesk::Status addRoots(TrustInputs& in, vesk::Expected<vesk::CertPool> pool) {
  if (!pool) return pool.error();
  if (*pool) {
    in.TSARoots = std::make_shared<const detail::TSARoots>(detail::TSARoots{std::move(*pool)});
  }
  return std::nullopt;
}

vesk::Status addWitnesses(TrustInputs& in, vesk::Expected<vesk::WitnessKeys> keys) {
  if (!keys) return keys.error();
  in.WitnessKeys = std::move(*keys);
  return std::nullopt;
}

// A trust input held in memory, under the same limit as its file.
vesk::Expected<std::string> memoryInput(const std::string& data, size_t maxBytes,
                                        std::string_view what) {
  if (data.size() > maxBytes) {
    return vesk::Error(vesk::strf("input is larger than %zu bytes", maxBytes)).withContext(what);
  }
  return data;
}

// Marks a verified export as failed by its sidecar: the failure goes after the capped errors,
// and no record counts as bound.
void bindRecords(const vesk::evaluation::ExportFacts& facts,
                 const vesk::Expected<std::string>& sidecar, RecordsResult& out) {
  auto bound = sidecar ? vesk::evaluation::VerifyRecords(facts, *sidecar)
                       : vesk::Expected<uint64_t>(sidecar.error());
  if (bound) {
    out.ResealedRecordCount = *bound;
    return;
  }
  out.ResealedRecordCount = 0;
  out.Export.OK = false;
  out.Export.Verdict = Verdict::Fail;
  out.Export.Errors.push_back(bound.error().message());
}

// Verifies admitted export bytes, then binds the sidecar to an export that verified. The sidecar
// is read first, so that the verification keeps of the export's entries, as it reads them, what
// binding needs, and no more entries than the sidecar has lines: the export is decoded once. A
// sidecar that cannot be read counts only once the export verified.
template <typename ReadSidecar>
RecordsResult verifyRecords(std::string_view data, const TrustInputs& trust,
                            ReadSidecar readSidecar) {
  RecordsResult out;
  const vesk::Expected<std::string> sidecar = readSidecar();
  vesk::evaluation::ExportFacts facts(sidecar ? std::string_view(*sidecar) : std::string_view());
  out.Export = vesk::verifyExportData(data, trust.PublicKey, vesk::api::verifyOptions(trust),
                                      vesk::kHelperThreadDefault, &facts.entryObserver(),
                                      &facts.headerObserver());
  if (out.Export.OK) bindRecords(facts, sidecar, out);
  return out;
}

}  // namespace

Expected<TrustInputs> LoadTrustInputs(const TrustFiles& files) {
  // In the command's order; each file is opened only after the inputs before it loaded.
  TrustInputs in;
  if (!files.PublicKey.empty()) {
    auto text = vesk::readWholeFile(files.PublicKey, vesk::kMaxPublicKeyFileBytes);
    if (!text) return trustError(text.error().withContext("read public key"));
    if (auto err = addKey(in, text)) return trustError(*err);
  }
  if (auto err = addRoots(in, vesk::loadTSARoots(files.TSARoots))) return trustError(*err);
  auto witnesses = vesk::loadWitnessTrust(files.WitnessTrust);
  if (!witnesses) return trustError(witnesses.error());
  if (*witnesses) in.WitnessKeys = std::move(**witnesses);
  return in;
}

Expected<TrustInputs> ParseTrustInputs(const TrustData& data) {
  TrustInputs in;
  if (data.PublicKey) {
    auto text = memoryInput(*data.PublicKey, vesk::kMaxPublicKeyFileBytes, "read public key");
    if (auto err = addKey(in, text)) return trustError(*err);
  }
  if (data.TSARoots) {
    auto text = memoryInput(*data.TSARoots, vesk::kMaxTrustFileBytes, "read TSA roots");
    if (!text) return trustError(text.error());
    if (auto err = addRoots(in, vesk::ParseTSARootsPEM(*text))) return trustError(*err);
  }
  if (data.WitnessTrust) {
    auto text = memoryInput(*data.WitnessTrust, vesk::kMaxTrustFileBytes, "read witness trust");
    if (!text) return trustError(text.error());
    if (auto err = addWitnesses(in, vesk::parseWitnessTrust(*text))) return trustError(*err);
  }
  return in;
}

ExportResult RefusedExportResult(const std::string& path, const Error& refusal) {
  ExportResult res;
  res.Path = path;
  res.ResultSchema = vesk::kResultSchema;
  res.Verdict = Verdict::Fail;
  res.Errors.push_back(refusal.Message);
  return res;
}

Expected<ExportResult> VerifyExportFile(const std::string& path, const TrustInputs& trust) {
  auto res = vesk::verifyExportFile(path, trust.PublicKey, vesk::api::verifyOptions(trust));
  if (!res) return unreadable(res.error());
  res->Path = path;
  return std::move(*res);
}

Expected<ExportResult> VerifyExportBytes(std::string_view data, const TrustInputs& trust) {
  MemorySource src(data);
  auto admitted = vesk::NormalizeExportReader(src);
  if (!admitted) return unreadable(admitted.error());
  return vesk::VerifyExportReaderResult(*admitted, trust.PublicKey,
                                        vesk::api::verifyOptions(trust));
}

Expected<RecordsResult> VerifyRecordsFile(const std::string& exportPath,
                                          const std::string& recordsPath,
                                          const TrustInputs& trust) {
  // The sidecar is bound to the very bytes verified, so the export is held whole.
  auto data = vesk::normalizeExportFile(exportPath);
  if (!data) return unreadable(data.error());
  RecordsResult out =
      verifyRecords(*data, trust, [&] { return vesk::evaluation::ReadRecordsFile(recordsPath); });
  out.Export.Path = exportPath;
  return out;
}

Expected<RecordsResult> VerifyRecordsBytes(std::string_view exportData,
                                           std::string_view recordsData, const TrustInputs& trust) {
  MemorySource src(exportData);
  auto admitted = vesk::NormalizeExportReader(src);
  if (!admitted) return unreadable(admitted.error());
  return verifyRecords(*admitted, trust,
                       [&] { return vesk::Expected<std::string>(std::string(recordsData)); });
}

Expected<EvaluationResult> VerifyEvaluationDir(const std::string& dir, const TrustInputs& trust) {
  auto res = vesk::evaluation::Verify(dir, trust.PublicKey, vesk::api::verifyOptions(trust));
  if (!res) return publicError(ErrorKind::EvaluationFailed, res.error());
  return std::move(*res);
}

std::string ExportReport(const ExportResult& result) {
  return vesk::renderVerify(result);
}

std::string ExportResultJSON(const ExportResult& result) {
  return vesk::resultJSON(result);
}

void WriteExportResultJSON(const ExportResult& result,
                           const std::function<void(std::string_view)>& write) {
  vesk::json::Writer w(2, write);
  vesk::writeResult(w, result);
  w.flush();
}

std::string RecordsSummaryJSON(const RecordsResult& result) {
  return vesk::evaluation::recordsSummaryJSON(result.Export, result.ResealedRecordCount);
}

std::string EvaluationJSON(const EvaluationResult& result) {
  return vesk::evaluation::evaluationJSON(result);
}

std::string EvaluationFailureJSON(const Error& error) {
  return vesk::evaluation::evaluationFailureJSON(vesk::Error(error.Message));
}

std::string FormatTime(const Time& time) {
  return vesk::formatRFC3339(vesk::fromPublic(time));
}

std::string VersionText(std::string_view program) {
  return vesk::strf("%s %s (%s), export schema %s", program, kReleaseLabel.data(), VESK_REVISION,
                    vesk::kSchemaV3.data());
}

}  // namespace veskverify
