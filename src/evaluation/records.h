#pragma once
// Re-sealing the records of a record sidecar and binding them one to one to an export's entries.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vesk::evaluation {

inline constexpr std::string_view kRecordsSchema = "vesk.records/v1";

// Reads a sidecar named by the user: the path is made absolute and cleaned, then read with
// readRegular from its directory, so the same link, special-file and size rules apply as for a
// disclosed artifact.
Expected<std::string> ReadRecordsFile(std::string_view path);

// Proves that the sidecar and the export describe the same log: every record re-seals, the
// header names the export's schema, log, tenant and entry count, receipts agree with their
// records, and every export entry binds to its own record with equal projected fields. Returns
// the number of bound records, or the first failure.
Expected<uint64_t> VerifyRecords(std::string_view exportRaw, std::string_view recordsRaw);

// The lexically cleaned form of a path: repeated and trailing slashes, "." elements and ".."
// elements that follow a named element removed.
std::string cleanPath(std::string_view path);

}  // namespace vesk::evaluation
