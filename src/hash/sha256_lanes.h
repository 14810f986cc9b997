#pragma once
// SHA-256 of two independent messages at once. Verifying an export hashes many short messages
// (chain links, leaves, tree nodes) whose cost is the latency of the CPU's SHA round instruction
// rather than its throughput; hashing two messages interleaved on one core keeps the instruction
// busy while either message waits for its previous rounds. Where the CPU has no SHA extensions,
// the messages are hashed by OpenSSL one after the other. Both paths give the same digests.

#include <array>
#include <span>
#include <string_view>

#include "hash/digest.h"

namespace vesk::hash {

// A message given as the concatenation of its pieces, without copying them together.
using Pieces = std::span<const std::string_view>;

// How sha256Pair and sha256Pieces hash.
enum class LanePath {
  // Interleaved where the CPU has the SHA extensions (with SSE4.1 and SSSE3), else OpenSSL.
  Auto,
  // OpenSSL, one message after the other.
  OpenSSL,
  // The SHA extensions, two messages interleaved.
  Interleaved,
};

// Whether this CPU reports the SHA extensions, SSE4.1 and SSSE3, which the interleaved path needs.
bool interleavedAvailable();

// Makes later calls take path p, for every thread; returns false, and changes nothing, when p is
// Interleaved and the CPU cannot run it. Meant for tests and benchmarks: set it before hashing
// starts, not while other threads hash (they may see either path, each giving the same digests).
[[nodiscard]] bool setLanePath(LanePath p);

// The path calls take now: OpenSSL or Interleaved, never Auto.
LanePath lanePath();

// The SHA-256 digests of two independent messages, each the concatenation of its pieces.
std::array<Digest, 2> sha256Pair(Pieces a, Pieces b);
// The SHA-256 digests of two independent messages.
std::array<Digest, 2> sha256Pair(std::string_view a, std::string_view b);

// The SHA-256 digests of four independent messages at once: on the interleaved path the four
// share the round instruction, which keeps it busier still than two.
std::array<Digest, 4> sha256Four(Pieces a, Pieces b, Pieces c, Pieces d);

// The SHA-256 digest of one message given in pieces, on the same path as sha256Pair.
Digest sha256Pieces(Pieces m);

}  // namespace vesk::hash
