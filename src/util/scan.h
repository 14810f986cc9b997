#pragma once
// Scanning runs of plain bytes in JSON string text sixteen bytes at a time, where the processor
// offers SSE2 (every x86-64 one does); elsewhere byte by byte. Both give the same answers.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk {

// Equality of two short byte runs of length n, read in words (those of a run longer than a word
// overlap at its end) rather than byte by byte or through a call.
inline bool sameShortBytes(const char* a, const char* b, size_t n) {
  auto word = [](const char* p, auto w) {
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n < 4) {
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  if (n < 8) {
    return word(a, uint32_t{}) == word(b, uint32_t{}) &&
           word(a + n - 4, uint32_t{}) == word(b + n - 4, uint32_t{});
  }
  for (size_t i = 0; i + 8 < n; i += 8) {
    if (word(a + i, uint64_t{}) != word(b + i, uint64_t{})) return false;
  }
  return word(a + n - 8, uint64_t{}) == word(b + n - 8, uint64_t{});
}

// The length of the longest prefix of p[0, n) without a quotation mark, a backslash or a control
// byte (below 0x20): where a JSON string's body ends or needs decoding. Sets sawHigh when that
// prefix holds a byte of 0x80 or more (and leaves it as it was otherwise).
inline size_t plainStringPrefix(const char* p, size_t n, bool& sawHigh) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i controlBits = _mm_set1_epi8(static_cast<char>(0xE0));
  const __m128i zero = _mm_setzero_si128();
  int high = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                     _mm_cmpeq_epi8(_mm_and_si128(x, controlBits), zero));
    int mask = _mm_movemask_epi8(stop);
    if (mask != 0) {
      const int before = (1 << __builtin_ctz(static_cast<unsigned>(mask))) - 1;
      if (_mm_movemask_epi8(x) & before) sawHigh = true;
      if (high) sawHigh = true;
      return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    high |= _mm_movemask_epi8(x);
  }
  if (high) sawHigh = true;
#endif
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    if (c >= 0x80) sawHigh = true;
  }
  return i;
}

#if defined(__SSE2__)
// The bytes of x that the canonical string writer does not copy unchanged, as a bit mask.
inline int canonicalStops(__m128i x) {
  // Signed bytes below 0x20 are the control bytes and every byte of 0x80 or more.
  __m128i stop = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20));
  stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
  stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
  stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8('<')));
  stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8('>')));
  stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8('&')));
  return _mm_movemask_epi8(stop);
}

inline size_t firstBit(int mask) {
  return static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
}
#endif

// The length of the longest prefix of p[0, n) that the canonical string writer copies unchanged
// without looking further: printable ASCII other than the quotation mark, the backslash, '<', '>'
// and '&'. Short texts are read as two blocks, the second ending where the text ends, so that no
// byte is looked at one at a time and none past the end is read; bytes both blocks hold are
// plain when the first block has no stop, so the second block's first stop is the text's.
inline size_t canonicalPlainPrefix(const char* p, size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const int mask = canonicalStops(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
      if (mask != 0) return i + firstBit(mask);
    }
    if (i == n) return n;
    const int mask = canonicalStops(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
    return mask != 0 ? n - 16 + firstBit(mask) : n;
  }
  if (n >= 8) {
    int64_t head, tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
    const int mask = canonicalStops(_mm_set_epi64x(tail, head));
    if ((mask & 0xFF) != 0) return firstBit(mask);
    return (mask >> 8) != 0 ? n - 8 + firstBit(mask >> 8) : n;
  }
  if (n >= 4) {
    int32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    // Only the low eight bytes hold text; the zero bytes above them would count as stops.
    const int mask = canonicalStops(_mm_set_epi32(0, 0, tail, head)) & 0xFF;
    if ((mask & 0xF) != 0) return firstBit(mask);
    return (mask >> 4) != 0 ? n - 4 + firstBit(mask >> 4) : n;
  }
#endif
  size_t i = 0;
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') break;
  }
  return i;
}

}  // namespace vesk
