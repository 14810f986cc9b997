#pragma once
// The Merkle root computed the direct way, level by level over every leaf, to hold the tree's
// incremental building and its prefix roots against; and trees built from lists of leaves.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hash/merkle.h"

namespace vesk::hash {

// Digest text of "leaf:" followed by the leaf text, used unchanged.
std::string leafHash(std::string_view leafHex);
// Digest text of "node:", l, ":" and r.
std::string nodeHash(std::string_view l, std::string_view r);

// Replaces a level of two or more nodes by its parent level, in place: pairs from the start, the
// last node of an odd level paired with itself; the level shrinks to half, rounded up.
void parentLevel(std::vector<Digest>& level);

// The root digest text over the leaf texts in list order.
std::string MerkleRoot(std::span<const std::string> leaves);

// The tree over the leaf texts, built leaf by leaf.
MerkleTree treeOf(std::span<const std::string> leaves);
// The tree over leaves already hashed with leafDigest.
MerkleTree treeOfDigests(const std::vector<Digest>& leafDigests);

}  // namespace vesk::hash
