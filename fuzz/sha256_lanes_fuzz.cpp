// SHA-256 of two and of four messages at once against OpenSSL: the input's first two bytes choose
// where the rest splits into the two messages, the next two where each message is cut into pieces.
// The interleaved path is taken where the CPU has it; the digests of both messages, whole and in
// pieces, must be OpenSSL's.
#include <openssl/evp.h>

#include <cstdint>
#include <string_view>

#include "check.h"
#include "hash/sha256_lanes.h"

using namespace vesk;
using fuzz::check;

namespace {

hash::Digest opensslDigest(std::string_view m) {
  hash::Digest d;
  unsigned int size = 0;
  check(EVP_Digest(m.data(), m.size(), d.data(), &size, EVP_sha256(), nullptr) == 1,
        "OpenSSL's SHA-256 failed");
  return d;
}

const bool kPathChosen = hash::setLanePath(
    hash::interleavedAvailable() ? hash::LanePath::Interleaved : hash::LanePath::OpenSSL);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(kPathChosen, "the lane path could not be chosen");
  if (size < 4) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  size_t split = (static_cast<size_t>(data[0]) << 8 | data[1]) % (rest.size() + 1);
  std::string_view a = rest.substr(0, split);
  std::string_view b = rest.substr(split);
  hash::Digest wantA = opensslDigest(a);
  hash::Digest wantB = opensslDigest(b);

  auto whole = hash::sha256Pair(a, b);
  check(whole[0] == wantA, "first message's digest differs from OpenSSL's", a);
  check(whole[1] == wantB, "second message's digest differs from OpenSSL's", b);

  // Three pieces each: the cut points are the second pair of bytes, scaled to each message.
  size_t cutA = a.size() * data[2] / 255;
  size_t cutB = b.size() * data[3] / 255;
  std::string_view piecesA[3] = {a.substr(0, cutA / 2), a.substr(cutA / 2, cutA - cutA / 2),
                                 a.substr(cutA)};
  std::string_view piecesB[3] = {b.substr(0, cutB), std::string_view(), b.substr(cutB)};
  auto pieces = hash::sha256Pair(piecesA, piecesB);
  check(pieces[0] == wantA, "first message's digest in pieces differs from OpenSSL's", a);
  check(pieces[1] == wantB, "second message's digest in pieces differs from OpenSSL's", b);
  check(hash::sha256Pieces(piecesA) == wantA, "one message's digest differs from OpenSSL's", a);

  // Four at once: both messages whole and in pieces, the lanes in an order the input chooses.
  const hash::Pieces lanes[4] = {hash::Pieces(&a, 1), hash::Pieces(&b, 1), piecesA, piecesB};
  const hash::Digest wants[4] = {wantA, wantB, wantA, wantB};
  const int first = data[2] % 4;
  auto four = hash::sha256Four(lanes[first], lanes[(first + 1) % 4], lanes[(first + 2) % 4],
                               lanes[(first + 3) % 4]);
  for (int l = 0; l < 4; ++l) {
    check(four[l] == wants[(first + l) % 4], "a digest of four at once differs from OpenSSL's",
          l % 2 == (first % 2) ? a : b);
  }
  return 0;
}
