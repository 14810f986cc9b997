// Stand-in for the export verification until the checks are in this build: it loads the export
// and reports the header facts, and always fails.
#include "verifier/loader.h"
#include "verifier/verify.h"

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

Result verifyParsed(const ExportFile& exp, const Bytes&, const VerifyOptions&) {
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
  res.addError("verification is not available in this build");
  res.OK = res.Errors.empty();
  res.ResultSchema = kResultSchema;
  res.Verdict = res.computeVerdict();
  return res;
}

}  // namespace vesk
