#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "hash/merkle.h"

namespace vesk::hash {
namespace {

// The tree built leaf by leaf gives the roots that MerkleRoot computes over the leaf texts, for
// the whole list and every prefix, across odd and even level sizes.
TEST(MerkleTreeBuilder, GivesTheRootsOfMerkleRoot) {
  std::vector<std::string> leaves;
  for (size_t n = 0; n <= 70; ++n) {
    MerkleTree::Builder b;
    for (const auto& leaf : leaves) b.add(leafDigest(leaf));
    ASSERT_EQ(b.size(), n);
    MerkleTree tree = b.finish();
    EXPECT_EQ(tree.size(), n);
    EXPECT_EQ(tree.root(), MerkleRoot(leaves)) << n;
    for (size_t k = 0; k <= n; ++k) {
      EXPECT_EQ(tree.rootOfPrefix(k), MerkleRoot(std::span<const std::string>(leaves.data(), k)))
          << n << " " << k;
    }
    EXPECT_EQ(MerkleTree::fromLeafDigests([&] {
                std::vector<Digest> d;
                for (const auto& leaf : leaves) d.push_back(leafDigest(leaf));
                return d;
              }())
                  .root(),
              MerkleRoot(leaves));
    leaves.push_back(n % 5 == 3 ? "" : SHA256Hex(std::to_string(n)));
  }
}

// A tree that keeps only a node over each block of eight leaves gives the same roots once the
// leaves of the block a prefix ends inside are given again, and refuses leaves it was not built
// from, whichever place its block holds on the blocks' level.
TEST(MerkleTreeBuilder, KeepingOnlyBlocksGivesTheSameRootsOnceBlocksAreGivenAgain) {
  std::vector<std::string> leaves;
  std::vector<Digest> digests;
  for (size_t n = 0; n <= 70; ++n) {
    MerkleTree::Builder b;
    b.keepBlocksOnly();
    b.reserve(n);
    for (size_t i = 0; i < n; ++i) b.add(digests[i], 1000 + 10 * i);
    MerkleTree tree = b.finish();
    ASSERT_EQ(tree.size(), n);
    EXPECT_EQ(tree.root(), MerkleRoot(leaves)) << n;
    std::set<size_t> given;
    for (size_t k = 0; k <= n; ++k) {
      // Only a prefix ending inside a finished block needs its leaves, until they are given.
      const bool inFinished = k % 8 != 0 && k / 8 < n / 8;
      const auto block = tree.blockNeeded(k);
      ASSERT_EQ(block.has_value(), inFinished && !given.contains(k / 8)) << n << " " << k;
      if (block) {
        ASSERT_EQ(*block, k / 8);
        EXPECT_EQ(tree.blockFrom(*block), 1000 + 80 * *block);
        std::array<Digest, 8> again;
        std::copy_n(digests.begin() + 8 * *block, 8, again.begin());
        for (size_t changed : {size_t{0}, size_t{5}}) {
          std::array<Digest, 8> other = again;
          other[changed] = leafDigest("changed");
          EXPECT_FALSE(tree.giveBlock(*block, other)) << n << " " << k << " " << changed;
          EXPECT_EQ(tree.blockNeeded(k), block);
        }
        std::swap(again[2], again[3]);
        EXPECT_FALSE(tree.giveBlock(*block, again));
        std::swap(again[2], again[3]);
        ASSERT_TRUE(tree.giveBlock(*block, again)) << n << " " << k;
        given.insert(*block);
        EXPECT_FALSE(tree.blockNeeded(k).has_value());
      }
      EXPECT_EQ(tree.rootOfPrefix(k), MerkleRoot(std::span<const std::string>(leaves.data(), k)))
          << n << " " << k;
    }
    leaves.push_back(n % 5 == 3 ? "" : SHA256Hex(std::to_string(n)));
    digests.push_back(leafDigest(leaves.back()));
  }
}

// Blocks whose nodes the builder was told to keep give every root without their leaves given
// again; the others among them still need theirs, from the places given for them.
TEST(MerkleTreeBuilder, KeptBlocksNeedNoLeavesGivenAgain) {
  std::vector<std::string> leaves;
  std::vector<Digest> digests;
  for (size_t i = 0; i < 75; ++i) {
    leaves.push_back(i % 7 == 2 ? "" : SHA256Hex("leaf " + std::to_string(i)));
    digests.push_back(leafDigest(leaves.back()));
  }
  // Blocks 0, 2, 3 and 7 keep their nodes (at even and odd places on the blocks' level, and two
  // side by side); blocks 1, 4, 5, 6 and 8 do not; block 9 is unfinished.
  const std::set<size_t> keptBlocks = {0, 2, 3, 7};
  for (size_t n : {size_t{8}, size_t{33}, size_t{64}, size_t{75}}) {
    MerkleTree::Builder b;
    b.keepBlocksOnly();
    for (size_t i = 0; i < n; ++i) {
      b.add(digests[i], 500 + i);
      if ((i + 1) % 8 == 0 && keptBlocks.contains(i / 8)) b.keepLastBlock();
    }
    MerkleTree tree = b.finish();
    EXPECT_EQ(tree.root(), MerkleRoot(std::span<const std::string>(leaves.data(), n))) << n;
    std::set<size_t> given;
    for (size_t k = 0; k <= n; ++k) {
      const bool inFinished = k % 8 != 0 && k / 8 < n / 8;
      const auto block = tree.blockNeeded(k);
      ASSERT_EQ(block.has_value(),
                inFinished && !keptBlocks.contains(k / 8) && !given.contains(k / 8))
          << n << " " << k;
      if (block) {
        EXPECT_EQ(tree.blockFrom(*block), 500 + 8 * *block);
        ASSERT_TRUE(tree.giveBlock(*block, std::span<const Digest, 8>(&digests[8 * *block], 8)));
        given.insert(*block);
      }
      EXPECT_EQ(tree.rootOfPrefix(k), MerkleRoot(std::span<const std::string>(leaves.data(), k)))
          << n << " " << k;
    }
  }
}

}  // namespace
}  // namespace vesk::hash
