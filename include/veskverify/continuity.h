#pragma once
// Continuity across exports: whether a later export of a log extends an earlier one, so that no
// entry the earlier export held was rewritten, dropped without a tombstone signed in time, or
// slipped into its history afterwards.
//
// Part of the public interface of the veskverify library; include <veskverify/veskverify.h>.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veskverify/results.h"

namespace veskverify {

struct TrustInputs;

// The outcome of comparing two exports of one log.
struct ContinuityResult {
  // The two exports' own results, each verified as VerifyExportFile / VerifyExportBytes would; an
  // export that could not be opened, read or admitted has RefusedExportResult's failed result.
  ExportResult Earlier;
  ExportResult Later;
  // True exactly when both exports verified and nothing was found.
  bool Continuous = false;
  // "supplied" when the trust inputs carry a public key, else "earlier_export": the later export
  // must then carry the key the earlier one was verified with.
  std::string KeySource;
  // Sequences held by both exports, held by the earlier only, and held by the later above the
  // earlier's last sequence. All 0 when the exports were not compared (an export did not verify,
  // or they are of different tenants or out of order).
  uint64_t CommonEntries = 0;
  uint64_t RemovedEntries = 0;
  uint64_t AppendedEntries = 0;
  // The findings in the order found: at most 25, then "... further errors truncated".
  std::vector<std::string> Errors;
  // Each export's warnings, prefixed "earlier: " or "later: ".
  std::vector<std::string> Warnings;
};

// Verifies both export files and compares them. An export that cannot be read fails its side, and
// the comparison is then not made. Fails only when both paths name one file that is not a regular
// file (through a symbolic link or another name too): a pipe, say, which the earlier export's
// reading empties and which the later one's would wait on for ever.
Expected<ContinuityResult> VerifyContinuityFiles(const std::string& earlierPath,
                                                 const std::string& laterPath,
                                                 const TrustInputs& trust);

// The same for exports held in memory; both paths stay empty.
ContinuityResult VerifyContinuityBytes(std::string_view earlierData, std::string_view laterData,
                                       const TrustInputs& trust);

// The result as one line of compact JSON ("vesk.continuity/1"), keys in ascending order, with a
// final LF.
std::string ContinuityJSON(const ContinuityResult& result);

}  // namespace veskverify
