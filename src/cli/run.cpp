#include "cli/run.h"

#include "cli/flags.h"
#include "cli/report.h"
#include "veskverify/veskverify.h"

namespace vesk {

namespace {

// Writes "veskverify: <message>" and a newline to standard error.
void complain(const Streams& io, std::string_view message) {
  std::string line = "veskverify: ";
  line += message;
  line += '\n';
  (void)io.err(line);
}

// An export that could not be opened, read or admitted: its failure record on standard output,
// whatever the mode, then the reason on standard error.
int refused(const Options& opts, const veskverify::Error& why, const Streams& io) {
  veskverify::ExportResult res = veskverify::RefusedExportResult(opts.Export, why);
  if (auto err = printVerifyResult(res, opts.JSON, io.out)) complain(io, err->message());
  complain(io, why.Message);
  return 1;
}

// Export mode: the report and the indented result.
int runExport(const Options& opts, const veskverify::TrustInputs& trust, const Streams& io) {
  auto res = veskverify::VerifyExportFile(opts.Export, trust);
  if (!res) return refused(opts, res.error(), io);
  if (auto err = printVerifyResult(*res, opts.JSON, io.out)) {
    complain(io, err->message());
    return 1;
  }
  return res->OK ? 0 : 1;
}

// Records mode: the records summary; the text report is not printed.
int runRecords(const Options& opts, const veskverify::TrustInputs& trust, const Streams& io) {
  auto res = veskverify::VerifyRecordsFile(opts.Export, opts.Records, trust);
  if (!res) return refused(opts, res.error(), io);
  if (!opts.JSON && io.out("Record/2 re-sealing and export binding\n")) return 1;
  if (io.out(veskverify::RecordsSummaryJSON(*res))) return 1;
  return res->Export.OK ? 0 : 1;
}

// Evaluation mode: the evaluation summary, or the failure summary.
int runEvaluation(const Options& opts, const veskverify::TrustInputs& trust, const Streams& io) {
  auto result = veskverify::VerifyEvaluationDir(opts.Evaluation, trust);
  std::string summary = result ? veskverify::EvaluationJSON(*result)
                               : veskverify::EvaluationFailureJSON(result.error());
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
    if (auto err = io.out(veskverify::VersionText() + "\n")) {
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
  // The key and both trust inputs load, in this order, before any export or directory is opened.
  auto trust = veskverify::LoadTrustInputs({opts.Pubkey, opts.TSARoots, opts.WitnessTrust});
  if (!trust) {
    complain(io, trust.error().Message);
    return 2;
  }
  trust->RequireIndependent = opts.RequireIndependent;
  trust->AllowPreAnchor = opts.AllowPreAnchor;
  if (evaluationMode) return runEvaluation(opts, *trust, io);
  if (recordsMode) return runRecords(opts, *trust, io);
  return runExport(opts, *trust, io);
}

int run(const std::vector<std::string>& args) {
  return run(args, standardStreams());
}

}  // namespace vesk
