#pragma once
// Continuity across exports: whether a later export of a log extends an earlier one, so that no
// entry the earlier export held was rewritten, dropped without a tombstone signed in time, or
// slipped into its history afterwards.
//
// Part of the public interface of the veskverify library; include <veskverify/veskverify.h>.

#include <optional>
#include <string>
#include <string_view>

#include "veskverify/results.h"

namespace veskverify {

struct TrustInputs;

// Verifies both export files and compares them. The earlier file may be the earlier export's
// checkpoint instead (told apart by content: a checkpoint's first bytes are "vesk.checkpoint/"),
// which gives every finding, count and judgement the export itself would, the earlier side's
// verdict and warnings being those recorded when the checkpoint was made; EarlierKind says which
// it was. An export that cannot be read fails its side, and the comparison is then not made.
// Fails with ReadCheckpointFile's error for a checkpoint that cannot be read or is refused, and
// (ErrorKind::Usage) when both paths name one file that is not a regular file (through a symbolic
// link or another name too): a pipe, say, which the earlier side's reading empties and which the
// later one's would wait on for ever.
[[nodiscard]] Expected<ContinuityResult> VerifyContinuityFiles(const std::string& earlierPath,
                                                               const std::string& laterPath,
                                                               const TrustInputs& trust);

// A comparison, and the later export's checkpoint made in the same reading.
struct ContinuityAdvance {
  ContinuityResult Result;
  std::optional<Checkpoint> Later;  // set exactly when Result.Continuous
};

// VerifyContinuityFiles, also making the later export's checkpoint when continuity holds: what an
// auditor keeps in place of the earlier checkpoint from then on.
[[nodiscard]] Expected<ContinuityAdvance> AdvanceContinuityFiles(const std::string& earlierPath,
                                                                 const std::string& laterPath,
                                                                 const TrustInputs& trust);

// The same for exports held in memory; both paths stay empty. earlierData is an export.
[[nodiscard]] ContinuityResult VerifyContinuityBytes(std::string_view earlierData,
                                                     std::string_view laterData,
                                                     const TrustInputs& trust);

// The comparison of a later export held in memory with the checkpoint of the earlier export (read
// already, so checked): both paths stay empty. Its leaves are moved from, not copied.
[[nodiscard]] ContinuityResult VerifyContinuityFromCheckpoint(Checkpoint earlier,
                                                              std::string_view laterData,
                                                              const TrustInputs& trust);

// The result as one line of compact JSON ("vesk.continuity/1"), keys in ascending order, with a
// final LF. The earlier side's object names its kind ("export" or "checkpoint").
[[nodiscard]] std::string ContinuityJSON(const ContinuityResult& result);

}  // namespace veskverify
