#pragma once
// Evidence of a broken history: one self-contained file from which someone without this tool or
// the auditor's state can check what the log did. It holds both signed heads (the checkpoint's and
// the later export's) with the bytes each signature covers and the log's key, and, for each kind
// of finding that names entries, the leaves and entry lines that show it, each with the path that
// puts it under its head's root.

#include <cstdint>
#include <string>
#include <vector>

#include "api/continuity_parts.h"
#include "util/error.h"
#include "util/timepoint.h"
#include "verifier/normalize.h"
#include "veskverify/veskverify.h"

namespace vesk::api {

inline constexpr std::string_view kEvidenceSchema = "vesk.evidence/1";

// What an evidence file says besides the conflict: the run's own notes.
struct EvidenceFacts {
  std::string exportPath;  // the later export, as the audit was given it
  uint64_t exportSize = 0;
  std::string exportSHA256;
  std::string laterRoot;  // the root of the later head that was judged
  std::vector<std::string> findings;
  std::string tool;  // the version line of the program that wrote it
  Time writtenAt;
};

// The evidence file, as indented JSON with a final newline ("vesk.evidence/1"), of the later
// export read again from later (at offsets, from its start) against the checkpoint earlier: both
// heads, then a conflict for each of points and, when the later head's index is below the
// earlier's, a truncation. Fails with later's read error, or when later no longer holds the export
// that was judged ("the export changed while it was audited").
Expected<std::string> evidenceJSON(const veskverify::Checkpoint& earlier, ByteSource& later,
                                   const BreakPoints& points, const EvidenceFacts& facts);

// The evidence file's name: when it was written (UTC, to the second) and the tree sizes of the
// earlier and the later head, as "20261218T123456Z-1000-900.json".
std::string evidenceName(const Time& at, uint64_t earlierSize, uint64_t laterSize);

}  // namespace vesk::api
