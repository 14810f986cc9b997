#include "cli/run.h"

#include "cli/files.h"
#include "cli/flags.h"
#include "cli/report.h"
#include "cli/trust.h"
#include "evaluation/disclosure.h"
#include "evaluation/records.h"
#include "util/text.h"
#include "verifier/export.h"
#include "verifier/keys.h"
#include "verifier/verify.h"
#include "vesk_revision.h"

namespace vesk {

namespace {

// Writes "veskverify: <message>" and a newline to standard error.
void complain(const Streams& io, std::string_view message) {
  std::string line = "veskverify: ";
  line += message;
  line += '\n';
  (void)io.err(line);
}

// The trust inputs, loaded in their fixed order; a failure has already been reported.
struct TrustInputs {
  Bytes pubKey;
  VerifyOptions options;
};

std::optional<TrustInputs> loadTrustInputs(const Options& opts, const Streams& io) {
  TrustInputs in;
  if (!opts.Pubkey.empty()) {
    auto text = readWholeFile(opts.Pubkey, kMaxPublicKeyFileBytes);
    if (!text) {
      complain(io, "read public key: " + text.error().message());
      return std::nullopt;
    }
    auto key = ParsePublicKey(*text);
    if (!key) {
      complain(io, key.error().message());
      return std::nullopt;
    }
    in.pubKey = std::move(*key);
  }
  auto roots = loadTSARoots(opts.TSARoots);
  if (!roots) {
    complain(io, roots.error().message());
    return std::nullopt;
  }
  in.options.TSARoots = std::move(*roots);
  auto witnesses = loadWitnessTrust(opts.WitnessTrust);
  if (!witnesses) {
    complain(io, witnesses.error().message());
    return std::nullopt;
  }
  in.options.TrustedWitnessKeys = std::move(*witnesses);
  in.options.RequireIndependent = opts.RequireIndependent;
  in.options.AllowPreAnchor = opts.AllowPreAnchor;
  return in;
}

// Records mode, after the export verified: reads the sidecar and binds it to the same export
// bytes. A failure is folded into the result, outside its error cap. Returns the bound count.
uint64_t bindRecords(const Options& opts, std::string_view exportData, Result& res) {
  auto sidecar = evaluation::ReadRecordsFile(opts.Records);
  Status err;
  uint64_t count = 0;
  if (!sidecar) {
    err = sidecar.error();
  } else if (auto bound = evaluation::VerifyRecords(exportData, *sidecar)) {
    count = *bound;
  } else {
    err = bound.error();
  }
  if (err) {
    res.OK = false;
    res.Verdict = "FAIL";
    res.Errors.push_back(err->message());
  }
  return count;
}

// Export and records mode: admit and verify one export file, then print its report, or bind the
// sidecar and print the records summary.
int runExport(const Options& opts, const TrustInputs& trust, const Streams& io) {
  // Export mode verifies the file as it reads it; records mode binds the sidecar to the very
  // bytes verified, so it holds them whole.
  const bool records = !opts.Records.empty();
  std::string data;
  Expected<Result> verified = [&]() -> Expected<Result> {
    if (!records) return verifyExportFile(opts.Export, trust.pubKey, trust.options);
    auto admitted = normalizeExportFile(opts.Export);
    if (!admitted) return admitted.error();
    data = std::move(*admitted);
    return VerifyExportReaderResult(data, trust.pubKey, trust.options);
  }();
  if (!verified) {
    Result res;
    res.Path = opts.Export;
    res.ResultSchema = kResultSchema;
    res.Verdict = "FAIL";
    res.Errors.push_back(verified.error().message());
    if (auto err = printVerifyResult(res, opts.JSON, io.out)) complain(io, err->message());
    complain(io, verified.error().message());
    return 1;
  }
  Result& res = *verified;
  res.Path = opts.Export;
  if (!records) {
    if (auto err = printVerifyResult(res, opts.JSON, io.out)) {
      complain(io, err->message());
      return 1;
    }
    return res.OK ? 0 : 1;
  }
  // The sidecar is opened only for an export that verified.
  uint64_t count = res.OK ? bindRecords(opts, data, res) : 0;
  if (!opts.JSON && io.out("Record/2 re-sealing and export binding\n")) return 1;
  if (io.out(evaluation::recordsSummaryJSON(res, count))) return 1;
  return res.OK ? 0 : 1;
}

// Evaluation mode: verify a disclosed evaluation directory and print its result or failure.
int runEvaluation(const Options& opts, const TrustInputs& trust, const Streams& io) {
  auto result = evaluation::Verify(opts.Evaluation, trust.pubKey, trust.options);
  std::string summary = result ? evaluation::evaluationJSON(*result)
                               : evaluation::evaluationFailureJSON(result.error());
  if (!opts.JSON &&
      io.out("Disclosed evaluation verification (omitted source and receipt-chain seals are "
             "outside this profile)\n")) {
    return 1;
  }
  if (io.out(summary)) return 1;
  return result ? 0 : 1;
}

}  // namespace

int run(const std::vector<std::string>& args, const Streams& io) {
  ParsedOptions parsed = parseOptions(args);
  if (parsed.outcome != ParseOutcome::Parsed) {
    (void)io.err(parsed.diagnostics);
    return parsed.outcome == ParseOutcome::Help ? 0 : 2;
  }
  const Options& opts = parsed.options;
  if (opts.Version) {
    std::string line = strf("veskverify %s (%s), export schema %s\n", kReleaseLabel.data(),
                            VESK_REVISION, kSchemaV3.data());
    if (auto err = io.out(line)) {
      complain(io, err->message());
      return 1;
    }
    return 0;
  }
  if (!opts.Repeated.empty()) {
    complain(io, "--" + opts.Repeated + " given more than once");
    return 2;
  }
  if (!opts.Positional.empty()) {
    complain(io, "unexpected positional arguments");
    return 2;
  }
  bool exportMode = !opts.Export.empty();
  bool evaluationMode = !opts.Evaluation.empty();
  bool recordsMode = !opts.Records.empty();
  if ((evaluationMode && (exportMode || recordsMode)) || (recordsMode && !exportMode)) {
    complain(io, "choose --export [--records] or --evaluation");
    return 2;
  }
  if (!exportMode && !evaluationMode) {
    complain(io, "--export is required");
    return 2;
  }
  auto trust = loadTrustInputs(opts, io);
  if (!trust) return 2;
  if (evaluationMode) return runEvaluation(opts, *trust, io);
  return runExport(opts, *trust, io);
}

int run(const std::vector<std::string>& args) {
  return run(args, standardStreams());
}

}  // namespace vesk
