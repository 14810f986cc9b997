/*
 * Connects the library's public calls to the verifier and evaluation code. Each export check first
 * admits the input and then verifies it. An export refused at admission still comes back as a
 * failed result, not as an error. The record checks add a second stage, which runs only when the
 * first left OK true and can turn that result into a failure. Trust inputs are loaded separately
 * and passed in by const reference, so one set can serve many calls.
 */
#include "veskverify/veskverify.h"

#include <algorithm>
#include <cstring>

#include "cli/files.h"
#include "cli/run.h"
#include "cli/trust.h"
#include "evaluation/records.h"
#include "verifier/export.h"
#include "verifier/keys.h"
#include "verifier/normalize.h"
#include "verifier/verify.h"
#include "vesk_revision.h"

namespace vesk {

namespace {

// A byte source over bytes already in memory.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  // Copies the smaller of n and what is left, then moves pos_ on. With 10 bytes and n = 4,
  // successive calls return 4, 4, 2 and then 0, which marks the end. pos_ never passes the size,
  // so the subtraction cannot wrap.
  Expected<size_t> read(char* buf, size_t n) override {
    size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  // The full length, however much has already been read.
  std::optional<uint64_t> sizeHint() const override { return data_.size(); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// The result of an export that was never loaded: failed, with the one error that refused it.
Result refusedExport(const std::string& path, const Error& err) {
  Result res;
  res.Path = path;
  res.ResultSchema = kResultSchema;
  res.Verdict = "FAIL";
  res.Errors.push_back(err.message());
  return res;
}

// Marks a verified export as failed by its sidecar: the failure goes outside the error cap, as
// the command line does, and no record counts as bound.
void failRecords(RecordsResult& out, const Error& err) {
  out.ResealedRecordCount = 0;
  out.Export.OK = false;
  out.Export.Verdict = "FAIL";
  out.Export.Errors.push_back(err.message());
}

// Re-seals the sidecar's records and binds them to the export that verified.
void bindRecords(std::string_view sidecar, std::string_view exportData, RecordsResult& out) {
  // exportData has to be the same admitted bytes that were just verified, otherwise the records
  // would be bound to entries nobody checked.
  auto bound = evaluation::VerifyRecords(exportData, sidecar);
  if (bound) {
    out.ResealedRecordCount = *bound;
  } else {
    failRecords(out, bound.error());
  }
}

}  // namespace

Expected<TrustInputs> LoadTrustInputs(const std::string& pubkeyPath,
                                      const std::string& tsaRootsPath,
                                      const std::string& witnessTrustPath) {
  TrustInputs in;
  // An empty path is skipped here for the key only; the two loaders below are called even with an
  // empty path. The first input that fails ends the loading, so a bad key is reported before bad
  // TSA roots, and those before bad witness trust.
  if (!pubkeyPath.empty()) {
    auto text = readWholeFile(pubkeyPath, kMaxPublicKeyFileBytes);
    if (!text) return text.error().withContext("read public key");
    auto key = ParsePublicKey(*text);
    if (!key) return key.error();
    in.PublicKey = std::move(*key);
  }
  auto roots = loadTSARoots(tsaRootsPath);
  if (!roots) return roots.error();
  in.Options.TSARoots = std::move(*roots);
  auto witnesses = loadWitnessTrust(witnessTrustPath);
  if (!witnesses) return witnesses.error();
  in.Options.TrustedWitnessKeys = std::move(*witnesses);
  return in;
}

Result VerifyExportFile(const std::string& path, const TrustInputs& trust) {
  auto res = verifyExportFile(path, trust.PublicKey, trust.Options);
  if (!res) return refusedExport(path, res.error());
  res->Path = path;
  return std::move(*res);
}

Result VerifyExportBytes(std::string_view data, const TrustInputs& trust) {
  MemorySource src(data);
  auto admitted = NormalizeExportReader(src);
  if (!admitted) return refusedExport("", admitted.error());
  return VerifyExportReaderResult(*admitted, trust.PublicKey, trust.Options);
}

RecordsResult VerifyRecordsFile(const std::string& exportPath, const std::string& recordsPath,
                                const TrustInputs& trust) {
  RecordsResult out;
  // The admitted export is held in memory because it is used twice, for verification and for
  // binding. Reading the file once means both see the same bytes, even if it changes on disk
  // meanwhile.
  auto data = normalizeExportFile(exportPath);
  if (!data) {
    out.Export = refusedExport(exportPath, data.error());
    return out;
  }
  out.Export = VerifyExportReaderResult(*data, trust.PublicKey, trust.Options);
  out.Export.Path = exportPath;
  // The sidecar is opened only for an export that verified.
  if (!out.Export.OK) return out;
  auto sidecar = evaluation::ReadRecordsFile(recordsPath);
  if (!sidecar) {
    failRecords(out, sidecar.error());
    return out;
  }
  bindRecords(*sidecar, *data, out);
  return out;
}

RecordsResult VerifyRecordsBytes(std::string_view exportData, std::string_view recordsData,
                                 const TrustInputs& trust) {
  RecordsResult out;
  MemorySource src(exportData);
  auto admitted = NormalizeExportReader(src);
  if (!admitted) {
    out.Export = refusedExport("", admitted.error());
    return out;
  }
  out.Export = VerifyExportReaderResult(*admitted, trust.PublicKey, trust.Options);
  // Without a verified export the sidecar is ignored and the count stays 0.
  if (out.Export.OK) bindRecords(recordsData, *admitted, out);
  return out;
}

std::string RecordsSummaryJSON(const RecordsResult& r) {
  return evaluation::recordsSummaryJSON(r.Export, r.ResealedRecordCount);
}

Expected<evaluation::EvaluationResult> VerifyEvaluationDir(const std::string& dir,
                                                           const TrustInputs& trust) {
  return evaluation::Verify(dir, trust.PublicKey, trust.Options);
}

std::string EvaluationJSON(const Expected<evaluation::EvaluationResult>& r) {
  return r ? evaluation::evaluationJSON(*r) : evaluation::evaluationFailureJSON(r.error());
}

std::string VersionText() {
  // Only the pointers reach the %s conversions, so both constants must be NUL-terminated.
  return strf("veskverify %s (%s), export schema %s", kReleaseLabel.data(), VESK_REVISION,
              kSchemaV3.data());
}

}  // namespace vesk
