#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "hash/merkle.h"
#include "support/merkle_reference.h"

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
      EXPECT_EQ(tree.rootOfPrefix(k).value(),
                MerkleRoot(std::span<const std::string>(leaves.data(), k)))
          << n << " " << k;
    }
    EXPECT_EQ(treeOfDigests([&] {
                std::vector<Digest> d;
                for (const auto& leaf : leaves) d.push_back(leafDigest(leaf));
                return d;
              }())
                  .root(),
              MerkleRoot(leaves));
    leaves.push_back(n % 5 == 3 ? "" : SHA256Hex(std::to_string(n)));
  }
}

// Every leaf's inclusion proof folds up, on the texts, to the root MerkleRoot computes: the node
// on the left at an even place, on the right at an odd one, paired with itself (and no proof node
// taken) as the last of an odd level.
TEST(MerkleInclusionProof, FoldsUpToTheRootOfMerkleRootForEveryLeafAndTreeSize) {
  std::vector<std::string> leaves;
  for (size_t n = 1; n <= 40; ++n) {
    leaves.push_back(SHA256Hex(std::to_string(n)));
    std::vector<Digest> digests;
    for (const auto& leaf : leaves) digests.push_back(leafDigest(leaf));
    for (size_t at = 0; at < n; ++at) {
      InclusionProof proof = inclusionProof(digests, at);
      EXPECT_EQ(hexDigest(proof.root), MerkleRoot(leaves)) << n;
      std::string node = leafHash(leaves[at]);
      size_t i = at, size = n, taken = 0;
      for (; size > 1; i /= 2, size = (size + 1) / 2) {
        if (i % 2 == 0 && i + 1 == size) {
          node = nodeHash(node, node);
          continue;
        }
        ASSERT_LT(taken, proof.path.size()) << n << " " << at;
        const std::string other = hexDigest(proof.path[taken++]);
        node = i % 2 == 0 ? nodeHash(node, other) : nodeHash(other, node);
      }
      EXPECT_EQ(taken, proof.path.size()) << n << " " << at;
      EXPECT_EQ(node, MerkleRoot(leaves)) << n << " " << at;
    }
  }
}

// Gives the leaves of a block from the list of all leaves, noting each block asked for; `change`,
// when set, alters what it gives, and `refuse` makes it fail.
class ListedLeaves : public BlockLeafSource {
 public:
  explicit ListedLeaves(const std::vector<Digest>& all) : all_(all) {}
  Status blockLeaves(size_t b, std::span<Digest, 8> leaves) override {
    asked.push_back(b);
    if (refuse) return Error("read export: gone");
    std::copy_n(all_.begin() + 8 * b, 8, leaves.begin());
    if (change) change(leaves);
    return std::nullopt;
  }
  std::vector<size_t> asked;
  std::function<void(std::span<Digest, 8>)> change;
  bool refuse = false;

 private:
  const std::vector<Digest>& all_;
};

std::string prefixRoot(const std::vector<std::string>& leaves, size_t k) {
  return MerkleRoot(std::span<const std::string>(leaves.data(), k));
}

// A tree that keeps only a node over each block of eight leaves gives the same roots, asking the
// source for the leaves of the block a prefix ends inside once, and refuses leaves it was not
// built from, whichever place its block holds on the blocks' level.
TEST(MerkleTreeBuilder, KeepingOnlyBlocksGivesTheSameRootsFromTheBlocksLeaves) {
  std::vector<std::string> leaves;
  std::vector<Digest> digests;
  for (size_t n = 0; n <= 70; ++n) {
    MerkleTree::Builder b;
    b.keepBlocksOnly();
    b.reserve(n);
    for (size_t i = 0; i < n; ++i) b.add(digests[i]);
    MerkleTree tree = b.finish();
    ASSERT_EQ(tree.size(), n);
    EXPECT_EQ(tree.root(), MerkleRoot(leaves)) << n;
    ListedLeaves source(digests);
    std::set<size_t> given;
    for (size_t k = 0; k <= n; ++k) {
      // Only a prefix ending inside a finished block needs its leaves, until they were taken.
      const bool needs = k % 8 != 0 && k / 8 < n / 8 && !given.contains(k / 8);
      if (needs) {
        for (size_t changed : {size_t{0}, size_t{5}}) {
          source.change = [&](std::span<Digest, 8> l) { l[changed] = leafDigest("changed"); };
          auto refused = tree.rootOfPrefix(k, &source);
          ASSERT_FALSE(refused.ok()) << n << " " << k << " " << changed;
          EXPECT_TRUE(refused.error().is(ErrBlockChanged));
        }
        source.change = [](std::span<Digest, 8> l) { std::swap(l[2], l[3]); };
        EXPECT_FALSE(tree.rootOfPrefix(k, &source).ok());
        source.change = nullptr;
        source.refuse = true;
        auto failed = tree.rootOfPrefix(k, &source);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message(), "read export: gone");
        source.refuse = false;
        source.asked.clear();
        given.insert(k / 8);
      }
      auto root = tree.rootOfPrefix(k, &source);
      ASSERT_TRUE(root.ok()) << n << " " << k;
      EXPECT_EQ(*root, prefixRoot(leaves, k)) << n << " " << k;
      EXPECT_EQ(source.asked, needs ? std::vector<size_t>{k / 8} : std::vector<size_t>{})
          << n << " " << k;
      source.asked.clear();
    }
    leaves.push_back(n % 5 == 3 ? "" : SHA256Hex(std::to_string(n)));
    digests.push_back(leafDigest(leaves.back()));
  }
}

// Blocks whose nodes the builder was told to keep give every root without their leaves; the
// others among them are still asked for.
TEST(MerkleTreeBuilder, KeptBlocksNeedNoLeavesAgain) {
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
      b.add(digests[i]);
      if ((i + 1) % 8 == 0 && keptBlocks.contains(i / 8)) b.keepLastBlock();
    }
    MerkleTree tree = b.finish();
    EXPECT_EQ(tree.root(), prefixRoot(leaves, n)) << n;
    ListedLeaves source(digests);
    std::set<size_t> asked;
    for (size_t k = 0; k <= n; ++k) {
      auto root = tree.rootOfPrefix(k, &source);
      ASSERT_TRUE(root.ok()) << n << " " << k;
      EXPECT_EQ(*root, prefixRoot(leaves, k)) << n << " " << k;
      asked.insert(source.asked.begin(), source.asked.end());
    }
    std::set<size_t> want;
    for (size_t block = 0; block < n / 8; ++block) {
      if (!keptBlocks.contains(block)) want.insert(block);
    }
    EXPECT_EQ(asked, want) << n;
  }
}

}  // namespace
}  // namespace vesk::hash
