#include "verifier/verify.h"

#include <algorithm>

#include "attestation/anchor.h"
#include "model/evidence.h"
#include "model/findings.h"
#include "verifier/chain.h"
#include "verifier/entry_checks.h"
#include "verifier/header.h"
#include "verifier/kept_anchors.h"
#include "verifier/line_pipeline.h"
#include "verifier/loader.h"
#include "verifier/piece_reader.h"
#include "verifier/policy.h"
#include "verifier/reread.h"

namespace vesk {

namespace {

// Reads an export for verification without keeping its entries: each entry is chained and
// indexed as it is read, and only the header and the anchors are kept.
class VerifySink : public PreparedSink {
 public:
  static constexpr uint64_t kRoomBound = uint64_t{1} << 22;
  // The shortest entry line, {"type":"entry"} and its newline: a file of n bytes holds at most
  // n / 17 entries.
  static constexpr uint64_t kShortestEntryLine = 17;

  // fileBytes is the export's size when known in advance, else 0; again is the export when it
  // can be read again, else null; observe, when set, sees each entry until the chain finds one at
  // fault. Only a node over each block of the entries' leaves is kept, and the anchors' prefixes
  // that end inside a block read its lines again through the block reader: from the export, or
  // from the lines it held (the chain keeps the block's nodes where they take less room).
  VerifySink(uint64_t fileBytes, ByteSource* again, const EntryObserver* observe = nullptr,
             const HeaderObserver* observeHeader = nullptr)
      : blocks(again), fileBytes_(fileBytes), observe_(observe), observeHeader_(observeHeader) {
    chain.keepBlocksOnly();
  }

  void header(HeaderView&& h) override {
    exp.Header = std::move(h);
    if (observeHeader_ && *observeHeader_) (*observeHeader_)(exp.Header);
    // Room for as many entries as the file can hold, up to a fixed bound (or, for a file of
    // unknown size, for those the header declares): the room is only reserved, and memory is
    // taken as entries arrive, so an export with more entries than its header declares does not
    // hold old and new storage at once as its tables grow. The declared count is the sender's
    // word, so a lying header costs no more than the file.
    const uint64_t fits = fileBytes_ ? fileBytes_ / kShortestEntryLine : exp.Header.EntryCount;
    const size_t room = static_cast<size_t>(std::min<uint64_t>(fits, kRoomBound));
    chain.reserve(room);
    checks.index.sequences.reserve(room);
  }
  void entry(EntryRef& e, const entryPrep& p, size_t, uint64_t from,
             std::string_view text) override {
    chain.add(e, p);
    if (blocks.entryAdded(chain.size(), from, text)) chain.keepLastBlock();
    checks.observe(e, exp.Header);
    if (observe_ && *observe_ && chain.faultless()) {
      (*observe_)(e, p.built ? std::string_view(p.leaf, sizeof p.leaf) : std::string_view(e.Leaf));
    }
  }
  void anchor(AnchorView&& a, std::string_view text) override {
    exp.Anchors.add(text, std::move(a));
  }

  KeptExport exp;
  ChainBuilder chain;
  EntryChecks checks;
  BlockReader blocks;

 private:
  uint64_t fileBytes_;
  const EntryObserver* observe_;
  const HeaderObserver* observeHeader_;
};

// The result's facts read from the export itself, beside what the checks found.
void headerFacts(const KeptExport& exp, const EntryIndex& entries, ExportResult& res) {
  const HeaderView& h = exp.Header;
  res.Schema = h.Schema;
  res.LogID = h.LogID;
  res.TenantID = h.TenantID;
  res.ExportedAt = publicTime(h.ExportedAt);
  res.EntryCount = static_cast<int64_t>(entries.count);
  res.DeclaredEntryCount = h.EntryCount;
  res.HeadIndex = h.Head.Index;
  res.HeadTreeSize = h.Head.TreeSize;
  res.HeadRoot = h.Head.RootHash;
  res.HeadSignedAt = publicTime(h.Head.SignedAt);
  res.AnchorCount = static_cast<int64_t>(exp.Anchors.size());
}

}  // namespace

Expected<ExportResult> verifyIndexed(const KeptExport& exp, const EntryChecks& checks,
                                     ChainBuilder& chain, const Bytes& pubKey,
                                     const VerifyOptions& opts, hash::BlockLeafSource* leaves) {
  const HeaderView& h = exp.Header;
  const EntryIndex& entries = checks.index;
  // Whether the chain holds is known once the entries were read: an empty log has no chain.
  const bool chainHolds = chain.faultless() && chain.size() > 0;
  Findings f;

  checkHeader(h, exp.Anchors, entries, f);
  checks.finish(FindingsPlace::WithHeader, h, chainHolds, f);
  std::string wantLogID = checkHeadIdentity(h, f);
  resolvedKey key = resolveKey(h, pubKey, f);
  if (key.err) f.addError(key.err->message());

  const std::string algorithms[] = {h.SignatureAlgorithm};
  chainState st = chain.finish(h.Head, key.key, algorithms);
  if (st.chainErr) f.addError(st.chainErr->message());
  for (auto& e : st.entryErrors) f.addError(std::move(e));
  if (st.rootErr) f.addError(st.rootErr->message());
  if (st.sigErr) f.addError(st.sigErr->message());

  VESK_CHECK(chainHolds == !st.chainErr);
  checks.finish(FindingsPlace::AfterChain, h, chainHolds, f);

  verifyEvidence ev;
  witnessIdentities seen;
  const AnchorContext anchors{h.Head, key.key, st.tree, leaves, wantLogID, opts};
  Status blocksErr;
  exp.Anchors.forEach([&](size_t i, const AnchorView& a) {
    if (!blocksErr) blocksErr = checkExportAnchor(anchors, i, a, f, seen, ev);
  });
  if (blocksErr) return blocksErr->is(hash::ErrBlockChanged) ? exportChanged() : *blocksErr;
  appendHonestyWarnings(f, opts, ev);
  requireEvidence(h, exp.Anchors.size(), f, opts);

  ExportResult& res = f.result;
  headerFacts(exp, entries, res);
  res.PublicKeyHex = hexEncode(key.key);
  res.RecomputedRoot = st.recomputed;
  res.ChainOK = !st.chainErr;
  res.RootOK = !st.rootErr;
  res.SignatureOK = !key.err && !st.sigErr;
  res.OK = res.Errors.empty();
  res.ResultSchema = kResultSchema;
  res.Verdict = computeVerdict(res);
  return std::move(res);
}

namespace {

// The result of an export that could not be read: the read's error and nothing else.
ExportResult loadFailure(const Error& err) {
  ExportResult res;
  res.ResultSchema = kResultSchema;
  res.Verdict = veskverify::Verdict::Fail;
  res.Errors.push_back(err.message());
  return res;
}

}  // namespace

ExportResult VerifyExportReaderResult(std::string_view data, const Bytes& pubKey,
                                      const VerifyOptions& opts) {
  return verifyExportData(data, pubKey, opts, kHelperThreadDefault);
}

ExportResult verifyExportData(std::string_view data, const Bytes& pubKey, const VerifyOptions& opts,
                              bool helperThread, const EntryObserver* observe,
                              const HeaderObserver* observeHeader) {
  MemorySource again(data);
  VerifySink sink(data.size(), &again, observe, observeHeader);
  if (auto err = readExportPrepared(data, sink, helperThread)) return loadFailure(*err);
  auto res = verifyIndexed(sink.exp, sink.checks, sink.chain, pubKey, opts, &sink.blocks);
  // Bytes held in memory read the same every time.
  VESK_CHECK(res.ok());
  return std::move(res).value();
}

namespace {

Expected<ExportResult> verifySource(ByteSource& src, int64_t limit, const Bytes& pubKey,
                                    const VerifyOptions& opts, bool helperThread,
                                    const EntryObserver* observe,
                                    const HeaderObserver* observeHeader = nullptr) {
  PieceReader reader(src, limit);
  VESK_RETURN_IF_ERROR(reader.admit());
  VerifySink sink(src.sizeHint().value_or(0), src.canReadAt() ? &src : nullptr, observe,
                  observeHeader);
  Status readErr = readExportPrepared(reader, sink, helperThread);
  VESK_RETURN_IF_ERROR(reader.finish());
  if (readErr) return loadFailure(*readErr);
  return verifyIndexed(sink.exp, sink.checks, sink.chain, pubKey, opts, &sink.blocks);
}

}  // namespace

Expected<ExportResult> verifyExportSource(ByteSource& src, int64_t limit, const Bytes& pubKey,
                                          const VerifyOptions& opts, bool helperThread) {
  return verifySource(src, limit, pubKey, opts, helperThread, nullptr);
}

Expected<ExportResult> verifyExportObserved(ByteSource& src, int64_t limit, const Bytes& pubKey,
                                            const VerifyOptions& opts, const EntryObserver& observe,
                                            const HeaderObserver& observeHeader) {
  return verifySource(src, limit, pubKey, opts, kHelperThreadDefault, &observe, &observeHeader);
}

}  // namespace vesk
