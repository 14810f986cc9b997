#include "hash/digest.h"

#include <openssl/sha.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::hash {

// The SHA256_Init family is deprecated in OpenSSL 3 in favour of EVP, whose fetch and context
// set-up cost more than hashing a log entry of a few hundred bytes; it is the same implementation
// (with the CPU's SHA extensions where present) without that set-up.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

static_assert(sizeof(SHA256_CTX) <= 112, "SHA256_CTX does not fit Sha256's storage");

Sha256::Sha256() {
  reset();
}

void Sha256::reset() {
  SHA256_Init(reinterpret_cast<SHA256_CTX*>(ctx_));
}

Sha256& Sha256::update(std::string_view b) {
  SHA256_Update(reinterpret_cast<SHA256_CTX*>(ctx_), b.data(), b.size());
  return *this;
}

Digest Sha256::final() {
  Digest d;
  SHA256_Final(d.data(), reinterpret_cast<SHA256_CTX*>(ctx_));
  reset();
  return d;
}

Digest sha256(std::string_view b) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, b.data(), b.size());
  Digest d;
  SHA256_Final(d.data(), &ctx);
  return d;
}

#pragma GCC diagnostic pop

#if !defined(__SSE2__)
namespace {

// The two hexadecimal digits of every byte value.
struct HexPairs {
  char pairs[256][2];
  constexpr HexPairs() : pairs() {
    const char* digits = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      pairs[b][0] = digits[b >> 4];
      pairs[b][1] = digits[b & 0xF];
    }
  }
};
constexpr HexPairs kHexPairs;

}  // namespace
#endif

void hexDigest(const Digest& d, char* out) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: each byte split into its two nibbles in order, and each nibble
  // turned into its digit, '0' to '9' or 'a' to 'f'.
  const __m128i low = _mm_set1_epi8(0x0F);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i toLetter = _mm_set1_epi8('a' - '0' - 10);
  for (size_t i = 0; i < d.size(); i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d.data() + i));
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), low);
    const __m128i lo = _mm_and_si128(x, low);
    __m128i nibbles[2] = {_mm_unpacklo_epi8(hi, lo), _mm_unpackhi_epi8(hi, lo)};
    for (int k = 0; k < 2; ++k) {
      const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(nibbles[k], nine), toLetter);
      const __m128i digits = _mm_add_epi8(_mm_add_epi8(nibbles[k], zero), letter);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16 * k), digits);
    }
  }
#else
  for (uint8_t byte : d) {
    std::memcpy(out, kHexPairs.pairs[byte], 2);
    out += 2;
  }
#endif
}

std::string hexDigest(const Digest& d) {
  std::string out(64, '\0');
  hexDigest(d, out.data());
  return out;
}

std::string SHA256Hex(std::string_view b) {
  return hexDigest(sha256(b));
}

Expected<std::string> HashObject(const canon::Value& v) {
  auto bytes = CanonicalJSON(v);
  if (!bytes) return bytes.error();
  return SHA256Hex(*bytes);
}

Expected<std::string> HashObject(const json::Value& v) {
  auto bytes = CanonicalJSON(v);
  if (!bytes) return bytes.error();
  return SHA256Hex(*bytes);
}

std::string Chain(std::string_view prevHash, std::string_view entry) {
  return hexDigest(chainDigest(prevHash, entry));
}

Digest chainDigest(std::string_view prevHash, std::string_view entry) {
  Sha256 h;
  h.update(prevHash.empty() ? kGenesis : prevHash);
  h.update(std::string_view("\0", 1));
  h.update(entry);
  return h.final();
}

std::string DeriveLogID(std::string_view tenantID) {
  std::string buf;
  buf.reserve(kLogIDPrefix.size() + tenantID.size());
  buf.append(kLogIDPrefix);
  buf.append(tenantID);
  return std::string(kLogIDPrefix) + SHA256Hex(buf);
}

}  // namespace vesk::hash
