#pragma once
// Embedding the verifier in another program: the three checks of the veskverify command (an
// export, an export with its record sidecar, a disclosed evaluation directory) as functions, with
// the trust inputs read from the same files and the same result records and JSON.
//
// Installed as <veskverify/veskverify.h>; link with veskverify::vesk (CMake) or
// `pkg-config --libs veskverify`. Every call is self-contained: nothing is kept between calls.

#include <cstdint>
#include <string>
#include <string_view>

#include "evaluation/disclosure.h"
#include "util/error.h"
#include "util/text.h"
#include "verifier/options.h"
#include "verifier/result.h"

namespace vesk {

// What the user vouches for: the log's public key obtained out of band (empty: the checks use
// the key embedded in the export, which proves internal consistency only), and the options of
// the export check (TSA roots, trusted witness keys, RequireIndependent, AllowPreAnchor).
struct TrustInputs {
  Bytes PublicKey;
  VerifyOptions Options;
};

// Reads the trust input files as the command line does; an empty path leaves that input out.
// Fails with the command line's messages ("read public key: ...", the key, TSA roots and
// witness trust errors).
Expected<TrustInputs> LoadTrustInputs(const std::string& pubkeyPath,
                                      const std::string& tsaRootsPath,
                                      const std::string& witnessTrustPath);

// Opens, admits (first line a known header, at most 1 GiB) and verifies one export file. A file
// that cannot be opened, read or admitted gives a failed result whose one error says why. The
// result's Path is `path`.
Result VerifyExportFile(const std::string& path, const TrustInputs& trust);

// The same for an export held in memory, admitted under the same rules; Path stays empty.
Result VerifyExportBytes(std::string_view data, const TrustInputs& trust);

// An export result together with the number of sidecar records re-sealed and bound to it.
struct RecordsResult {
  Result Export;
  uint64_t ResealedRecordCount = 0;
};

// Verifies the export file, and only if it verified reads the record sidecar file, re-seals its
// records and binds them to the export's entries. A sidecar failure fails the result: OK false,
// verdict "FAIL", its text appended as the last error, count 0.
RecordsResult VerifyRecordsFile(const std::string& exportPath, const std::string& recordsPath,
                                const TrustInputs& trust);

// The same for an export and a sidecar held in memory (the sidecar at most 16 MiB).
RecordsResult VerifyRecordsBytes(std::string_view exportData, std::string_view recordsData,
                                 const TrustInputs& trust);

// The records summary that `veskverify --records` prints: one line of JSON with a final LF.
std::string RecordsSummaryJSON(const RecordsResult& r);

// Verifies a disclosed evaluation directory; the first failure ends the check. A public key in
// `trust` pins the ledger key the directory carries.
Expected<evaluation::EvaluationResult> VerifyEvaluationDir(const std::string& dir,
                                                           const TrustInputs& trust);

// The summary that `veskverify --evaluation` prints for a result or a failure: one line of JSON
// with a final LF.
std::string EvaluationJSON(const Expected<evaluation::EvaluationResult>& r);

// The release label and source revision this library was built from, as --version shows them:
// "veskverify <label> (<revision>), export schema vesk.export/v3".
std::string VersionText();

}  // namespace vesk
