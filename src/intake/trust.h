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

// Identifiers (of witnesses, of tenants) to their 32-byte Ed25519 public keys.
using KeyMap = std::map<std::string, Bytes>;
using WitnessKeys = KeyMap;

// How a file mapping identifiers to keys is named in its messages: the shape it must have, and
// what is said of one that names no key, of an empty or padded identifier, and (before the quoted
// identifier) of a value that is not a key.
struct KeyMapWords {
  std::string_view shape;
  std::string_view empty;
  std::string_view padded;
  std::string_view keyFor;
};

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

// The keys file's content: a JSON object from tenant identifier to public key text, read with the
// witness trust file's rules. Errors read "keys must be a JSON object mapping tenant IDs to public
// keys: ...", "keys file names no tenant keys", "keys contain an empty or padded tenant ID" and
// "key for tenant %q: ...".
Expected<KeyMap> parseTenantKeys(std::string_view content);

// A JSON object from identifier to public key text (any form ParsePublicKey reads; null is an
// empty text), as the witness trust file holds it: at least one member, no identifier empty or
// padded with white space, the later of two values for one identifier counting. Messages use
// words.
Expected<KeyMap> parseKeyMap(std::string_view content, const KeyMapWords& words);

}  // namespace vesk
