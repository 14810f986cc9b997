#pragma once
// The records the verifier hands back: an error, a value-or-error, and the results of the three
// checks. Plain structs that the caller owns outright; nothing in them points into the library.
//
// Part of the public interface of the veskverify library; include <veskverify/veskverify.h>.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace veskverify {

// Why a call could not give its value: the same text the veskverify command prints.
struct Error {
  std::string Message;
};

// A value or an Error. Nothing here throws: test with ok() (or a bool conversion) before reading
// the value; reading the value of an error, or the error of a value, is undefined.
template <typename T>
class Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT(implicit)
  Expected(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& operator*() & { return *std::get_if<0>(&v_); }
  const T& operator*() const& { return *std::get_if<0>(&v_); }
  T&& operator*() && { return std::move(*std::get_if<0>(&v_)); }
  T* operator->() { return std::get_if<0>(&v_); }
  const T* operator->() const { return std::get_if<0>(&v_); }
  const Error& error() const { return *std::get_if<1>(&v_); }

 private:
  std::variant<T, Error> v_;
};

// A point in time as the export wrote it: the instant in UTC seconds since 1970-01-01T00:00:00Z
// with its nanoseconds, and the UTC offset it was written with. The default value is the unset
// time 0001-01-01T00:00:00Z. FormatTime (in veskverify.h) gives its RFC 3339 text.
struct Time {
  int64_t UnixSeconds = -62135596800;
  int32_t Nanos = 0;          // 0 to 999999999
  int32_t OffsetSeconds = 0;  // seconds east of UTC
};

// A missing sequence range that a tombstone accounts for.
struct Gap {
  uint64_t FromSequence = 0;
  uint64_t ToSequence = 0;
  uint64_t TombstoneSequence = 0;
  std::string Reason;
  std::string AuthorizedBy;
  std::string PolicyID;  // left out of the JSON when empty
  Time RemovedAt;
};

// A recorded destruction of a tenant's journal key.
struct ShredEvent {
  std::string TenantID;
  uint64_t Sequence = 0;
  Time OccurredAt;
};

// The outcome of one export verification ("vesk.verify-result/2"), its fields in the order of the
// members of its JSON form (ExportResultJSON).
struct ExportResult {
  std::string Path;  // the export's path as the caller gave it; empty for bytes in memory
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
  std::string KeySource;  // "supplied" or "embedded"
  std::string PublicKeyHex;
  int64_t AnchorCount = 0;
  bool AnchorsOK = false;
  int64_t AnchorsVerified = 0;
  int64_t TimestampsChecked = 0;
  int64_t TimestampsIndependent = 0;
  int64_t WitnessesVerified = 0;
  int64_t IndependentWitnesses = 0;
  bool Gapped = false;
  std::vector<Gap> Gaps;
  int64_t TombstonesChecked = 0;
  int64_t ProtectedEntries = 0;
  std::vector<ShredEvent> ShredEvents;
  std::vector<std::string> Warnings;
  std::vector<std::string> Errors;  // at most 25, then "... further errors truncated"
  std::string ResultSchema;         // "vesk.verify-result/2"
  // "FAIL", "OK_WITH_GAPS", "OK_WITH_SHREDDED_FIELDS", "PASS" (verified against trust the caller
  // supplied) or "CONSISTENT" (internally consistent only).
  std::string Verdict;
};

// An export verified together with its record sidecar.
struct RecordsResult {
  // The export's result; a sidecar that could not be read, re-sealed or bound makes it fail
  // (OK false, Verdict "FAIL") with the reason as its last error, outside the cap of 25.
  ExportResult Export;
  uint64_t ResealedRecordCount = 0;  // 0 unless the sidecar was bound
};

// The outcome of a disclosed evaluation directory that verified.
struct EvaluationResult {
  std::string Verdict;  // "PASS" or "CONSISTENT", as for the export
  std::string Provider;
  uint64_t DisclosedArtifactCount = 0;
  std::vector<std::string> OmittedArtifacts;  // sorted
  bool SignerKeyPinned = false;               // a public key was supplied and matched
  uint64_t ResealedRecordCount = 0;
  bool IndependentAttestation = false;
  ExportResult Export;  // the result of the export the directory carries
};

}  // namespace veskverify
