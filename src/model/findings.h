#pragma once
// What the checks of one export verification find: errors (capped), warnings, and the counters and
// flags that the result record reports. The checks record here and never see the result record;
// the driver turns the findings into it.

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

struct Findings {
  // Findings that fail the verification, in the order found, capped by addError.
  std::vector<std::string> errors;
  // Findings that do not fail it, in the order found; not capped.
  std::vector<std::string> warnings;

  // Header: the sequences of the first and last entry in file order (0 without entries).
  uint64_t firstSequence = 0;
  uint64_t lastSequence = 0;
  // Keys: where the key that checked the head came from.
  veskverify::KeySource keySource = veskverify::KeySource::None;

  // Anchors: false once any anchor or witness failed; true when there are no anchors.
  bool anchorsOK = true;
  int64_t anchorsVerified = 0;
  int64_t timestampsChecked = 0;
  int64_t timestampsIndependent = 0;
  int64_t witnessesVerified = 0;
  int64_t independentWitnesses = 0;

  // Retention.
  bool gapped = false;
  std::vector<veskverify::Gap> gaps;
  // The tombstones the gaps refer to by index, each once, in the order first referred to.
  std::vector<veskverify::Tombstone> tombstones;
  int64_t tombstonesChecked = 0;

  // Shredding.
  int64_t protectedEntries = 0;
  std::vector<veskverify::ShredEvent> shredEvents;

  // Records one error, subject to the cap.
  void addError(std::string text) { appendCappedError(errors, std::move(text)); }
  // Records one warning.
  void warn(std::string text) { warnings.push_back(std::move(text)); }
  // True when a witness or a timestamp was verified against trust the user supplied.
  bool independentEvidence() const { return independentWitnesses > 0 || timestampsIndependent > 0; }
};

}  // namespace vesk
