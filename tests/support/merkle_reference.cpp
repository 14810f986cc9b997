/*
 * Computes a Merkle root by hashing the leaves and folding whole levels with parentLevel until one
 * digest is left. The tree helpers instead feed leaf digests in order to MerkleTree::Builder, so
 * both results can be compared.
 */
#include "support/merkle_reference.h"

namespace vesk::hash {

std::string leafHash(std::string_view leafHex) {
  return hexDigest(leafDigest(leafHex));
}

std::string nodeHash(std::string_view l, std::string_view r) {
  std::string buf;
  buf.reserve(kNodePrefix.size() + l.size() + 1 + r.size());
  buf.append(kNodePrefix);
  buf.append(l);
  buf.push_back(':');
  buf.append(r);
  return SHA256Hex(buf);
}

void parentLevel(std::vector<Digest>& level) {
  const size_t n = level.size();
  // Rounded up: 5 nodes give 3 parents, then 2, then 1.
  const size_t parents = (n + 1) / 2;
  // Parent i reads children 2i and 2i+1, neither of which an earlier parent has overwritten.
  for (size_t i = 0; i < parents; ++i) {
    const size_t l = 2 * i;
    // With n = 5, parent 2 has l = 4; 5 is not below n, so r is 4 too.
    const size_t r = l + 1 < n ? l + 1 : l;
    level[i] = nodeDigest(level[l], level[r]);
  }
  level.resize(parents);
}

std::string MerkleRoot(std::span<const std::string> leaves) {
  if (leaves.empty()) return SHA256Hex(kEmptyTree);
  std::vector<Digest> level;
  level.reserve(leaves.size());
  for (const auto& leaf : leaves) level.push_back(leafDigest(leaf));
  while (level.size() > 1) parentLevel(level);
  // A single leaf skips the loop, so its root is its own leaf digest.
  return hexDigest(level[0]);
}

MerkleTree treeOf(std::span<const std::string> leaves) {
  std::vector<Digest> digests;
  digests.reserve(leaves.size());
  for (const auto& leaf : leaves) digests.push_back(leafDigest(leaf));
  return treeOfDigests(digests);
}

MerkleTree treeOfDigests(const std::vector<Digest>& leafDigests) {
  MerkleTree::Builder b;
  b.reserve(leafDigests.size());
  for (const Digest& d : leafDigests) b.add(d);
  return b.finish();
}

}  // namespace vesk::hash
