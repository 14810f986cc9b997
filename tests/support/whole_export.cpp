/*
 * Loads an export into one in-memory ExportFile and verifies it from those records. Loading hands
 * readExportLines a sink that stores each record; verifying walks the stored entries once, turns
 * each into an EntryRef for both the chain builder and the checks, and then lets verifyIndexed
 * draw the result. The helpers for a single check keep the same order: observe the entries first,
 * finish afterwards.
 */
#include "support/whole_export.h"

#include "verifier/chain.h"
#include "verifier/gaps.h"
#include "verifier/kept_anchors.h"
#include "verifier/loader.h"
#include "verifier/verify.h"

namespace vesk {

namespace {

// Keeps every line's record.
class FileSink : public ExportSink {
 public:
  explicit FileSink(ExportFile& exp) : exp_(exp) {}
  void header(HeaderView&& h) override { exp_.Header = std::move(h); }
  void entry(EntryRef& e, size_t) override { exp_.Entries.push_back(ownedEntry(e)); }
  void anchor(AnchorView&& a) override { exp_.Anchors.push_back(std::move(a)); }

 private:
  // Held by reference, so the ExportFile must outlive the sink.
  ExportFile& exp_;
};

}  // namespace

EntryView ownedEntry(const EntryRef& r) {
  return detail::convertEntry<EntryView>(r);
}

Expected<ExportFile> LoadExportReader(std::string_view data) {
  ExportFile exp;
  FileSink sink(exp);
  // On a failed read only the error is returned; the records stored up to then are dropped with
  // exp.
  VESK_RETURN_IF_ERROR(readExportLines(data, sink));
  return exp;
}

veskverify::ExportResult verifyParsed(const ExportFile& exp, const Bytes& pubKey,
                                      const VerifyOptions& opts) {
  KeptExport kept{exp.Header, {}};
  for (const AnchorView& a : exp.Anchors) kept.Anchors.add(a);
  ChainBuilder chain;
  EntryChecks checks;
  checks.index.sequences.reserve(exp.Entries.size());
  for (const EntryView& e : exp.Entries) {
    const EntryRef r = refOf(e);
    chain.add(r);
    checks.observe(r, exp.Header);
  }
  // Nothing is read again, so nothing can fail.
  return verifyIndexed(kept, checks, chain, pubKey, opts, nullptr).value();
}

EntryIndex observeEntries(EntryCheck& check, const std::vector<EntryView>& entries,
                          const HeaderView& header) {
  EntryIndex index;
  index.sequences.reserve(entries.size());
  for (const EntryView& e : entries) {
    const EntryRef r = refOf(e);
    index.add(r);
    check.observe(r, header);
  }
  return index;
}

void runEntryCheck(EntryCheck& check, const ExportFile& exp, Findings& f) {
  const EntryIndex index = observeEntries(check, exp.Entries, exp.Header);
  check.finish(EntriesRead{exp.Header, index, /*chainHolds=*/true}, f);
}

bool tombstoneIsWellFormed(const EntryView& e, Findings& f) {
  std::string fault;
  // tombstoneFault answers true when a rule is broken and leaves its text in fault, so the sense
  // is inverted here: a fault adds one error and gives false.
  if (!tombstoneFault(e.Sequence, *e.Tombstone, &fault)) return true;
  f.addError(std::move(fault));
  return false;
}

}  // namespace vesk
