#include "verifier/verify.h"

#include "attestation/anchor.h"
#include "hash/merkle.h"
#include "verifier/chain.h"
#include "verifier/gaps.h"
#include "verifier/header.h"
#include "verifier/loader.h"
#include "verifier/policy.h"
#include "verifier/shredding.h"

namespace vesk {

Result VerifyExportReaderResult(std::string_view data, const Bytes& pubKey,
                                const VerifyOptions& opts) {
  auto exp = LoadExportReader(data);
  if (!exp) {
    Result res;
    res.ResultSchema = kResultSchema;
    res.Verdict = "FAIL";
    res.Errors.push_back(exp.error().message());
    return res;
  }
  return verifyParsed(*exp, pubKey, opts);
}

Result verifyParsed(const ExportFile& exp, const Bytes& pubKey, const VerifyOptions& opts) {
  Result res;
  res.OK = true;
  const HeaderView& h = exp.Header;
  res.Schema = h.Schema;
  res.LogID = h.LogID;
  res.TenantID = h.TenantID;
  res.ExportedAt = h.ExportedAt;
  res.EntryCount = static_cast<int64_t>(exp.Entries.size());
  res.DeclaredEntryCount = h.EntryCount;
  res.HeadIndex = h.Head.Index;
  res.HeadTreeSize = h.Head.TreeSize;
  res.HeadRoot = h.Head.RootHash;
  res.HeadSignedAt = h.Head.SignedAt;
  res.AnchorCount = static_cast<int64_t>(exp.Anchors.size());

  std::string wantLogID = checkHeader(exp, res);
  resolvedKey key = resolveKey(exp, pubKey, res);
  if (key.err) res.addError(key.err->message());
  res.PublicKeyHex = hexEncode(key.key);

  const std::string algorithms[] = {h.SignatureAlgorithm};
  chainState st = checkChain(exp.Entries, h.Head, key.key, algorithms);
  res.RecomputedRoot = st.recomputed;
  res.ChainOK = !st.chainErr;
  res.RootOK = !st.rootErr;
  res.SignatureOK = !key.err && !st.sigErr;
  if (st.chainErr) res.addError(st.chainErr->message());
  for (auto& e : st.entryErrors) res.addError(std::move(e));
  if (st.rootErr) res.addError(st.rootErr->message());
  if (st.sigErr) res.addError(st.sigErr->message());

  // Gaps and shred events are judged only over a chain that holds: only then are the sequences
  // known to rise strictly.
  if (!st.chainErr) {
    checkGaps(exp, res);
    checkShredding(exp, res);
  }

  res.AnchorsOK = true;
  verifyEvidence ev;
  witnessIdentities seen;
  if (!exp.Anchors.empty()) {
    // One tree over the entries' leaves gives every anchor the root over its own prefix.
    const hash::MerkleTree tree(st.leaves);
    for (size_t i = 0; i < exp.Anchors.size(); ++i) {
      checkExportAnchor(exp, res, opts, key.key, tree, wantLogID, i, exp.Anchors[i], seen, ev);
    }
  }
  appendHonestyWarnings(res, opts, ev);
  requireEvidence(exp, res, opts);
  if (!res.Errors.empty()) res.OK = false;
  res.ResultSchema = kResultSchema;
  res.Verdict = res.computeVerdict();
  return res;
}

}  // namespace vesk
