#pragma once
// Private keys of witnesses as PEM files, made with OpenSSL for the tests of the auditor as a
// witness: Ed25519 keys as `openssl genpkey -algorithm ed25519` writes them, an encrypted one and
// keys of other types.

#include <sys/types.h>

#include <string>

#include "util/text.h"

namespace vesk::testing {

// A fresh Ed25519 key: its PEM PKCS#8 text and the 32 bytes of its public key, as OpenSSL gives
// them.
struct WitnessKeyPEM {
  std::string pem;
  Bytes pub;
};
WitnessKeyPEM freshWitnessKey();

// A fresh Ed25519 key as PEM PKCS#8 encrypted with AES-256-CBC under passphrase.
std::string encryptedWitnessKeyPEM(const std::string& passphrase);

// A fresh key of another type ("RSA", "EC" on P-256, "X25519") as PEM PKCS#8.
std::string otherKeyPEM(const std::string& type);

// The 32 bytes of the public key of the Ed25519 private key in pem, as OpenSSL reads it; empty
// when it holds none.
Bytes publicKeyOfPEM(const std::string& pem);

// Writes text to the file at path with exactly this mode (the umask aside).
void writeKeyFile(const std::string& path, const std::string& text, mode_t mode = 0600);

}  // namespace vesk::testing
