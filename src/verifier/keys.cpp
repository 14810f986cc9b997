/*
 * Reads a key text as hex, then as two base64 forms; the length decides, since 64 hex digits are
 * also base64 letters, but for 48 bytes.
 */
#include "verifier/keys.h"

namespace vesk {

Expected<Bytes> ParsePublicKey(std::string_view s) {
  s = trimSpace(s);
  constexpr std::string_view kPrefix = "ed25519:";
  if (s.starts_with(kPrefix)) s.remove_prefix(kPrefix.size());
  for (auto decoded : {hexDecode(s), base64Decode(s, true), base64Decode(s, false)}) {
    if (decoded && decoded->size() == kPublicKeySize) return std::move(*decoded);
  }
  return Error(strf("verifier: not a %zu-byte hex or base64 Ed25519 public key", kPublicKeySize));
}

}  // namespace vesk
