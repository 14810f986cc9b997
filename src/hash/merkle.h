#pragma once
// The Merkle root over leaf texts. Leaves and nodes are hashed as digest texts with ASCII
// prefixes: a leaf as "leaf:" and its text, a node as "node:", the left text, ":" and the right
// text. A level of odd length pairs its last node with itself; the empty tree's root is the
// digest text of "vesk/empty".

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hash/digest.h"

namespace vesk::hash {

inline constexpr std::string_view kEmptyTree = "vesk/empty";
inline constexpr std::string_view kLeafPrefix = "leaf:";
inline constexpr std::string_view kNodePrefix = "node:";

// Digest text of "leaf:" followed by the leaf text, used unchanged.
std::string leafHash(std::string_view leafHex);
// Digest text of "node:", l, ":" and r.
std::string nodeHash(std::string_view l, std::string_view r);

// The same on digests, hashing their texts.
Digest leafDigest(std::string_view leafHex);
Digest nodeDigest(const Digest& l, const Digest& r);
// nodeDigest(a, b) and nodeDigest(c, d), hashed at once.
std::array<Digest, 2> nodeDigests(const Digest& a, const Digest& b, const Digest& c,
                                  const Digest& d);
// The parents of the four pairs (n[0], n[1]) to (n[6], n[7]), hashed at once.
std::array<Digest, 4> nodeDigests(std::span<const Digest, 8> n);
// Replaces a level of two or more nodes by its parent level, in place: pairs from the start, the
// last node of an odd level paired with itself; the level shrinks to half, rounded up.
void parentLevel(std::vector<Digest>& level);

// The root digest text over the leaf texts in list order.
std::string MerkleRoot(std::span<const std::string> leaves);

// A tree over all leaves that also gives the root over any prefix of them (the tree that a head
// with a smaller tree size signed), in time logarithmic in the number of leaves.
class MerkleTree {
  // One level of the tree: of its nodes only those at even places are kept. A prefix's root needs
  // no other: a node at an odd place that lies whole inside the prefix is the right half of a pair
  // whose parent, also whole, is kept a level up, or is reached through it.
  struct Level {
    std::vector<Digest> even;  // the nodes at places 0, 2, 4, ...
    size_t count = 0;          // the nodes of the level
  };

 public:
  MerkleTree() = default;
  explicit MerkleTree(std::span<const std::string> leaves);
  // The tree over leaves already hashed with leafDigest, taken over.
  static MerkleTree fromLeafDigests(std::vector<Digest> leafDigests);

  // Builds the tree as leaves arrive: each pair of nodes is hashed into its parent as soon as it
  // is complete, so that little work is left when the last leaf is known.
  class Builder {
   public:
    // Makes room for about n leaves at once, so that the levels are not copied as they grow.
    void reserve(size_t n);
    // Adds the next leaf, already hashed with leafDigest.
    void add(const Digest& leafDigest);
    size_t size() const { return (levels_.empty() ? 0 : levels_[0].count) + pending_; }
    // Pairs the last node of every odd level with itself and hands the tree over.
    MerkleTree finish();

   private:
    void push(size_t depth, const Digest& node);
    // Leaves are taken eight at a time, so that their four parents are hashed at once and those
    // parents' two parents as a pair.
    void addEight();
    std::vector<Level> levels_;
    Digest leaves_[8];
    size_t pending_ = 0;
  };

  size_t size() const { return levels_.empty() ? 0 : levels_[0].count; }
  // The root over all leaves; equal to MerkleRoot(leaves).
  std::string root() const { return rootOfPrefix(size()); }
  // The root over the first k leaves, k at most size(); equal to MerkleRoot of those leaves.
  std::string rootOfPrefix(size_t k) const;

 private:
  // levels_[0] holds the leaf digests, each next level the parents of the one before (of each,
  // the nodes at even places).
  std::vector<Level> levels_;
};

}  // namespace vesk::hash
