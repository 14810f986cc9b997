#pragma once
// Writes a signed export and a record sidecar that binds to it, near the sidecar size limit, for
// benchmarks of records mode. Seals come from records_writer.h (computed there on their own); the
// export comes from export_stream.h, with its entries projected from the records. Not part of the
// veskverify program.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/records_writer.h"
#include "util/error.h"

namespace vesk::testing {

// The shape of a generated export and sidecar pair.
struct BulkRecordsSpec {
  // The sidecar holds as many records (and their receipts) as fit in this many bytes.
  size_t sidecarBytes = 16u << 20;
  // Approximate length of a record line in bytes, newline included (padding goes into the
  // evaluator input); lines are never shorter than the fields need.
  size_t recordBytes = 2048;
  // Every receiptEvery-th record has a receipt line naming a grant, and its entry that grant; 0
  // for none.
  size_t receiptEvery = 4;
  // Witnesses countersigning every anchor head of the export (see BulkExportSpec).
  size_t witnesses = 2;
};

// What was written.
struct BulkRecordsFiles {
  size_t records = 0;
  size_t receipts = 0;
  size_t sidecarBytes = 0;
};

// Record n (from 1) of a generated sidecar, for tenant "tenant-acme": deterministic, padded
// towards recordBytes, with actors, capabilities, tiers, amounts, decisions, UTC offsets and the
// optional intent members (brokered, deferral, execution constraints) varying with n.
RecordSpec bulkRecord(uint64_t n, size_t recordBytes);

// The grant that record n's receipt names, or empty when it has no receipt.
std::string bulkGrant(uint64_t n, size_t receiptEvery);

// The export entry that binds to record n: its projected fields, the grant of its receipt, and
// occurred_at written with another UTC offset than the record's sealed_at where that has one.
EntryView bulkRecordEntry(const RecordSpec& r, uint64_t n, size_t receiptEvery);

// Writes the sidecar to sidecarPath (header line, then each record line followed by its receipt
// line, if any) and the export over the matching entries to exportPath, with anchors at a
// quarter, half and nine tenths of the log and over the published head, each countersigned by
// spec.witnesses witnesses (bulkWitnessTrust names them).
Expected<BulkRecordsFiles> writeBoundRecords(const std::string& exportPath,
                                             const std::string& sidecarPath,
                                             const BulkRecordsSpec& spec);

}  // namespace vesk::testing
