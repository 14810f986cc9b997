#pragma once
// The header checks, the expected log identifier, and which key the signature checks use.

#include <optional>
#include <string>

#include "model/export.h"
#include "model/findings.h"
#include "util/error.h"
#include "util/text.h"
#include "verifier/entry_check.h"
#include "verifier/entry_index.h"
#include "verifier/kept_anchors.h"

namespace vesk {

// Checks the header's schema and the entry count it declares, and records the first and last
// sequence.
void checkHeader(const HeaderView& h, const KeptAnchors& anchors, const EntryIndex& entries,
                 Findings& f);

// Checks the published head against the header, and returns the log identifier every signed head
// must carry.
std::string checkHeadIdentity(const HeaderView& h, Findings& f);

// The header's tenant against every entry's: the header is not covered by the head signature, so
// an entry of another tenant makes the export a relabelled one. Its finding stands with the
// header's.
class TenantCheck final : public EntryCheck {
 public:
  FindingsPlace place() const override { return FindingsPlace::WithHeader; }
  void observe(const EntryRef& e, const HeaderView& h) override {
    if (!foreign_ && e.TenantID != h.TenantID) noteForeign(e);
    ++seen_;
  }
  void finish(const EntriesRead& read, Findings& f) const override;

 private:
  void noteForeign(const EntryRef& e);

  // The first entry whose tenant differs from the header's.
  struct Foreign {
    size_t index = 0;
    uint64_t sequence = 0;
    std::string tenant;
  };
  size_t seen_ = 0;
  std::optional<Foreign> foreign_;
};

// A "vesk.export/v3" export names its signature algorithm inside every signed head.
void checkV3HeadAlgorithms(const HeaderView& h, const KeptAnchors& anchors, Findings& f);

// The key the checks use (possibly empty) and the key finding, if any; records which key it is.
struct resolvedKey {
  Bytes key;
  std::optional<Error> err;
};
resolvedKey resolveKey(const HeaderView& h, const Bytes& pubKey, Findings& f);

}  // namespace vesk
