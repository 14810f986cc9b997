#include "hash/sha256_lanes.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VESK_SHA_LANES 1
// The SHA extensions' code is compiled for them alone, so that the rest of the program keeps the
// baseline instruction set; it runs only after CPUID reported them.
#define VESK_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#define VESK_SHA_INLINE VESK_SHA_TARGET inline __attribute__((always_inline))
#endif

namespace vesk::hash {
namespace {

Digest opensslPieces(Pieces m) {
  Sha256 h;
  for (std::string_view p : m) h.update(p);
  return h.final();
}

#ifdef VESK_SHA_LANES

// The 64-byte blocks of one message padded as SHA-256 pads it: the message, one 0x80 byte, zero
// bytes, and the message's length in bits as a 64-bit big-endian number, ending on a block
// boundary. A whole block lying in one piece is read in place; one that straddles pieces, and the
// one or two last blocks, are copied into the reader's own storage.
class PaddedBlocks {
 public:
  explicit PaddedBlocks(Pieces pieces) : pieces_(pieces) {
    for (std::string_view p : pieces) length_ += p.size();
    whole_ = length_ / 64;
    tailBlocks_ = length_ % 64 + 9 > 64 ? 2 : 1;
    left_ = whole_ + tailBlocks_;
  }

  // How many blocks next() still gives.
  size_t left() const { return left_; }

  // The next block, valid until the next call; only while left() > 0.
  const uint8_t* next() {
    --left_;
    if (whole_ > 0) {
      --whole_;
      return take(64, block_);
    }
    if (tailGiven_ == 0) buildTail();
    return tail_ + 64 * tailGiven_++;
  }

 private:
  // The next n bytes of the message: in place when they lie in one piece, else copied to dst.
  const uint8_t* take(size_t n, uint8_t* dst) {
    while (piece_ < pieces_.size() && offset_ == pieces_[piece_].size()) {
      ++piece_;
      offset_ = 0;
    }
    if (piece_ < pieces_.size() && pieces_[piece_].size() - offset_ >= n) {
      const auto* at = reinterpret_cast<const uint8_t*>(pieces_[piece_].data()) + offset_;
      offset_ += n;
      return at;
    }
    for (size_t got = 0; got < n;) {
      std::string_view p = pieces_[piece_];
      size_t k = std::min(n - got, p.size() - offset_);
      if (k > 0) std::memcpy(dst + got, p.data() + offset_, k);
      got += k;
      offset_ += k;
      if (offset_ == p.size()) {
        ++piece_;
        offset_ = 0;
      }
    }
    return dst;
  }

  // The message's last length mod 64 bytes, then the padding.
  void buildTail() {
    size_t rest = length_ % 64;
    size_t end = 64 * tailBlocks_;
    if (rest > 0) {
      const uint8_t* from = take(rest, tail_);
      if (from != tail_) std::memcpy(tail_, from, rest);
    }
    tail_[rest] = 0x80;
    std::memset(tail_ + rest + 1, 0, end - rest - 1 - 8);
    uint64_t bits = length_ * 8;
    for (int i = 0; i < 8; ++i) tail_[end - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  }

  Pieces pieces_;
  size_t piece_ = 0;
  size_t offset_ = 0;
  uint64_t length_ = 0;
  size_t whole_ = 0;
  size_t tailBlocks_ = 0;
  size_t tailGiven_ = 0;
  size_t left_ = 0;
  alignas(16) uint8_t block_[64];
  alignas(16) uint8_t tail_[128];
};

// The round constants: the first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The chaining state as the round instruction takes it: words A, B, E, F in one register and
// C, D, G, H in the other, the first-named word in the highest lane.
struct State {
  __m128i abef;
  __m128i cdgh;
};

// The initial hash value (the first 32 bits of the fractional parts of the square roots of the
// first 8 primes), words a to h.
VESK_SHA_INLINE State initialState() {
  return {_mm_set_epi32(0x6a09e667, static_cast<int>(0xbb67ae85), 0x510e527f,
                        static_cast<int>(0x9b05688c)),
          _mm_set_epi32(0x3c6ef372, static_cast<int>(0xa54ff53a), 0x1f83d9ab, 0x5be0cd19)};
}

// Reverses the bytes of each 32-bit lane: message words and digest words are big-endian.
VESK_SHA_INLINE __m128i byteSwapWords(__m128i v) {
  const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  return _mm_shuffle_epi8(v, order);
}

// The digest of a final state: words a to h, each big-endian.
VESK_SHA_INLINE Digest digestOf(const State& s) {
  __m128i abcd = _mm_shuffle_epi32(_mm_unpackhi_epi64(s.cdgh, s.abef), 0x1B);
  __m128i efgh = _mm_shuffle_epi32(_mm_unpacklo_epi64(s.cdgh, s.abef), 0x1B);
  Digest d;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d.data()), byteSwapWords(abcd));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d.data() + 16), byteSwapWords(efgh));
  return d;
}

// One block into each of N independent states. The lanes' rounds alternate statement by
// statement, so the round instruction of one lane issues while the other lanes' previous rounds
// are still in flight; a lone chain of rounds would wait for each.
template <int N>
VESK_SHA_INLINE void compress(State (&s)[N], const uint8_t* const (&block)[N]) {
  __m128i w[N][4];
  State start[N];
#pragma GCC unroll 4
  for (int l = 0; l < N; ++l) start[l] = s[l];
#pragma GCC unroll 16
  for (int g = 0; g < 16; ++g) {
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g));
#pragma GCC unroll 4
    for (int l = 0; l < N; ++l) {
      // Message words 4g to 4g+3; w[l] keeps the last sixteen, four to a register.
      __m128i m;
      if (g < 4) {
        m = byteSwapWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block[l] + 16 * g)));
      } else {
        __m128i minus7 = _mm_alignr_epi8(w[l][(g + 3) & 3], w[l][(g + 2) & 3], 4);
        m = _mm_add_epi32(_mm_sha256msg1_epu32(w[l][g & 3], w[l][(g + 1) & 3]), minus7);
        m = _mm_sha256msg2_epu32(m, w[l][(g + 3) & 3]);
      }
      w[l][g & 3] = m;
      __m128i wk = _mm_add_epi32(m, k);
      // Two rounds give new A, B, E, F; the old ones become C, D, G, H.
      s[l].cdgh = _mm_sha256rnds2_epu32(s[l].cdgh, s[l].abef, wk);
      s[l].abef = _mm_sha256rnds2_epu32(s[l].abef, s[l].cdgh, _mm_shuffle_epi32(wk, 0x0E));
    }
  }
#pragma GCC unroll 4
  for (int l = 0; l < N; ++l) {
    s[l].abef = _mm_add_epi32(s[l].abef, start[l].abef);
    s[l].cdgh = _mm_add_epi32(s[l].cdgh, start[l].cdgh);
  }
}

// The remaining blocks of one message, alone.
VESK_SHA_INLINE void compressRest(State& s, PaddedBlocks& blocks) {
  State one[1] = {s};
  while (blocks.left() > 0) {
    const uint8_t* block[1] = {blocks.next()};
    compress<1>(one, block);
  }
  s = one[0];
}

VESK_SHA_TARGET std::array<Digest, 2> interleavedPair(Pieces a, Pieces b) {
  PaddedBlocks ba(a);
  PaddedBlocks bb(b);
  State s[2] = {initialState(), initialState()};
  while (ba.left() > 0 && bb.left() > 0) {
    const uint8_t* block[2] = {ba.next(), bb.next()};
    compress<2>(s, block);
  }
  // The longer message goes on alone.
  compressRest(s[0], ba);
  compressRest(s[1], bb);
  return {digestOf(s[0]), digestOf(s[1])};
}

VESK_SHA_TARGET std::array<Digest, 4> interleavedFour(Pieces a, Pieces b, Pieces c, Pieces d) {
  PaddedBlocks blocks[4] = {PaddedBlocks(a), PaddedBlocks(b), PaddedBlocks(c), PaddedBlocks(d)};
  State s[4] = {initialState(), initialState(), initialState(), initialState()};
  while (blocks[0].left() > 0 && blocks[1].left() > 0 && blocks[2].left() > 0 &&
         blocks[3].left() > 0) {
    const uint8_t* block[4] = {blocks[0].next(), blocks[1].next(), blocks[2].next(),
                               blocks[3].next()};
    compress<4>(s, block);
  }
  // The messages still unfinished go on two at a time, then alone.
  for (;;) {
    int open[2], n = 0;
    for (int l = 0; l < 4 && n < 2; ++l) {
      if (blocks[l].left() > 0) open[n++] = l;
    }
    if (n < 2) break;
    State two[2] = {s[open[0]], s[open[1]]};
    const uint8_t* block[2] = {blocks[open[0]].next(), blocks[open[1]].next()};
    compress<2>(two, block);
    s[open[0]] = two[0];
    s[open[1]] = two[1];
  }
  for (int l = 0; l < 4; ++l) compressRest(s[l], blocks[l]);
  return {digestOf(s[0]), digestOf(s[1]), digestOf(s[2]), digestOf(s[3])};
}

VESK_SHA_TARGET Digest interleavedOne(Pieces m) {
  PaddedBlocks blocks(m);
  State s = initialState();
  compressRest(s, blocks);
  return digestOf(s);
}

bool cpuHasShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool ssse3 = (c & bit_SSSE3) != 0;
  bool sse41 = (c & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  bool sha = (b & bit_SHA) != 0;
  return ssse3 && sse41 && sha;
}

#else

std::array<Digest, 2> interleavedPair(Pieces a, Pieces b) {
  return {opensslPieces(a), opensslPieces(b)};
}

std::array<Digest, 4> interleavedFour(Pieces a, Pieces b, Pieces c, Pieces d) {
  return {opensslPieces(a), opensslPieces(b), opensslPieces(c), opensslPieces(d)};
}

Digest interleavedOne(Pieces m) {
  return opensslPieces(m);
}

bool cpuHasShaExtensions() {
  return false;
}

#endif

// Whether calls take the interleaved path; Auto's choice until setLanePath changes it.
std::atomic<bool>& interleavedChosen() {
  static std::atomic<bool> chosen{interleavedAvailable()};
  return chosen;
}

}  // namespace

bool interleavedAvailable() {
  static const bool available = cpuHasShaExtensions();
  return available;
}

bool setLanePath(LanePath p) {
  bool interleaved = p == LanePath::Interleaved || (p == LanePath::Auto && interleavedAvailable());
  if (interleaved && !interleavedAvailable()) return false;
  interleavedChosen().store(interleaved, std::memory_order_relaxed);
  return true;
}

LanePath lanePath() {
  return interleavedChosen().load(std::memory_order_relaxed) ? LanePath::Interleaved
                                                             : LanePath::OpenSSL;
}

std::array<Digest, 2> sha256Pair(Pieces a, Pieces b) {
  if (interleavedChosen().load(std::memory_order_relaxed)) return interleavedPair(a, b);
  return {opensslPieces(a), opensslPieces(b)};
}

std::array<Digest, 2> sha256Pair(std::string_view a, std::string_view b) {
  return sha256Pair(Pieces(&a, 1), Pieces(&b, 1));
}

std::array<Digest, 4> sha256Four(Pieces a, Pieces b, Pieces c, Pieces d) {
  if (interleavedChosen().load(std::memory_order_relaxed)) return interleavedFour(a, b, c, d);
  return {opensslPieces(a), opensslPieces(b), opensslPieces(c), opensslPieces(d)};
}

Digest sha256Pieces(Pieces m) {
  if (interleavedChosen().load(std::memory_order_relaxed)) return interleavedOne(m);
  return opensslPieces(m);
}

}  // namespace vesk::hash
