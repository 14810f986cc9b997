#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vesk::hash
