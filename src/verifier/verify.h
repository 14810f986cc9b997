#pragma once
// The one entry point of export verification.

#include <functional>
#include <string_view>

#include "model/export.h"
#include "model/options.h"
#include "util/text.h"
#include "verifier/chain.h"
#include "verifier/entry_checks.h"
#include "verifier/export_result.h"
#include "verifier/kept_anchors.h"
#include "verifier/line_pipeline.h"
#include "verifier/normalize.h"

namespace vesk {

using veskverify::ExportResult;

// Sees every entry as the verification reads it, in file order, with the leaf digest text the
// verification recomputed for it (the stated leaf where none could be recomputed).
using EntryObserver = std::function<void(const EntryRef& e, std::string_view leaf)>;

// Sees the export's header as the verification reads it, before any entry.
using HeaderObserver = std::function<void(const HeaderView& h)>;

// Loads the export held in `data`, runs every check in its fixed order and returns the finished
// result; a file that cannot be loaded becomes a failed result with the load error as its one
// error. Never fails otherwise.
ExportResult VerifyExportReaderResult(std::string_view data, const Bytes& pubKey,
                                      const VerifyOptions& opts);

// The same, with lines decoded and entries prepared on the calling thread and a helper thread, or
// all on the calling thread; the result is the same either way. VerifyExportReaderResult uses a
// helper thread unless the build is configured single-threaded. With observers, the header and
// the entries are shown to them as verifyExportObserved shows them.
ExportResult verifyExportData(std::string_view data, const Bytes& pubKey, const VerifyOptions& opts,
                              bool helperThread, const EntryObserver* observe = nullptr,
                              const HeaderObserver* observeHeader = nullptr);

// Admits an export of at most `limit` bytes read from src and verifies it as it is read, holding
// only a few pieces of it at a time. Fails with the admission errors of
// normalizeExportReaderLimited (which win over any finding); otherwise the result is that of
// verifyExportData over the admitted bytes.
Expected<ExportResult> verifyExportSource(ByteSource& src, int64_t limit, const Bytes& pubKey,
                                          const VerifyOptions& opts,
                                          bool helperThread = kHelperThreadDefault);

// verifyExportSource, showing each entry to observe as it goes; nothing of the entries is kept.
// The entries stop at the first one the chain check finds at fault (that one not shown): the
// export then does not verify, and no later entry changes that. The entries shown have sequences
// that rise strictly. The header, when read, is shown to observeHeader when one is given.
Expected<ExportResult> verifyExportObserved(ByteSource& src, int64_t limit, const Bytes& pubKey,
                                            const VerifyOptions& opts, const EntryObserver& observe,
                                            const HeaderObserver& observeHeader = {});

// Runs every check in its fixed order into one set of findings over an export whose entries were
// read into their chain and shown to the entry checks, and builds the result from them. The leaves
// of a block the chain kept only the node of come from `leaves` when an anchor needs them; that
// reading is the one way to fail.
Expected<ExportResult> verifyIndexed(const KeptExport& exp, const EntryChecks& checks,
                                     ChainBuilder& chain, const Bytes& pubKey,
                                     const VerifyOptions& opts, hash::BlockLeafSource* leaves);

}  // namespace vesk
