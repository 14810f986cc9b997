#pragma once
// An export loaded whole into memory and verified from the loaded records: the second way to the
// same result, that the streamed verification is held against, and the loaded records that
// checks' tests build their inputs from.

#include <string>
#include <string_view>
#include <vector>

#include "model/export.h"
#include "model/findings.h"
#include "model/options.h"
#include "util/error.h"
#include "util/text.h"
#include "verifier/entry_checks.h"
#include "verifier/entry_index.h"
#include "veskverify/results.h"

namespace vesk {

// Loads an export. Errors wrap ErrMalformed, or ErrSchema for entry lines under an unknown schema
// and for "amount_usd".
Expected<ExportFile> LoadExportReader(std::string_view data);

// An entry with texts of its own, copied from r's.
EntryView ownedEntry(const EntryRef& r);

// Verifies an export already loaded: every check, as the streamed verification runs them.
veskverify::ExportResult verifyParsed(const ExportFile& exp, const Bytes& pubKey,
                                      const VerifyOptions& opts);

// Shows every entry to the check, in order, and returns them stored in an index, as the
// verification does.
EntryIndex observeEntries(EntryCheck& check, const std::vector<EntryView>& entries,
                          const HeaderView& header);

// The findings of one check of the entries over a loaded export, read with a chain that holds.
void runEntryCheck(EntryCheck& check, const ExportFile& exp, Findings& f);

// True when the entry's tombstone is well formed; otherwise records the first rule it breaks and
// returns false. The entry must carry a tombstone.
bool tombstoneIsWellFormed(const EntryView& e, Findings& f);

}  // namespace vesk
