/*
 * Judges one anchor of an export against the log's key, its ID and the tree rebuilt from the
 * entries. The tests run from the head's signature through its size and root to timestamps and
 * witnesses, and each stage is reached only if those before it passed.
 */
#include "attestation/anchor.h"

#include "attestation/timestamp.h"
#include "attestation/witness.h"
#include "hash/merkle.h"
#include "model/head.h"

namespace vesk {

// Other fields, such as the signature, are not compared, so separately signed heads over the same
// tree match.
bool headCoversFinal(const TreeHead& head, const TreeHead& final) {
  return head.LogID == final.LogID && head.Index == final.Index &&
         head.TreeSize == final.TreeSize && head.RootHash == final.RootHash;
}

Status checkExportAnchor(const AnchorContext& ctx, size_t i, const AnchorView& a, Findings& f,
                         witnessIdentities& independentSeen, verifyEvidence& ev) {
  const TreeHead& h = a.Head;
  const hash::MerkleTree& tree = ctx.tree;
  // Returns the same empty status as success: a bad anchor is recorded in the findings, while an
  // error status is left for a prefix root that cannot be computed.
  auto fail = [&](const std::string& msg) -> Status {
    f.result.AnchorsOK = false;
    f.addError(msg);
    return std::nullopt;
  };
  const std::string algorithms[] = {a.Algorithm};
  if (auto err = VerifyTreeHead(h, ctx.key, algorithms)) {
    return fail(strf("anchor %zu: %s", i, err->message()));
  }
  if (auto err = checkHeadLogID(h, ctx.wantLogID)) {
    return fail(strf("anchor %zu: %s", i, err->message()));
  }
  if (h.TreeSize == 0) {
    return fail(strf(
        "anchor %zu: tree_size 0 commits to no entries and is never evidence; its witnesses are "
        "not counted",
        i));
  }
  if (tree.size() < h.TreeSize) {
    return fail(strf("anchor %zu: covers %llu entries, log has %zu", i,
                     static_cast<unsigned long long>(h.TreeSize), tree.size()));
  }
  // The size test above bounds TreeSize by tree.size(), so the cast to size_t loses nothing.
  auto prefixRoot = tree.rootOfPrefix(static_cast<size_t>(h.TreeSize), ctx.leaves);
  if (!prefixRoot) return prefixRoot.error();
  const std::string& root = *prefixRoot;
  if (root != h.RootHash) {
    return fail(strf("anchor %zu: root %s is not the root of the first %llu entries (%s)", i,
                     h.RootHash, static_cast<unsigned long long>(h.TreeSize), root));
  }
  const AnchorUnderCheck anchor{i, a, headCoversFinal(h, ctx.published)};
  if (!checkAnchorTimestamp(anchor, ctx.opts, f, ev)) return std::nullopt;
  ++f.result.AnchorsVerified;
  checkAnchorWitnesses(anchor, ctx.key, ctx.opts, f, independentSeen, ev);
  return std::nullopt;
}

}  // namespace vesk
