#pragma once
// Checks of one anchor line against the export.

#include <string>

#include "hash/merkle.h"
#include "model/evidence.h"
#include "model/export.h"
#include "model/findings.h"
#include "model/options.h"
#include "util/text.h"

namespace vesk {

// What the anchor checks of one export read: the same for every anchor.
struct AnchorContext {
  const TreeHead& published;     // the head the export's header publishes
  const Bytes& key;              // the log's key as resolved; empty when none could be
  const hash::MerkleTree& tree;  // the Merkle tree over the recomputed entry leaves
  // Where the tree gets the leaves of a block it kept only the node of; null for a tree that
  // kept every node.
  hash::BlockLeafSource* leaves;
  const std::string& wantLogID;  // the log identifier derived from the header's tenant
  const VerifyOptions& opts;
};

// One anchor as its timestamp and witness checks see it, once its head was found good.
struct AnchorUnderCheck {
  size_t index;  // position among the export's anchors, from 0
  const AnchorView& anchor;
  bool coversFinal;  // its head is the head the export publishes
};

// True when the two heads name the same log, index, size and root.
bool headCoversFinal(const TreeHead& head, const TreeHead& final);

// Checks anchor i: its signed head, log identity, size and root over the first tree_size leaves,
// then its timestamp and witnesses. Every finding is recorded in f; independentSeen and ev are
// shared by all anchors of the export. Fails only when the tree cannot have the leaves of the
// block the anchor's prefix ends inside (ctx.leaves's error, or hash::ErrBlockChanged).
Status checkExportAnchor(const AnchorContext& ctx, size_t i, const AnchorView& a, Findings& f,
                         witnessIdentities& independentSeen, verifyEvidence& ev);

}  // namespace vesk
