#pragma once
// Writes large signed exports straight to a file, one entry line at a time, so that benchmarks and
// size tests can make exports of a million entries and more without holding them in memory. Not
// part of the veskverify program.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/export_writer.h"
#include "util/error.h"

namespace vesk::testing {

// The shape of a generated export.
struct BulkExportSpec {
  size_t entries = 0;
  // Approximate length of an entry line in bytes, newline included (padding goes into the
  // identifiers); lines are never shorter than the fields need.
  size_t entryBytes = 500;
  // Tree sizes of the anchors before the final one, each at most `entries`; one more anchor over
  // the published head always follows.
  std::vector<size_t> earlierAnchors;
  // Witnesses countersigning every anchor head, with keys from witnessKey(0), witnessKey(1), ...
  size_t witnesses = 2;
  // Entry i (from 1) before linking, instead of bulkEntry(i, entryBytes): for exports whose
  // entries must match something else, such as the records of a sidecar. Tenant "tenant-acme",
  // sequences 1 to `entries` in order.
  std::function<EntryView(uint64_t)> entry;
  // The log's tenant, when the entries are the generated ones.
  std::string tenant = "tenant-acme";
};

// The key of generated witness j, and its identifier.
KeyPair witnessKey(size_t j);
std::string witnessID(size_t j);

// Entry i (from 1) of a generated export, before linking: deterministic, padded towards
// entryBytes, with amounts, currencies, offsets and second fractions that vary with i.
EntryView bulkEntry(uint64_t sequence, size_t entryBytes);

// Writes the export to path: the header with the published head over all entries, the entries
// in sequence order, then the anchors. Needs memory for one 32-byte digest per entry only; the
// entry lines pass through a temporary file next to path.
Status writeBulkExport(const std::string& path, const BulkExportSpec& spec);

// The witness trust file text naming every witness the generated export carries.
std::string bulkWitnessTrust(const BulkExportSpec& spec);

}  // namespace vesk::testing
