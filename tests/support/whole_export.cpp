#include "support/whole_export.h"

#include "verifier/chain.h"
#include "verifier/gaps.h"
#include "verifier/kept_anchors.h"
#include "verifier/loader.h"
#include "verifier/shredding.h"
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
  ExportFile& exp_;
};

}  // namespace

Expected<ExportFile> LoadExportReader(std::string_view data) {
  ExportFile exp;
  FileSink sink(exp);
  VESK_RETURN_IF_ERROR(readExportLines(data, sink));
  return exp;
}

veskverify::ExportResult verifyParsed(const ExportFile& exp, const Bytes& pubKey,
                                      const VerifyOptions& opts) {
  KeptExport kept{exp.Header, {}};
  for (const AnchorView& a : exp.Anchors) kept.Anchors.add(a);
  ChainBuilder chain;
  EntryIndex entries;
  entries.sequences.reserve(exp.Entries.size());
  for (const EntryView& e : exp.Entries) {
    const EntryRef r = refOf(e);
    chain.add(r);
    entries.add(r, exp.Header.TenantID);
  }
  // Nothing is read again, so nothing can fail.
  return verifyIndexed(kept, entries, chain, pubKey, opts, nullptr).value();
}

EntryIndex indexEntries(const std::vector<EntryView>& entries, const std::string& headerTenant) {
  EntryIndex idx;
  idx.sequences.reserve(entries.size());
  idx.tombstoned.reserve(entries.size());
  for (const EntryView& e : entries) idx.add(refOf(e), headerTenant);
  return idx;
}

void checkShredding(const ExportFile& exp, Findings& f) {
  checkShredding(indexEntries(exp.Entries, exp.Header.TenantID), f);
}

bool tombstoneIsWellFormed(const EntryView& e, Findings& f) {
  std::string fault;
  if (!tombstoneFault(e.Sequence, *e.Tombstone, &fault)) return true;
  f.addError(std::move(fault));
  return false;
}

}  // namespace vesk
