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
                       const Bytes& key, const hash::MerkleTree& leaves,
                       const std::string& wantLogID, size_t i, const AnchorView& a,
                       witnessIdentities& independentSeen, verifyEvidence& ev) {
  const TreeHead& h = a.Head;
  auto fail = [&](const std::string& msg) {
    res.AnchorsOK = false;
    res.addError(msg);
  };
  const std::string algorithms[] = {a.Algorithm};
  if (auto err = VerifyTreeHead(h, key, algorithms)) {
    return fail(strf("anchor %zu: %s", i, err->message().c_str()));
  }
  if (auto err = checkHeadLogID(h, wantLogID)) {
    return fail(strf("anchor %zu: %s", i, err->message().c_str()));
  }
  if (h.TreeSize == 0) {
    return fail(strf(
        "anchor %zu: tree_size 0 commits to no entries and is never evidence; its witnesses are "
        "not counted",
        i));
  }
  if (leaves.size() < h.TreeSize) {
    return fail(strf("anchor %zu: covers %llu entries, log has %zu", i,
                     static_cast<unsigned long long>(h.TreeSize), leaves.size()));
  }
  std::string root = leaves.rootOfPrefix(static_cast<size_t>(h.TreeSize));
  if (root != h.RootHash) {
    return fail(strf("anchor %zu: root %s is not the root of the first %llu entries (%s)", i,
                     h.RootHash.c_str(), static_cast<unsigned long long>(h.TreeSize),
                     root.c_str()));
  }
  bool coversFinal = headCoversFinal(h, exp.Header.Head);
  if (!checkAnchorTimestamp(i, a, res, opts, ev, coversFinal)) return;
  ++res.AnchorsVerified;
  checkAnchorWitnesses(i, a, res, key, opts, coversFinal, independentSeen, ev);
}

}  // namespace vesk
