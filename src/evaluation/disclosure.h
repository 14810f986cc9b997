#pragma once
// End-to-end check of a disclosed evaluation directory: the signed manifest, the disclosure
// statement, the directory's inventory and digests, the provider metadata, the export and the
// record sidecar.

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/options.h"
#include "util/error.h"
#include "util/text.h"
#include "veskverify/results.h"

namespace vesk::evaluation {

inline constexpr std::string_view kEvaluationSchema = "vesk.framework-evaluation/1";
inline constexpr std::string_view kDisclosureSchema = "vesk.evaluation-disclosure/1";
inline constexpr std::string_view kEvaluationResultSchema =
    "vesk.disclosed-evaluation-verification/1";

// The manifest's artifact names with their SHA-256 digest texts, in byte order of names, each
// name once. Texts are views of the manifest's text or of decoded copies kept here.
struct fileDigests {
  struct entry {
    std::string_view name, digest;
  };
  std::deque<entry> entries;
  std::deque<std::string> decoded;

  bool empty() const { return entries.empty(); }
  // The digest of a name, or nullptr.
  const std::string_view* find(std::string_view name) const;
};

// The signed manifest of an evaluation run ("evaluation.json").
struct manifest {
  std::string Schema;        // "schema"
  std::string SuiteVersion;  // "suite_version"
  std::string Provider;      // "provider"
  fileDigests Files;         // "files": artifact name to SHA-256 digest text
};

// The disclosure statement ("disclosure.json").
struct Disclosure {
  std::string Schema;                 // "schema"
  std::vector<std::string> Included;  // "included"
  std::vector<std::string> Omitted;   // "omitted"
};

// The evidence-only profile: the 13 artifacts a disclosed evaluation publishes.
const std::vector<std::string>& Files();

// True when values has as many names as expected, every name is in expected, and none repeats.
bool sameSet(const std::vector<std::string>& values, const std::vector<std::string>& expected);

// True when provider is "vesk.local-provider/" and a version number without leading zeros.
bool validProvider(std::string_view provider);

using veskverify::EvaluationResult;

// Verifies the disclosed evaluation in dir. pin is the key the user supplied, or empty; options
// pass through to the export check. The first failure ends the check.
Expected<EvaluationResult> Verify(std::string_view dir, const Bytes& pin,
                                  const VerifyOptions& options);

// The evaluation result as one line of compact JSON, keys in ascending order, with a final LF.
std::string evaluationJSON(const EvaluationResult& r);
// The failure form: "error", "ok" false, "schema" and "verdict" "FAIL", with a final LF.
std::string evaluationFailureJSON(const Error& err);

// The records-mode summary of a verified export and the re-sealing count, with a final LF.
std::string recordsSummaryJSON(const veskverify::ExportResult& res, uint64_t count);

}  // namespace vesk::evaluation
