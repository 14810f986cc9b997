#pragma once
// The inputs the user vouches for (TSA roots, trusted witness keys) and the opening of the
// export file.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model/options.h"
#include "util/error.h"
#include "util/text.h"
#include "veskverify/results.h"

namespace vesk {

using WitnessKeys = std::map<std::string, Bytes>;

// Opens the export file and returns its admitted bytes; "open export: %w" when it cannot be
// opened, else the admission's error unchanged.
Expected<std::string> normalizeExportFile(const std::string& path);

// Opens the export file, admits it and verifies it as it is read, without holding it whole; the
// errors are those of normalizeExportFile, and a file admitted gives its result.
Expected<veskverify::ExportResult> verifyExportFile(const std::string& path, const Bytes& pubKey,
                                                    const VerifyOptions& opts);

// The TSA roots of a PEM bundle file; a null pool and no error for an empty path.
Expected<CertPool> loadTSARoots(const std::string& path);

// A pool holding exactly the certificates of the bundle's "CERTIFICATE" blocks without PEM
// headers that parse; other blocks, unparsable certificates and text between blocks are skipped.
// Fails when the bundle is blank or yields no certificate.
Expected<CertPool> ParseTSARootsPEM(std::string_view pem);
// Parses every root of a pool made by ParseTSARootsPEM that no lookup has asked for yet (a root
// is otherwise parsed when a path lookup first asks for its subject) and returns how many
// distinct certificates the pool holds.
size_t loadAllRoots(const CertPool& pool);

// The trusted witness keys of a witness trust file; nothing and no error for an empty path.
Expected<std::optional<WitnessKeys>> loadWitnessTrust(const std::string& path);

// The witness trust file's content: a JSON object from witness identifier to public key text.
Expected<WitnessKeys> parseWitnessTrust(std::string_view content);

}  // namespace vesk
