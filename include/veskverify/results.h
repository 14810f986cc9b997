#pragma once
// The records the verifier hands back: an error, a value-or-error, and the results of the checks.
// Plain structs that the caller owns outright; nothing in them points into the library, and this
// header needs nothing but the standard library.
//
// Part of the public interface of the veskverify library; include <veskverify/veskverify.h>.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace veskverify {

// What kind of failure an Error reports.
enum class ErrorKind {
  Usage,                 // the call was made with arguments it cannot take
  TrustInput,            // a public key, TSA roots or witness trust input is unreadable or refused
  ExportUnreadable,      // an export could not be opened, read or admitted
  EvaluationFailed,      // a disclosed evaluation directory did not verify
  CheckpointUnreadable,  // a checkpoint could not be opened or read
  CheckpointRefused,     // a checkpoint was read and refused: damaged, unknown, root or signature
  OutputExists,          // a file is already where one was to be written, and is left as it was
  WriteFailed,           // a file could not be written
  StateFolder,           // an audit's state folder is not a folder, cannot be made or written in
  Internal,              // a fault of the library itself
};

// Why a call could not give its value: the same text the veskverify command prints.
struct Error {
  ErrorKind Kind = ErrorKind::Internal;
  std::string Message;
};

// A value or an Error. Nothing here throws: test with ok() (or a bool conversion) before reading
// the value. Reading the value of an error (through *, -> or value()), or the error of a value,
// stops the program with a message naming the error: it is a fault of the caller, never a
// result.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT(implicit)
  Expected(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return *valuePtr(); }
  const T& value() const& { return *valuePtr(); }
  T&& value() && { return std::move(*valuePtr()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return valuePtr(); }
  const T* operator->() const { return valuePtr(); }

  const Error& error() const {
    if (const Error* e = std::get_if<1>(&v_)) return *e;
    std::fputs("veskverify: the error of an Expected that holds a value was read\n", stderr);
    std::abort();
  }

 private:
  T* valuePtr() { return const_cast<T*>(std::as_const(*this).valuePtr()); }
  const T* valuePtr() const {
    if (const T* v = std::get_if<0>(&v_)) return v;
    const std::string& why = std::get_if<1>(&v_)->Message;
    std::fprintf(stderr, "veskverify: the value of an Expected that holds an error was read: %s\n",
                 why.c_str());
    std::abort();
  }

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

// The verdict on an export, decided by the first that applies: Fail when any error was found;
// OkWithGaps when ranges were removed under retention; OkWithShreddedFields when a journal key was
// shredded; Pass when a witness or time stamp verified against trust the caller supplied;
// Consistent (internally consistent only) otherwise. None only on a result not yet decided.
enum class Verdict { None, Fail, OkWithGaps, OkWithShreddedFields, Pass, Consistent };

// "", "FAIL", "OK_WITH_GAPS", "OK_WITH_SHREDDED_FIELDS", "PASS" or "CONSISTENT".
constexpr std::string_view VerdictText(Verdict v) {
  switch (v) {
    case Verdict::Fail:
      return "FAIL";
    case Verdict::OkWithGaps:
      return "OK_WITH_GAPS";
    case Verdict::OkWithShreddedFields:
      return "OK_WITH_SHREDDED_FIELDS";
    case Verdict::Pass:
      return "PASS";
    case Verdict::Consistent:
      return "CONSISTENT";
    case Verdict::None:
      break;
  }
  return "";
}

// Where the key that checked a head signature came from: supplied by the caller, embedded in the
// export, taken from the earlier export (continuity without a supplied key), or none resolved.
enum class KeySource { None, Supplied, Embedded, EarlierExport };

// "", "supplied", "embedded" or "earlier_export".
constexpr std::string_view KeySourceText(KeySource k) {
  switch (k) {
    case KeySource::Supplied:
      return "supplied";
    case KeySource::Embedded:
      return "embedded";
    case KeySource::EarlierExport:
      return "earlier_export";
    case KeySource::None:
      break;
  }
  return "";
}

// An entry's tombstone that accounts for removed sequences.
struct Tombstone {
  uint64_t Sequence = 0;  // the sequence of the entry that carries it
  std::string Reason;
  std::string AuthorizedBy;
  std::string PolicyID;  // left out of the JSON when empty
  Time RemovedAt;
};

// A missing sequence range that a tombstone accounts for; Tombstone is its index in the
// result's Tombstones, which holds each tombstone once however many gaps it explains.
struct Gap {
  uint64_t FromSequence = 0;
  uint64_t ToSequence = 0;
  size_t Tombstone = 0;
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
  veskverify::KeySource KeySource = veskverify::KeySource::None;  // Supplied or Embedded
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
  std::vector<Tombstone> Tombstones;  // the tombstones Gaps refer to, each once; not a member
  int64_t TombstonesChecked = 0;
  int64_t ProtectedEntries = 0;
  std::vector<ShredEvent> ShredEvents;
  std::vector<std::string> Warnings;
  std::vector<std::string> Errors;  // at most 25, then "... further errors truncated"
  std::string ResultSchema;         // "vesk.verify-result/2"
  veskverify::Verdict Verdict = veskverify::Verdict::None;

  // True when a witness or a time stamp verified against trust the caller supplied.
  bool IndependentAttestation() const {
    return IndependentWitnesses > 0 || TimestampsIndependent > 0;
  }
};

// An export verified together with its record sidecar.
struct RecordsResult {
  // The export's result; a sidecar that could not be read, re-sealed or bound makes it fail
  // (OK false, Verdict Fail) with the reason as its last error, outside the cap of 25.
  ExportResult Export;
  uint64_t ResealedRecordCount = 0;  // 0 unless the sidecar was bound
};

// The outcome of a disclosed evaluation directory that verified.
struct EvaluationResult {
  veskverify::Verdict Verdict = veskverify::Verdict::None;  // Pass or Consistent
  std::string Provider;
  uint64_t DisclosedArtifactCount = 0;
  std::vector<std::string> OmittedArtifacts;  // sorted
  bool SignerKeyPinned = false;               // a public key was supplied and matched
  uint64_t ResealedRecordCount = 0;
  bool IndependentAttestation = false;
  ExportResult Export;  // the result of the export the directory carries
};

// Why two exports were not compared entry by entry. The first that applies: an export that was
// read and does not verify (the earlier before the later), an export that could not be opened,
// read or admitted (the earlier before the later), different tenants, a later head signed first.
// None when they were compared (and on a result not yet made).
enum class NotCompared {
  None,
  EarlierUnreadable,
  LaterUnreadable,
  EarlierFails,
  LaterFails,
  DifferentTenants,
  LaterHeadSignedFirst,
};

// "" for None, else "the earlier export could not be read", "the later export could not be read",
// "the earlier export does not verify", "the later export does not verify", "the exports are of
// different tenants" or "the later export's head was signed before the earlier export's".
constexpr std::string_view NotComparedText(NotCompared why) {
  switch (why) {
    case NotCompared::EarlierUnreadable:
      return "the earlier export could not be read";
    case NotCompared::LaterUnreadable:
      return "the later export could not be read";
    case NotCompared::EarlierFails:
      return "the earlier export does not verify";
    case NotCompared::LaterFails:
      return "the later export does not verify";
    case NotCompared::DifferentTenants:
      return "the exports are of different tenants";
    case NotCompared::LaterHeadSignedFirst:
      return "the later export's head was signed before the earlier export's";
    case NotCompared::None:
      break;
  }
  return "";
}

// What the earlier side of a comparison was read from: the earlier export itself, or the
// checkpoint made of it.
enum class EarlierKind { Export, Checkpoint };

// "export" or "checkpoint".
constexpr std::string_view EarlierKindText(EarlierKind k) {
  return k == EarlierKind::Checkpoint ? "checkpoint" : "export";
}

// The outcome of comparing two exports of one log.
struct ContinuityResult {
  // The two exports' own results, each verified as VerifyExportFile / VerifyExportBytes would; an
  // export that could not be opened, read or admitted has RefusedExportResult's failed result.
  // From a checkpoint, Earlier holds what the checkpoint recorded of its export (CheckpointResult)
  // with Path naming the checkpoint.
  ExportResult Earlier;
  ExportResult Later;
  veskverify::EarlierKind EarlierKind = veskverify::EarlierKind::Export;
  // True when that export could not be opened, read or admitted (missing, unreadable, a
  // directory, over the size limit, not an export): nothing can be said of it. False when it was
  // read, whether or not it verified (its result's OK tells).
  bool EarlierRefused = false;
  bool LaterRefused = false;
  // True exactly when both exports verified and nothing was found.
  bool Continuous = false;
  // True when the entries of both exports were compared: both verified, of one tenant, the later
  // head signed no earlier. Otherwise WhyNotCompared says why.
  bool Compared = false;
  NotCompared WhyNotCompared = NotCompared::None;
  // Supplied when the trust inputs carry a public key, else EarlierExport: the later export must
  // then carry the key the earlier one was verified with.
  veskverify::KeySource KeySource = veskverify::KeySource::None;
  // Sequences held by both exports, held by the earlier only, and held by the later above the
  // earlier's last sequence; all 0 unless Compared. A sequence the later export holds at or below
  // the earlier's last that the earlier lacked is in none of them: it is a finding.
  uint64_t CommonEntries = 0;
  uint64_t RemovedEntries = 0;
  uint64_t AppendedEntries = 0;
  // The findings in the order found: at most 25, then "... further errors truncated". When an
  // export was refused or does not verify, a line saying so for each such export comes first
  // ("earlier export could not be read", "later export does not verify"), then each such
  // export's own errors, prefixed "earlier: " or "later: ".
  std::vector<std::string> Errors;
  // Each export's warnings, prefixed "earlier: " or "later: ".
  std::vector<std::string> Warnings;
};

// A run of consecutive sequence numbers: First, First + 1, ..., First + Count - 1.
struct SequenceRun {
  uint64_t First = 0;
  uint64_t Count = 0;
};

// A signed tree head, every field as the log signed it.
struct SignedHead {
  std::string Algorithm;  // empty when the head names none
  std::string LogID;
  uint64_t Index = 0;
  std::string RootHash;  // 64 lower-case hexadecimal digits
  uint64_t TreeSize = 0;
  Time SignedAt;
  bool PreAnchor = false;
  std::vector<uint8_t> Signature;  // 64 bytes of Ed25519
};

// A 32-byte Merkle leaf digest of an entry.
using Leaf = std::array<uint8_t, 32>;

// What continuity needs of an export that verified, and nothing of its entries' content: the
// log's identity and key, its published head, facts of the export, and each entry's sequence and
// leaf ("vesk.checkpoint/1"). A checkpoint read back has had its leaves hashed to its head's root
// and its head's signature verified under Key.
struct Checkpoint {
  // The log.
  std::string TenantID;
  std::string LogID;         // derived from TenantID
  std::string PublicKeyHex;  // the key the export verified under, 64 lower-case hex digits
  veskverify::KeySource KeySource = veskverify::KeySource::None;  // Supplied or Embedded
  // The export's published head.
  SignedHead Head;
  // The export, as verified.
  std::string ExportPath;  // as the caller gave it; empty for bytes in memory
  uint64_t ExportSize = 0;
  std::string ExportSHA256;  // of the export's bytes, 64 lower-case hex digits
  Time ExportedAt;
  uint64_t FirstSequence = 0;
  uint64_t LastSequence = 0;
  veskverify::Verdict Verdict = veskverify::Verdict::None;  // never Fail
  std::vector<std::string> Warnings;
  std::string Tool;  // the version line of the program that made it
  Time MadeAt;
  // The entries in file order: their sequences as runs (rising, none adjacent to the next), and
  // their leaves (a deque, which grows without moving what it holds).
  std::vector<SequenceRun> Sequences;
  std::deque<Leaf> Leaves;
};

}  // namespace veskverify
