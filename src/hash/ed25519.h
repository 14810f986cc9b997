#pragma once
// Ed25519 signature verification in its pure form (no pre-hashing, no context), through OpenSSL.

#include <string_view>

#include "util/text.h"

namespace vesk {

// True when sig is a valid Ed25519 signature by the 32-byte key over msg. A malformed key or
// signature encoding is simply a signature that does not verify.
bool ed25519Verify(const Bytes& key, std::string_view msg, const Bytes& sig);

}  // namespace vesk
