/*
 * Checks the hash functions against fixed digests, so that a change to any hashed layout shows up
 * even if all the code changes together. It covers hex output, chain links, log IDs, object hashes
 * and Merkle trees. The tree constants build on one another: leaf digests go as hex text into node
 * digests, and those into roots.
 */
#include "hash/digest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "hash/merkle.h"
#include "support/merkle_reference.h"

namespace vesk::hash {
namespace {

// Expected digests below were computed outside this code base with sha256sum, for example
//   printf 'vesk/genesis\0{"seq":1}' | sha256sum
//   printf 'node:%s:%s' "$A" "$B" | sha256sum

constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Three kinds of nothing have three digests: no bytes (kEmpty), a tree without leaves (this one),
// and a tree whose one leaf is the empty text (kLeafEmpty).
constexpr const char* kEmptyTreeRoot =
    "3f95514628980d813585810b518f98f2a83132a564ea24ea94180952ed1ac153";  // "vesk/empty"
// The digest of "leaf:a"; the prefix keeps leaf input apart from node input, which starts with
// "node:".
constexpr const char* kLeafA = "be418d81729b7591b82d047ca8cd6ad546fe924890d3b7e24c228af4c5b6ee14";
constexpr const char* kLeafB = "d75139aaca8c35be9700533dfd211618e809e17f0ca35f539795325562c9a85b";
constexpr const char* kLeafC = "9ea18f8561792b08f9478aa89dc5d8e18fcfa1db1d774c8b12cdce0294d0183d";
constexpr const char* kLeafEmpty =
    "08679e383d66dbc4192bae473a37843066188e42635077349d1c7db7cf25b20c";  // "leaf:"
constexpr const char* kNodeAB = "db812687583e834b0802d24d220b452892e12341c5eea441256ac1c733d0a459";
// The third leaf has no partner, so it is paired with itself; kRootABC is then the node over
// kNodeAB and this one.
constexpr const char* kNodeCC = "a04020a4defa04f9c092fa0c444166d1547b773d992046f851e5220d7324d236";
constexpr const char* kRootABC = "80a1682091385d83ee0982cf165c174517c07d20cacc92e4d0fc8baf0a5bb412";
constexpr const char* kRootABCD =
    "f983d2d4314d2bc31860afc4e1cf772c2dffa2ab60f348b2c08f648efe55303e";
// Levels of 5, 3, 2 and 1 nodes: the fifth leaf is paired with itself, that node is paired with
// itself again, and the result joins kRootABCD.
constexpr const char* kRootABCDE =
    "a22bc9be085e6ad4178fe96fc860abb14f0599765cafc349a7245cae8026daed";

TEST(Digest, SHA256HexIsLowerCaseHex) {
  EXPECT_EQ(SHA256Hex(std::string_view()), kEmpty);
  EXPECT_EQ(SHA256Hex("vesk/empty"), kEmptyTreeRoot);
  EXPECT_EQ(SHA256Hex(asBytes("leaf:a")), kLeafA);
  // Every byte value, in every place of a digest, written as two lower-case digits.
  for (int start = 0; start < 256; start += 32) {
    Digest d;
    std::string want;
    for (size_t i = 0; i < d.size(); ++i) {
      // Since 9 is odd, i * 9 % 32 takes each value from 0 to 31 once, so every digest holds its
      // 32 byte values in shuffled order. With start 32 and i 4 the byte is 32 + 36 % 32 = 36,
      // written "24".
      d[i] = static_cast<uint8_t>(start + static_cast<int>(i) * 9 % 32);
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", d[i]);
      want += pair;
    }
    EXPECT_EQ(hexDigest(d), want);
  }
}

// An empty previous link starts a chain; each later link takes the hex text of the one before, not
// its raw bytes.
TEST(Digest, ChainLinksHashThePreviousLinkText) {
  const std::string first = Chain("", R"({"seq":1})");
  EXPECT_EQ(first, "16cbe652cbf1962fd6671bf8c7794c3b3eb5652ce7599ccbb265d81d13663632");
  EXPECT_EQ(Chain(first, R"({"seq":2})"),
            "186a8f4e5c4657c84871fcdaec057f4c59f888d7596b31b87ca976a83831e621");
  // Entry bytes are hashed unchanged, zero bytes included.
  EXPECT_NE(Chain("", std::string_view("a\0b", 3)), Chain("", "a"));
}

// The tenant is hashed exactly as given: spaces and upper case lead to another ID, and an empty
// tenant still gets one. The length is fixed at 78, from 14 characters of prefix and 64 hex
// digits.
TEST(Digest, LogIDPrefixesTheDigestOfPrefixAndTenant) {
  struct Case {
    const char* tenant;
    std::string want;
  } cases[] = {
      {"tenant-1",
       "vesk/log-id/1/299292a9af6b276d16e2e5577eaa4d1f48559c849e87ed7cfe8788eaf663e18c"},
      {"", "vesk/log-id/1/a7687e74dfa0f93c112573adf90dda92a02488c8b189bbb2c3ada4c6c29e6bf6"},
      {" Tenant-1 ",
       "vesk/log-id/1/793e814887388395abff6b8124b6a6852bba8a89996b72876091ee940ebf0b40"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeriveLogID(c.tenant), c.want) << c.tenant;
    EXPECT_EQ(DeriveLogID(c.tenant).size(), 78u);
  }
}

TEST(Digest, HashObjectHashesTheCanonicalBytes) {
  auto got = HashObject(canon::Map{{"b", 1}, {"a", canon::List{true, nullptr}}});
  ASSERT_TRUE(got.ok());
  // printf '{"a":[true,null],"b":1}' | sha256sum
  EXPECT_EQ(*got, "51705a2c9eb3e7e410a58f696a770c3ac3885a0cf43eb7fc88f5e47c11d4d30d");

  // Other white space, key order and number spelling, but the same canonical text and therefore
  // the same digest.
  auto parsed = json::parse(R"({ "b" : 1.0, "a" : [true, null] })");
  ASSERT_TRUE(parsed.ok());
  auto fromJSON = HashObject(*parsed);
  ASSERT_TRUE(fromJSON.ok());
  EXPECT_EQ(*fromJSON, *got);

  // A value that cannot be canonicalised gives no digest, and the error arrives unchanged.
  auto bad = HashObject(canon::List{std::numeric_limits<double>::quiet_NaN()});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "hash: non-finite float cannot be canonicalised");
}

// Pairing an odd last node with itself means that a, b, c and a, b, c, c share one root. Each row
// is checked both from the texts and through a built tree.
TEST(Merkle, RootsOfSmallTrees) {
  struct Case {
    const char* name;
    std::vector<std::string> leaves;
    std::string want;
  } cases[] = {
      {"no leaves", {}, kEmptyTreeRoot},
      {"one leaf", {"a"}, kLeafA},
      {"an empty leaf text", {""}, kLeafEmpty},
      {"two leaves", {"a", "b"}, kNodeAB},
      {"three leaves", {"a", "b", "c"}, kRootABC},
      {"the last leaf repeated", {"a", "b", "c", "c"}, kRootABC},
      {"four leaves", {"a", "b", "c", "d"}, kRootABCD},
      {"five leaves", {"a", "b", "c", "d", "e"}, kRootABCDE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MerkleRoot(c.leaves), c.want) << c.name;
    EXPECT_EQ(treeOf(c.leaves).root(), c.want) << c.name;
  }
}

TEST(Merkle, LeafAndNodeHashesHashTexts) {
  EXPECT_EQ(leafHash("a"), kLeafA);
  EXPECT_EQ(leafHash(""), kLeafEmpty);
  EXPECT_EQ(nodeHash(kLeafA, kLeafB), kNodeAB);
  EXPECT_EQ(nodeHash(kLeafC, kLeafC), kNodeCC);
  EXPECT_EQ(nodeHash(kNodeAB, kNodeCC), kRootABC);
  // Upper-case leaf text is a different leaf.
  EXPECT_NE(leafHash("AB"), leafHash("ab"));
}

// 37 leaves give levels of 37, 19, 10, 5, 3, 2 and 1 nodes, so the self-pairing rule applies at
// several heights.
TEST(Merkle, PrefixRootsMatchRootsOfShorterLists) {
  std::vector<std::string> leaves;
  for (int i = 0; i < 37; ++i) leaves.push_back(SHA256Hex(std::to_string(i)));
  MerkleTree tree = treeOf(leaves);
  EXPECT_EQ(tree.size(), leaves.size());
  for (size_t k = 0; k <= leaves.size(); ++k) {
    std::vector<std::string> prefix(leaves.begin(), leaves.begin() + static_cast<long>(k));
    EXPECT_EQ(tree.rootOfPrefix(k).value(), MerkleRoot(prefix)) << k;
  }
  // These prefixes are compared with fixed digests, which would expose a mistake that the tree and
  // MerkleRoot share.
  const std::vector<std::string> abcde = {"a", "b", "c", "d", "e"};
  MerkleTree five = treeOf(abcde);
  EXPECT_EQ(five.rootOfPrefix(3).value(), kRootABC);
  EXPECT_EQ(five.rootOfPrefix(1).value(), kLeafA);
  EXPECT_EQ(five.rootOfPrefix(0).value(), kEmptyTreeRoot);
  // Asking for more leaves than the tree holds is a bug in the caller: the program stops and
  // names the place, rather than going on or blaming the input.
  EXPECT_DEATH((void)five.rootOfPrefix(6), "internal error: .*merkle\\.cpp:[0-9]+: check failed");
}

}  // namespace
}  // namespace vesk::hash
