#pragma once
// Checks of one anchor line against the export.

#include <string>
#include <vector>

#include "hash/merkle.h"
#include "util/text.h"
#include "verifier/export.h"
#include "verifier/options.h"
#include "verifier/result.h"

namespace vesk {

// True when the two heads name the same log, index, size and root.
bool headCoversFinal(const TreeHead& head, const TreeHead& final);

// Checks anchor i: its signed head, log identity, size and root over the first tree_size leaves
// of the tree over the export's entries, then its timestamp and witnesses. Every finding is
// recorded in res.
void checkExportAnchor(const ExportFile& exp, Result& res, const VerifyOptions& opts,
                       const Bytes& key, const hash::MerkleTree& leaves,
                       const std::string& wantLogID, size_t i, const AnchorView& a,
                       witnessIdentities& independentSeen, verifyEvidence& ev);

}  // namespace vesk
