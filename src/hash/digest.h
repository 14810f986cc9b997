#pragma once
// SHA-256 digest texts, object hashes, chain links and log identifiers. A digest text is 64
// lower-case hexadecimal characters; chain links hash the previous link's text, not its bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "hash/canonical.h"
#include "util/error.h"
#include "util/text.h"

namespace vesk::hash {

// First link of every chain, hashed in place of a previous link.
inline constexpr std::string_view kGenesis = "vesk/genesis";
// Prefix of log identifiers, hashed and written.
inline constexpr std::string_view kLogIDPrefix = "vesk/log-id/1/";

using Digest = std::array<uint8_t, 32>;

// SHA-256 over data given in pieces.
class Sha256 {
 public:
  Sha256();
  Sha256& update(std::string_view b);
  // The digest of everything given since construction or the last reset.
  Digest final();
  void reset();

 private:
  // OpenSSL's SHA-256 context (SHA256_CTX), kept opaque here.
  alignas(8) unsigned char ctx_[112];
};

// The SHA-256 digest of b.
Digest sha256(std::string_view b);
// The digest text of b.
std::string SHA256Hex(std::string_view b);
inline std::string SHA256Hex(const Bytes& b) {
  return SHA256Hex(asText(b));
}
// Writes the 64 lower-case hexadecimal characters of d to out.
void hexDigest(const Digest& d, char* out);
std::string hexDigest(const Digest& d);

// The digest text of the canonical bytes of v, or the canonical encoding's error.
Expected<std::string> HashObject(const canon::Value& v);
Expected<std::string> HashObject(const json::Value& v);

// The chain link of an entry: SHA-256 over the previous link's text (or "vesk/genesis" for the
// first entry, when prevHash is empty), one zero byte, and the entry's canonical bytes.
std::string Chain(std::string_view prevHash, std::string_view entry);
// The same link as a digest.
Digest chainDigest(std::string_view prevHash, std::string_view entry);

// "vesk/log-id/1/" followed by the digest text of "vesk/log-id/1/" and the tenant identifier.
std::string DeriveLogID(std::string_view tenantID);

}  // namespace vesk::hash
