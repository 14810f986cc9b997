#pragma once
// Ed25519 signatures in their pure form (no pre-hashing, no context), through OpenSSL: their
// verification, and the signature a witness makes with its private key.

#include <openssl/types.h>

#include <memory>
#include <string_view>

#include "util/text.h"

namespace vesk {

// True when sig is a valid Ed25519 signature by the 32-byte key over msg. A malformed key or
// signature encoding is simply a signature that does not verify.
bool ed25519Verify(const Bytes& key, std::string_view msg, const Bytes& sig);

// An Ed25519 private key held by OpenSSL, freed with EVP_PKEY_free (which cleanses it) when the
// last copy goes away; copies may sign at the same time from several threads.
using PrivateKey = std::shared_ptr<EVP_PKEY>;

// Takes ownership of key (may be null).
PrivateKey holdPrivateKey(EVP_PKEY* key);

// The 64-byte Ed25519 signature by key over msg; empty when the key is not an Ed25519 private key
// or OpenSSL fails.
Bytes ed25519Sign(const PrivateKey& key, std::string_view msg);

// The 32 bytes of the public key of an Ed25519 key; empty for any other key.
Bytes ed25519PublicKey(const PrivateKey& key);

}  // namespace vesk
