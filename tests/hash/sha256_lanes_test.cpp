/*
 * Compares the SHA-256 functions that hash one, two or four messages in a call, each message whole
 * or in pieces, with digests from OpenSSL. The Sha256Lanes tests run once per LanePath: SetUp
 * selects the path and TearDown returns to Auto, because the choice is shared state that outlives
 * a test. Message lengths are swept so that lanes finish at different blocks, and pieces are cut
 * so that they end inside blocks. The LanePathChoice tests cover the selection itself.
 */
#include "hash/sha256_lanes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::hash {
namespace {

// 64 blocks of 64 bytes, before padding.
constexpr size_t kLongest = 4096;

// Every expected digest comes from OpenSSL's one-shot EVP digest, never from the code under test.
Digest opensslDigest(std::string_view m) {
  Digest d;
  unsigned int size = 0;
  // EVP_Digest returns 1 on success and stores the length it wrote. Both are checked, so that a
  // failed reference digest is reported as such and not only as a mismatch.
  if (EVP_Digest(m.data(), m.size(), d.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != d.size()) {
    ADD_FAILURE() << "OpenSSL's SHA-256 failed";
  }
  return d;
}

// Bytes of every value, from a fixed seed.
std::string randomBytes(size_t n, uint32_t seed) {
  // The C++ standard fixes the output of mt19937 for a given seed, so a failing message can be
  // produced again.
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

// Cuts m into pieces at cut points drawn from rng, empty pieces included now and then.
std::vector<std::string_view> randomPieces(std::string_view m, std::mt19937& rng) {
  // The pieces are views into m, so the caller has to keep m alive and unchanged while they are
  // used.
  std::vector<std::string_view> pieces;
  size_t at = 0;
  while (at < m.size()) {
    size_t left = m.size() - at;
    // An empty piece, a few bytes, up to two blocks, or up to the rest.
    const size_t longest[4] = {0, 7, 129, left};
    // The + 1 makes the chosen limit itself reachable and keeps the divisor above zero for the
    // limit 0. With limit 7 a draw of 15 gives 15 % 8 = 7, cut down to 3 if only 3 bytes are left.
    // A result of 0 adds an empty piece and the loop goes on from the same place.
    size_t n = std::min<size_t>(rng() % (longest[rng() % 4] + 1), left);
    pieces.push_back(m.substr(at, n));
    at += n;
  }
  // For an empty message the loop above never runs, so this decides between no pieces at all and
  // one empty piece.
  if (rng() % 2 == 0) pieces.push_back(std::string_view());
  return pieces;
}

// Compared as hex so that a failed check prints readable digests.
std::string hex(const Digest& d) {
  return hexDigest(d);
}

// Each test runs once on each path; the interleaved one is skipped where the CPU lacks it.
class Sha256Lanes : public ::testing::TestWithParam<LanePath> {
 protected:
  // Skipping or a fatal failure here keeps the test body from running, so no test can pass on a
  // path other than the one it is named after.
  void SetUp() override {
    if (GetParam() == LanePath::Interleaved && !interleavedAvailable()) {
      GTEST_SKIP() << "this CPU does not report the SHA extensions with SSE4.1 and SSSE3";
    }
    ASSERT_TRUE(setLanePath(GetParam()));
    ASSERT_EQ(lanePath(), GetParam());
  }
  // GoogleTest calls this even after a skip in SetUp, so the next test starts from Auto in either
  // case.
  void TearDown() override { EXPECT_TRUE(setLanePath(LanePath::Auto)); }

  // Long enough for the furthest slice taken below, which starts at 4096 and is 4096 bytes long.
  // The size matters because substr shortens a slice that runs past the end without any error.
  const std::string data_ = randomBytes(2 * kLongest + 2, 1);
};

// The two lengths add up to 4096, so the lanes range from 64 blocks of data apart, at i = 0, to
// equal at i = 2048, and then the other way round.
TEST_P(Sha256Lanes, EveryLengthAgainstItsComplement) {
  for (size_t i = 0; i <= kLongest; ++i) {
    std::string_view a = std::string_view(data_).substr(0, i);
    std::string_view b = std::string_view(data_).substr(kLongest - i + 1, kLongest - i);
    auto got = sha256Pair(a, b);
    ASSERT_EQ(hex(got[0]), hex(opensslDigest(a))) << "first message of length " << i;
    ASSERT_EQ(hex(got[1]), hex(opensslDigest(b))) << "second message of length " << kLongest - i;
  }
}

// Padding needs at least 9 bytes, so 55 bytes fit in one block and 56 need two. At i = 55 the
// lanes therefore differ by a block although the messages differ by one byte.
TEST_P(Sha256Lanes, EveryLengthAgainstOneLonger) {
  for (size_t i = 0; i < kLongest; ++i) {
    std::string_view a = std::string_view(data_).substr(3, i);
    std::string_view b = std::string_view(data_).substr(kLongest, i + 1);
    auto got = sha256Pair(a, b);
    ASSERT_EQ(hex(got[0]), hex(opensslDigest(a))) << "first message of length " << i;
    ASSERT_EQ(hex(got[1]), hex(opensslDigest(b))) << "second message of length " << i + 1;
    // And the other way round: the longer message first.
    auto swapped = sha256Pair(b, a);
    ASSERT_EQ(hex(swapped[0]), hex(opensslDigest(b))) << "first message of length " << i + 1;
    ASSERT_EQ(hex(swapped[1]), hex(opensslDigest(a))) << "second message of length " << i;
  }
}

// Four messages of four different lengths, so that they finish at every order and distance of
// blocks from one another: four, then two, then one at a time.
TEST_P(Sha256Lanes, FourAtOnceAtEveryLength) {
  for (size_t i = 0; i <= kLongest; ++i) {
    const std::string_view v(data_);
    // At i = 100 the lengths are 100, 3996, 700 and 33. The slices start at different offsets, so
    // that a mix-up of lanes shows even where two lengths agree.
    const std::string_view m[4] = {v.substr(0, i), v.substr(5, kLongest - i),
                                   v.substr(11, (i * 7) % (kLongest + 1)), v.substr(13, i / 3)};
    auto got = sha256Four(std::span(&m[0], 1), std::span(&m[1], 1), std::span(&m[2], 1),
                          std::span(&m[3], 1));
    for (int l = 0; l < 4; ++l) {
      ASSERT_EQ(hex(got[l]), hex(opensslDigest(m[l])))
          << "message " << l << " of length " << m[l].size() << ", i " << i;
    }
  }
}

TEST_P(Sha256Lanes, FourRandomMessagesInRandomPieces) {
  std::mt19937 rng(5);
  for (int round = 0; round < 2000; ++round) {
    std::string m[4];
    std::vector<std::string_view> p[4];
    for (int l = 0; l < 4; ++l) {
      // Every tenth round goes up to 4096 bytes, the others up to 600. The message must be
      // complete before it is cut, because the pieces point into it.
      m[l] = randomBytes(rng() % (round % 10 == 0 ? kLongest + 1 : 601), rng());
      p[l] = randomPieces(m[l], rng);
    }
    auto got = sha256Four(p[0], p[1], p[2], p[3]);
    for (int l = 0; l < 4; ++l) {
      ASSERT_EQ(hex(got[l]), hex(opensslDigest(m[l])))
          << "round " << round << ", message " << l << ", " << p[l].size() << " pieces of "
          << m[l].size() << " bytes";
    }
  }
}

// The single-message function has its own sweep, since the pair and four-lane tests do not call it
// for each length.
TEST_P(Sha256Lanes, EveryLengthAlone) {
  for (size_t i = 0; i <= kLongest; ++i) {
    std::string_view m = std::string_view(data_).substr(7, i);
    ASSERT_EQ(hex(sha256Pieces(std::span(&m, 1))), hex(opensslDigest(m))) << "length " << i;
  }
}

// The lengths sit on both sides of the padding limits: 55 and 119 are the last that fit in one and
// two blocks, 56 and 120 the first that need one more. Both lanes read the same memory.
TEST_P(Sha256Lanes, SameMessageTwice) {
  for (size_t i : {0, 1, 55, 56, 63, 64, 119, 120, 128, 4096}) {
    std::string_view m = std::string_view(data_).substr(0, i);
    auto got = sha256Pair(m, m);
    ASSERT_EQ(hex(got[0]), hex(opensslDigest(m))) << "length " << i;
    ASSERT_EQ(hex(got[1]), hex(opensslDigest(m))) << "length " << i;
  }
}

TEST_P(Sha256Lanes, KnownTexts) {
  auto got = sha256Pair("", "abc");
  EXPECT_EQ(hex(got[0]), hex(opensslDigest("")));
  EXPECT_EQ(hex(got[1]), hex(opensslDigest("abc")));
  // All-zero bytes beside all-one bits, so that data leaking from one lane into the other would
  // change a digest.
  std::string zeros(1000, '\0'), ones(1000, '\xff');
  got = sha256Pair(zeros, ones);
  EXPECT_EQ(hex(got[0]), hex(opensslDigest(zeros)));
  EXPECT_EQ(hex(got[1]), hex(opensslDigest(ones)));
}

TEST_P(Sha256Lanes, RandomMessagesInRandomPieces) {
  std::mt19937 rng(2);
  for (int round = 0; round < 3000; ++round) {
    // Mostly the sizes a log entry's messages have, now and then up to the longest.
    size_t limit = round % 10 == 0 ? kLongest : 600;
    std::string a = randomBytes(rng() % (limit + 1), rng());
    std::string b = randomBytes(rng() % (limit + 1), rng());
    auto pa = randomPieces(a, rng);
    auto pb = randomPieces(b, rng);
    auto got = sha256Pair(pa, pb);
    ASSERT_EQ(hex(got[0]), hex(opensslDigest(a)))
        << "round " << round << ", " << pa.size() << " pieces of " << a.size() << " bytes";
    ASSERT_EQ(hex(got[1]), hex(opensslDigest(b)))
        << "round " << round << ", " << pb.size() << " pieces of " << b.size() << " bytes";
    // The same pieces hashed alone have to give the digest they gave as part of a pair.
    ASSERT_EQ(hex(sha256Pieces(pa)), hex(opensslDigest(a))) << "round " << round;
  }
}

TEST_P(Sha256Lanes, PiecesCutAtEveryPlace) {
  // A chain link's shape: a previous link's text, one zero byte, the entry's bytes.
  for (size_t total : {0, 1, 63, 64, 65, 69, 134, 200}) {
    std::string m = randomBytes(total, static_cast<uint32_t>(total) + 3);
    for (size_t cut1 = 0; cut1 <= total; ++cut1) {
      // The first cut visits each position, while the second moves on in steps of 7 to keep the
      // number of pairs down. Equal cuts leave the middle piece empty.
      for (size_t cut2 = cut1; cut2 <= total; cut2 += 7) {
        std::string_view v(m);
        std::string_view pieces[3] = {v.substr(0, cut1), v.substr(cut1, cut2 - cut1),
                                      v.substr(cut2)};
        // The second lane gets only the first two pieces, so it ends at cut2. With total 200 and
        // cuts at 10 and 17 the lanes hash 200 and 17 bytes, sharing the same leading views.
        auto got = sha256Pair(pieces, std::span(pieces, 2));
        ASSERT_EQ(hex(got[0]), hex(opensslDigest(m)))
            << total << " cut at " << cut1 << ", " << cut2;
        ASSERT_EQ(hex(got[1]), hex(opensslDigest(v.substr(0, cut2))))
            << total << " cut at " << cut1 << ", " << cut2;
      }
    }
  }
}

// A list without pieces still has to produce the padding block of an empty message, also while the
// other lane has data.
TEST_P(Sha256Lanes, NoPiecesIsTheEmptyMessage) {
  std::string_view m = "x";
  auto got = sha256Pair(Pieces(), std::span(&m, 1));
  EXPECT_EQ(hex(got[0]), hex(opensslDigest("")));
  EXPECT_EQ(hex(got[1]), hex(opensslDigest("x")));
  EXPECT_EQ(hex(sha256Pieces(Pieces())), hex(opensslDigest("")));
}

// Auto is not listed because it resolves to one of these two paths.
INSTANTIATE_TEST_SUITE_P(Paths, Sha256Lanes,
                         ::testing::Values(LanePath::OpenSSL, LanePath::Interleaved),
                         [](const ::testing::TestParamInfo<LanePath>& p) {
                           // The text becomes part of the test name, where GoogleTest allows no
                           // duplicates, so a further path needs a name of its own here.
                           return p.param == LanePath::OpenSSL ? "OpenSSL" : "Interleaved";
                         });

// Auto is set explicitly so that the result does not depend on which tests ran before.
TEST(LanePathChoice, AutoTakesInterleavedExactlyWhereTheCPUHasIt) {
  ASSERT_TRUE(setLanePath(LanePath::Auto));
  EXPECT_EQ(lanePath(), interleavedAvailable() ? LanePath::Interleaved : LanePath::OpenSSL);
}

TEST(LanePathChoice, OpenSSLCanAlwaysBeChosen) {
  ASSERT_TRUE(setLanePath(LanePath::OpenSSL));
  EXPECT_EQ(lanePath(), LanePath::OpenSSL);
  EXPECT_TRUE(setLanePath(LanePath::Auto));
}

TEST(LanePathChoice, InterleavedIsRefusedWithoutTheExtensions) {
  // Starting from a known path makes a refusal visible: the path is then still OpenSSL, whereas
  // success changes it.
  ASSERT_TRUE(setLanePath(LanePath::OpenSSL));
  EXPECT_EQ(setLanePath(LanePath::Interleaved), interleavedAvailable());
  // A refusal leaves the path as it was.
  EXPECT_EQ(lanePath(), interleavedAvailable() ? LanePath::Interleaved : LanePath::OpenSSL);
  EXPECT_TRUE(setLanePath(LanePath::Auto));
}

}  // namespace
}  // namespace vesk::hash
