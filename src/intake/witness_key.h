#pragma once
// The private key of a witness, read from its PEM file as OpenSSL writes one, refused unless only
// its owner can reach it.

#include <cstddef>
#include <string>

#include "hash/ed25519.h"
#include "util/error.h"

namespace vesk {

// The most a witness key file may hold: an Ed25519 key in PEM takes 119 bytes.
inline constexpr size_t kMaxWitnessKeyFileBytes = size_t{64} << 10;

// Reads the witness's private key from the file at path: opened without following a symbolic
// link where the file goes, then checked on the open descriptor (a regular file, owned by the
// effective user, neither readable nor writable nor searchable by group or others), then its
// first PEM block taken as an unencrypted PKCS#8 Ed25519 key ("PRIVATE KEY", as
// `openssl genpkey -algorithm ed25519` writes it). Every message names the file and what is
// wrong with it ("witness key PATH is encrypted: ...", "... is an RSA key, not an Ed25519 key"),
// never a byte of it; the bytes read, and OpenSSL's copies of them, are cleansed before their
// memory is given back.
Expected<PrivateKey> readWitnessKey(const std::string& path);

}  // namespace vesk
