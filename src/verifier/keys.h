#pragma once
// Ed25519 public keys in their text forms.

#include <string_view>

#include "util/error.h"
#include "util/text.h"

namespace vesk {

inline constexpr size_t kPublicKeySize = 32;

// Reads a public key: white space around it, an optional "ed25519:" prefix, then 64 hexadecimal
// digits of either case, or standard base64 with or without padding (line breaks ignored). Fails
// unless exactly 32 bytes come out.
Expected<Bytes> ParsePublicKey(std::string_view s);

}  // namespace vesk
