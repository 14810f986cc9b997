#pragma once
// What binding a sidecar to an export needs of its rows and of the export's entries, without the
// typed wire objects: a few texts and numbers per record, receipt and entry. Texts are views
// into the sidecar itself or into a textArena that lives as long as the check.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "evaluation/wire.h"
#include "model/export.h"
#include "util/timepoint.h"

namespace vesk::evaluation {

// Copies of texts at stable addresses for the length of one check. Texts that already lie inside
// the base (the sidecar's bytes) are kept as the views they are.
class textArena {
 public:
  explicit textArena(std::string_view base = {}) : base_(base) {}
  textArena(const textArena&) = delete;
  textArena& operator=(const textArena&) = delete;

  // A view of the same text that stays valid as long as the arena and its base.
  std::string_view keep(std::string_view s);

 private:
  std::string_view base_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* cur_ = nullptr;
  size_t left_ = 0;
};

// A re-sealed record: its own seal and the fields that receipts and entries are compared with.
struct recordFacts {
  std::string_view recordHash;  // the record's stored "record_hash"
  // From the intent.
  std::string_view tenantID, intentID, actorID, capability, amountCurrency;
  uint64_t sequence = 0;
  int64_t tier = 0;
  int64_t amountMinor = 0;
  // From the decision.
  bool allowed = false;
  // From the record.
  Time sealedAt;
  std::string_view policyBundleHash, inputHash, engineVersion;
};

// A receipt: its seven texts and the sequence of its line.
struct receiptFacts {
  std::string_view recordHash, intentID, tenantID, grantID, policyBundleHash, inputHash,
      engineVersion;
  uint64_t sequence = 0;
};

// One record or receipt line after the header, read and (for a record) re-sealed.
struct sidecarRow {
  bool isRecord = false;
  std::string_view key;   // the line's "record_hash"
  uint64_t sequence = 0;  // the line's "sequence"
  recordFacts record;     // record lines
  receiptFacts receipt;   // receipt lines
};

// The facts of a record read into typed values (its record, intent and decision objects); the
// views point where the values do.
recordFacts sealedFacts(const typedValues& record, const typedValues& intent,
                        const typedValues& decision);
// The facts of a re-sealed record and of a receipt wire object; the views point into w.
recordFacts factsOf(const sealedWire& w);
receiptFacts receiptFactsOf(const wireObject& w);

// Re-points every text of row that lies outside the arena's base to a copy in the arena.
void keepRow(sidecarRow& row, textArena& arena);

// The fields of an export entry that its record must match.
struct entryFacts {
  std::string_view recordHash, tenantID, intentID, actorID, capability, grantID, amountCurrency;
  uint64_t sequence = 0;
  int64_t tier = 0;
  int64_t amountMinor = 0;
  bool allowed = false;
  bool tombstone = false;
  Time occurredAt;
};

// The facts of an entry, its texts copied into the arena.
entryFacts factsOf(const EntryRef& e, textArena& arena);

}  // namespace vesk::evaluation
