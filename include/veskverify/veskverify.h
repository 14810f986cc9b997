#pragma once
// Embedding the verifier of exported tamper-evident audit logs in another program: the three
// checks of the veskverify command (an export, an export with its record sidecar, a disclosed
// evaluation directory), the trust inputs they take, and the report and JSON texts the command
// prints for their results.
//
// Building: include <veskverify/veskverify.h> with <prefix>/include on the include path, and link
// the static library with veskverify::vesk (CMake: find_package(veskverify)) or
// `pkg-config --libs veskverify`. The library is static and calls OpenSSL 3's libcrypto, so
// OpenSSL's development package (libssl-dev on Debian) is needed to link a program against it.
// This header and its siblings include only standard headers.
//
// Ownership: every argument is only read during the call and may be released as soon as it
// returns; every result is a value the caller owns. A TrustInputs holds its TSA roots through a
// shared pointer to an immutable pool, so copies share the pool and it lives as long as the last
// copy.
//
// Threads: calls keep nothing between them and share no mutable state, so any calls may run at
// the same time on different threads, also with the same TrustInputs (read only); only an object
// being changed by one thread may not be used by another at the same time.
//
// Errors: no call throws. A failure is a value: an Error (its Kind says whether a trust input, an
// export or an evaluation directory was refused), or a failed result whose errors say why. Every
// result is [[nodiscard]], and reading the value of an Error stops the program with the error's
// message. The only exception that can leave a call is std::bad_alloc when memory runs out.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskverify/checkpoint.h"
#include "veskverify/continuity.h"
#include "veskverify/results.h"

namespace veskverify {

namespace detail {
struct TSARoots;  // a loaded pool of TSA trust roots; defined inside the library
}  // namespace detail

// What the caller vouches for, and how strict the checks are.
struct TrustInputs {
  // The log's Ed25519 public key (32 bytes) obtained out of band; empty: the checks use the key
  // embedded in the export, which proves internal consistency only.
  std::vector<uint8_t> PublicKey;
  // The TSA trust roots; null: time stamps are checked but never count as independent.
  std::shared_ptr<const detail::TSARoots> TSARoots;
  // Witness identifier to 32-byte key; absent: no witness counts as independent.
  std::optional<std::map<std::string, std::vector<uint8_t>>> WitnessKeys;
  // Fail an export that no countersignature or time stamp verifies against the trust above.
  bool RequireIndependent = false;
  // Accept an export that declares pre_anchor when the head signature does not cover that flag.
  bool AllowPreAnchor = false;
};

// The trust input files, as the command's --pubkey, --tsa-roots and --witness-trust take them; an
// empty path leaves that input out.
struct TrustFiles {
  std::string PublicKey;     // hex or base64 key text; at most 1 MiB
  std::string TSARoots;      // PEM bundle of certificates; at most 16 MiB
  std::string WitnessTrust;  // JSON object from witness identifier to key text; at most 16 MiB
};

// The same inputs held in memory; an absent input is left out, and each has the file's limit.
struct TrustData {
  std::optional<std::string> PublicKey;
  std::optional<std::string> TSARoots;
  std::optional<std::string> WitnessTrust;
};

// Reads the trust files in the command's order (key, TSA roots, witness trust) and stops at the
// first failure, whose message is the command's ("read public key: open ...", ...). The two
// booleans of the result are false.
[[nodiscard]] Expected<TrustInputs> LoadTrustInputs(const TrustFiles& files);

// Parses trust inputs held in memory, in the same order and with the same messages, except that
// an input over its limit reads "read <input>: input is larger than N bytes".
[[nodiscard]] Expected<TrustInputs> ParseTrustInputs(const TrustData& data);

// Opens, admits (a known export header on the first line, at most 1 GiB) and verifies one export
// file, reading it once without holding it whole. The error says why the file could not be
// opened, read or admitted; a verified export gives its result, OK or not, with Path = path.
[[nodiscard]] Expected<ExportResult> VerifyExportFile(const std::string& path,
                                                      const TrustInputs& trust);

// The same for an export held in memory, admitted under the same rules; Path stays empty.
[[nodiscard]] Expected<ExportResult> VerifyExportBytes(std::string_view data,
                                                       const TrustInputs& trust);

// The result the command prints for an export that could not be opened, read or admitted: not
// OK, Verdict "FAIL", ResultSchema set, Path = path, and the one error's text as its only error.
[[nodiscard]] ExportResult RefusedExportResult(const std::string& path, const Error& refusal);

// Verifies the export file, and only if it verified reads the record sidecar file (at most
// 16 MiB), re-seals its records and binds them to the very export bytes verified. The error is
// the export's refusal, as for VerifyExportFile; a sidecar failure fails the result instead.
[[nodiscard]] Expected<RecordsResult> VerifyRecordsFile(const std::string& exportPath,
                                                        const std::string& recordsPath,
                                                        const TrustInputs& trust);

// The same for an export and a sidecar held in memory; Path stays empty.
[[nodiscard]] Expected<RecordsResult> VerifyRecordsBytes(std::string_view exportData,
                                                         std::string_view recordsData,
                                                         const TrustInputs& trust);

// Verifies a disclosed evaluation directory; the first failure ends the check and is the error.
// A public key in `trust` pins the ledger key the directory carries.
[[nodiscard]] Expected<EvaluationResult> VerifyEvaluationDir(const std::string& dir,
                                                             const TrustInputs& trust);

// The texts the command prints.

// The report of one export: one "label: value" line per fact, values escaped so that none can
// start a line of its own, with no final newline.
[[nodiscard]] std::string ExportReport(const ExportResult& result);

// The result as indented JSON (two blanks a level), with no final newline.
[[nodiscard]] std::string ExportResultJSON(const ExportResult& result);

// The same JSON handed to `write` in pieces of a few kilobytes as it is written, so that a result
// whose gaps repeat a long tombstone text is never held whole.
void WriteExportResultJSON(const ExportResult& result,
                           const std::function<void(std::string_view)>& write);

// The records summary: one line of compact JSON with a final LF.
[[nodiscard]] std::string RecordsSummaryJSON(const RecordsResult& result);

// The evaluation summary of a directory that verified, and that of one that did not: one line of
// compact JSON each, with a final LF.
[[nodiscard]] std::string EvaluationJSON(const EvaluationResult& result);
[[nodiscard]] std::string EvaluationFailureJSON(const Error& error);

// RFC 3339 text of a time in the offset it carries ("Z" for UTC), the fraction only as far as it
// is not zero.
[[nodiscard]] std::string FormatTime(const Time& time);

// "<program> <release label> (<source revision>), export schema vesk.export/v3": the build this
// library comes from, as the --version of the named command shows it.
[[nodiscard]] std::string VersionText(std::string_view program = "veskverify");

}  // namespace veskverify
