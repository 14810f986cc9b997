#pragma once
// The header checks, the expected log identifier, and which key the signature checks use.

#include <string>

#include "util/error.h"
#include "util/text.h"
#include "verifier/entry_index.h"
#include "verifier/export.h"
#include "verifier/result.h"

namespace vesk {

// Compares the header with the entries and the published head, sets FirstSequence and
// LastSequence, and returns the log identifier every signed head must carry.
std::string checkHeader(const ExportFile& exp, Result& res);
// The same with the entries given by their index (exp.Entries is not read).
std::string checkHeader(const ExportFile& exp, const EntryIndex& entries, Result& res);

// A "vesk.export/v3" export names its signature algorithm inside every signed head.
void checkV3HeadAlgorithms(const ExportFile& exp, Result& res);

// None when the head names this log; otherwise an error wrapping ErrLegacyHead or
// ErrLogIDMismatch.
Status checkHeadLogID(const TreeHead& head, const std::string& wantLogID);

// The key the checks use (possibly empty) and the key finding, if any; sets res.KeySource.
struct resolvedKey {
  Bytes key;
  std::optional<Error> err;
};
resolvedKey resolveKey(const ExportFile& exp, const Bytes& pubKey, Result& res);

}  // namespace vesk
