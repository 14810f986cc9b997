#pragma once
// Re-sealing the records of a record sidecar and binding them one to one to an export's entries.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation/facts.h"
#include "model/export.h"
#include "util/error.h"
#include "verifier/verify.h"

namespace vesk::evaluation {

inline constexpr std::string_view kRecordsSchema = "vesk.records/v1";

// Reads a sidecar named by the user: the path is made absolute and cleaned, then read with
// readRegular from its directory, so the same link, special-file and size rules apply as for a
// disclosed artifact.
Expected<std::string> ReadRecordsFile(std::string_view path);

// The export as binding a sidecar needs it, gathered as the export's verification reads its
// header and entries, so that the export is decoded once: the header, the number of entries and
// the facts of the first entries. Entries beyond the sidecar's line count are counted and not
// kept: so many entries cannot all have records, and the count check ends the binding before
// any entry is bound.
class ExportFacts {
 public:
  // Facts for binding the sidecar recordsRaw, which must outlive this.
  explicit ExportFacts(std::string_view recordsRaw);
  ExportFacts(const ExportFacts&) = delete;
  ExportFacts& operator=(const ExportFacts&) = delete;

  // What the verification shows the header and each entry to.
  const HeaderObserver& headerObserver() const { return onHeader_; }
  const EntryObserver& entryObserver() const { return onEntry_; }

  const HeaderView& header() const { return header_; }
  size_t entryCount() const { return entryCount_; }
  const std::vector<entryFacts>& entries() const { return entries_; }

 private:
  textArena arena_;
  size_t keepAtMost_;
  HeaderView header_;
  size_t entryCount_ = 0;
  std::vector<entryFacts> entries_;
  HeaderObserver onHeader_;
  EntryObserver onEntry_;
};

// Proves that the sidecar and the export describe the same log: every record re-seals, the
// header names the export's schema, log, tenant and entry count, receipts agree with their
// records, and every export entry binds to its own record with equal projected fields. exp holds
// the export's facts gathered for this sidecar. Returns the number of bound records, or the first
// failure.
Expected<uint64_t> VerifyRecords(const ExportFacts& exp, std::string_view recordsRaw);

// The lexically cleaned form of a path: repeated and trailing slashes, "." elements and ".."
// elements that follow a named element removed.
std::string cleanPath(std::string_view path);

}  // namespace vesk::evaluation
