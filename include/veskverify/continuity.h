#pragma once
// Continuity across exports: whether a later export of a log extends an earlier one, so that no
// entry the earlier export held was rewritten, dropped without a tombstone signed in time, or
// slipped into its history afterwards.
//
// Part of the public interface of the veskverify library; include <veskverify/veskverify.h>.

#include <string>
#include <string_view>

#include "veskverify/results.h"

namespace veskverify {

struct TrustInputs;

// Verifies both export files and compares them. An export that cannot be read fails its side, and
// the comparison is then not made. Fails (ErrorKind::Usage) only when both paths name one file
// that is not a regular file (through a symbolic link or another name too): a pipe, say, which the
// earlier export's reading empties and which the later one's would wait on for ever.
[[nodiscard]] Expected<ContinuityResult> VerifyContinuityFiles(const std::string& earlierPath,
                                                               const std::string& laterPath,
                                                               const TrustInputs& trust);

// The same for exports held in memory; both paths stay empty.
[[nodiscard]] ContinuityResult VerifyContinuityBytes(std::string_view earlierData,
                                                     std::string_view laterData,
                                                     const TrustInputs& trust);

// The result as one line of compact JSON ("vesk.continuity/1"), keys in ascending order, with a
// final LF.
[[nodiscard]] std::string ContinuityJSON(const ContinuityResult& result);

}  // namespace veskverify
