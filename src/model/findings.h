#pragma once
// What the checks of one export verification find: errors (capped), warnings, and the counters and
// lists of the result record that the checks fill.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veskverify/results.h"

namespace vesk {

inline constexpr size_t kMaxErrors = 25;
inline constexpr std::string_view kErrorsTruncated = "... further errors truncated";

// Appends text to an error list that keeps at most 25 errors and then one
// "... further errors truncated" line; later texts are dropped.
void appendCappedError(std::vector<std::string>& errors, std::string text);

// What the checks of one export verification find, recorded straight into the members of the one
// result record that are theirs to fill: errors (capped) and warnings in the order found, the
// sequence range, the key source, the anchors' and the evidence counters, gaps with their
// tombstones, tombstones checked, protected entries and shred events. The driver sets the
// export's own facts and the outcome around them.
struct Findings {
  Findings() { result.AnchorsOK = true; }  // false once any anchor or witness failed

  veskverify::ExportResult result;

  // Records one error, subject to the cap.
  void addError(std::string text) { appendCappedError(result.Errors, std::move(text)); }
  // Records one warning.
  void warn(std::string text) { result.Warnings.push_back(std::move(text)); }
};

}  // namespace vesk
