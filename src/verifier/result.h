#pragma once
// The outcome of one export verification and its JSON form ("vesk.verify-result/2").

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/findings.h"
#include "util/error.h"
#include "util/timepoint.h"

namespace vesk {

namespace json {
class Writer;
}

inline constexpr std::string_view kResultSchema = "vesk.verify-result/2";

// Fields in the order of the JSON members.
struct Result {
  std::string Path;  // omitted when empty
  bool OK = false;
  std::string Schema;
  std::string LogID;
  std::string TenantID;
  Time ExportedAt;
  int64_t EntryCount = 0;
  uint64_t DeclaredEntryCount = 0;
  uint64_t FirstSequence = 0;
  uint64_t LastSequence = 0;
  uint64_t HeadIndex = 0;
  uint64_t HeadTreeSize = 0;
  std::string HeadRoot;
  Time HeadSignedAt;
  std::string RecomputedRoot;
  bool ChainOK = false;
  bool RootOK = false;
  bool SignatureOK = false;
  std::string KeySource;
  std::string PublicKeyHex;
  int64_t AnchorCount = 0;
  bool AnchorsOK = false;
  int64_t AnchorsVerified = 0;
  int64_t TimestampsChecked = 0;
  int64_t TimestampsIndependent = 0;
  int64_t WitnessesVerified = 0;
  int64_t IndependentWitnesses = 0;
  bool Gapped = false;
  std::vector<GapView> Gaps;  // omitted when empty
  int64_t TombstonesChecked = 0;
  int64_t ProtectedEntries = 0;             // omitted when 0
  std::vector<ShredEventView> ShredEvents;  // omitted when empty
  std::vector<std::string> Warnings;        // omitted when empty
  std::vector<std::string> Errors;          // omitted when empty
  std::string ResultSchema;                 // omitted when empty
  std::string Verdict;                      // omitted when empty

  // Records one error: at most 25 are kept, then one "... further errors truncated" line.
  void addError(std::string text);
  // True when a witness or a timestamp was verified against trust the user supplied.
  bool IndependentAttestation() const {
    return IndependentWitnesses > 0 || TimestampsIndependent > 0;
  }
  // "FAIL", "PASS" or "CONSISTENT".
  std::string IntegrityHeadline() const;
  // The verdict: "FAIL", "OK_WITH_GAPS", "OK_WITH_SHREDDED_FIELDS", "PASS" or "CONSISTENT".
  std::string computeVerdict() const;
};

// Writes the result's members into an open writer (indented or compact, as the writer is).
void writeResult(json::Writer& w, const Result& r);

// The indenting encoder behind MarshalResult; replaceable so that a failing encoder can be put
// in its place.
using ResultEncoder = std::function<Expected<std::string>(const Result&)>;
extern ResultEncoder resultMarshalIndent;

// The result indented by two blanks, or the 75-byte fallback together with
// "verifier: result encoding failed: %w".
std::pair<std::string, Status> MarshalResult(const Result& r);

}  // namespace vesk
