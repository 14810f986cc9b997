#include "attestation/anchor.h"

#include "attestation/timestamp.h"
#include "attestation/witness.h"
#include "hash/merkle.h"
#include "verifier/head.h"
#include "verifier/header.h"

namespace vesk {

bool headCoversFinal(const TreeHead& head, const TreeHead& final) {
  return head.LogID == final.LogID && head.Index == final.Index &&
         head.TreeSize == final.TreeSize && head.RootHash == final.RootHash;
}

void checkExportAnchor(const ExportFile& exp, Result& res, const VerifyOptions& opts,
                       const Bytes& key, const hash::MerkleTree& tree, const std::string& wantLogID,
                       size_t i, const AnchorView& a, witnessIdentities& independentSeen,
                       verifyEvidence& ev) {
  const TreeHead& h = a.Head;
  auto fail = [&](const std::string& msg) {
    res.AnchorsOK = false;
    res.addError(msg);
  };
  const std::string algorithms[] = {a.Algorithm};
  if (auto err = VerifyTreeHead(h, key, algorithms)) {
    return fail(strf("anchor %zu: %s", i, err->message()));
  }
  if (auto err = checkHeadLogID(h, wantLogID)) {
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
  std::string root = tree.rootOfPrefix(static_cast<size_t>(h.TreeSize));
  if (root != h.RootHash) {
    return fail(strf("anchor %zu: root %s is not the root of the first %llu entries (%s)", i,
                     h.RootHash, static_cast<unsigned long long>(h.TreeSize), root));
  }
  bool coversFinal = headCoversFinal(h, exp.Header.Head);
  if (!checkAnchorTimestamp(i, a, res, opts, ev, coversFinal)) return;
  ++res.AnchorsVerified;
  checkAnchorWitnesses(i, a, res, key, opts, coversFinal, independentSeen, ev);
}

}  // namespace vesk
