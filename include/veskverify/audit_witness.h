#pragma once
// The auditor as a witness: its private key, its identity, and the witness trust file that lets a
// third party count its countersignatures as independent.
//
// An auditor that keeps a checkpoint per log has recomputed each log whole and knows whether a
// head extends the last one it countersigned; AuditExportFile, given an AuditWitness in its
// AuditSettings, countersigns the heads it accepted, never one inconsistent with or older than
// the last head it countersigned for that tenant (see veskverify/audit.h).
//
// Part of the public interface of the veskverify library; include <veskverify/audit.h>, which
// brings in this header.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskverify/veskverify.h"

namespace veskverify {

// A witness's Ed25519 private key, as LoadWitnessKey read it. The key is held in memory OpenSSL
// manages and nothing here gives its bytes: it is never printed, logged or written. Copies share
// the one key, which OpenSSL cleanses and frees when the last copy goes away; copies may sign at
// the same time in several threads.
class WitnessKey {
 public:
  WitnessKey();  // holds no key

  // The 32 bytes of its public key; empty when it holds no key.
  const std::vector<uint8_t>& PublicKey() const { return public_; }

  // The 64-byte Ed25519 signature (pure Ed25519: no pre-hashing, no context) over message. Fails
  // (Internal) when it holds no key or OpenSSL fails.
  [[nodiscard]] Expected<std::vector<uint8_t>> Sign(std::string_view message) const;

 private:
  struct Held;
  std::shared_ptr<const Held> held_;
  std::vector<uint8_t> public_;
  friend Expected<WitnessKey> LoadWitnessKey(const std::string& path);
};

// Reads a witness's private key: a PEM PKCS#8 Ed25519 key as `openssl genpkey -algorithm ed25519`
// writes it. The file is opened without following a symbolic link where it goes, and checked on
// the open file: a regular file, owned by the effective user, neither readable, writable nor
// searchable by group or others (mode 0600 or 0400), then an unencrypted Ed25519 key. Fails
// (TrustInput) with "open witness key PATH: ...", "witness key PATH is a symbolic link; ...",
// "... is not a regular file", "... belongs to another user", "... is open to group or others
// (mode 0644): make it private with chmod 600", "... is encrypted: it must be an unencrypted key,
// protected by its file instead (...)", "... is an RSA key, not an Ed25519 key" (or another
// type) and "... holds no PEM private key: ...". Messages never hold a byte of the key; the bytes
// read are cleansed before their memory is given back.
[[nodiscard]] Expected<WitnessKey> LoadWitnessKey(const std::string& path);

// None when id may name a witness: the witness trust file's rules (not empty, not beginning or
// ending with white space) and valid UTF-8, so that the id reads back from an export exactly as
// it was written. Otherwise (Usage) "witness ID is empty or padded with white space" or
// "witness ID is not valid UTF-8".
[[nodiscard]] std::optional<Error> CheckWitnessID(std::string_view id);

// A witness of audits: its key, its id (as the witness trust file and the anchors' witness
// objects name it) and who holds its key (the witness object's key_holder; empty: left out).
struct AuditWitness {
  WitnessKey Key;
  std::string ID;
  std::string KeyHolder;
};

// The witness with the key read from keyPath (LoadWitnessKey), once its id passed
// CheckWitnessID; the first error of either. A key holder that is not valid UTF-8 or holds a
// control character (a line break, say) is refused (Usage): "key holder is not valid UTF-8 or
// holds a control character".
[[nodiscard]] Expected<AuditWitness> LoadAuditWitness(const std::string& keyPath, std::string id,
                                                      std::string keyHolder);

// The witness trust file that counts this witness (the JSON object veskverify --witness-trust
// reads): its id mapped to the lower-case hex of its public key, on one line with a final LF.
[[nodiscard]] std::string WitnessTrustJSON(const AuditWitness& witness);

}  // namespace veskverify
