#pragma once
// The header checks, the expected log identifier, and which key the signature checks use.

#include <string>

#include "model/export.h"
#include "model/findings.h"
#include "util/error.h"
#include "util/text.h"
#include "verifier/entry_index.h"
#include "verifier/kept_anchors.h"

namespace vesk {

// Compares the header with the entries (given by their index) and the published head, records
// the first and last sequence, and returns the log identifier every signed head must carry.
std::string checkHeader(const HeaderView& h, const KeptAnchors& anchors, const EntryIndex& entries,
                        Findings& f);

// A "vesk.export/v3" export names its signature algorithm inside every signed head.
void checkV3HeadAlgorithms(const HeaderView& h, const KeptAnchors& anchors, Findings& f);

// The key the checks use (possibly empty) and the key finding, if any; records which key it is.
struct resolvedKey {
  Bytes key;
  std::optional<Error> err;
};
resolvedKey resolveKey(const HeaderView& h, const Bytes& pubKey, Findings& f);

}  // namespace vesk
