#pragma once
// The Merkle root over leaf texts. Leaves and nodes are hashed as digest texts with ASCII
// prefixes: a leaf as "leaf:" and its text, a node as "node:", the left text, ":" and the right
// text. A level of odd length pairs its last node with itself; the empty tree's root is the
// digest text of "vesk/empty".

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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
//
// Leaves come in blocks of eight. A tree may keep, of a finished block, only the node over its
// eight leaves (on the fourth level, inside the levels above) and where its first leaf was read
// from: a prefix that ends inside such a block then needs the block's leaves given again, which
// the tree checks against the node it kept. Only the last, unfinished block keeps its leaves, and
// the blocks the builder was told to keep the nodes of.
class MerkleTree {
  // One level of the tree: of its nodes only those at even places are kept. A prefix's root needs
  // no other: a node at an odd place that lies whole inside the prefix is the right half of a pair
  // whose parent, also whole, is kept a level up, or is reached through it.
  struct Level {
    std::vector<Digest> even;  // the nodes at places 0, 2, 4, ...
    size_t count = 0;          // the nodes of the level
  };
  // The nodes at even places of one block on the three lowest levels: leaves 0, 2, 4 and 6, the
  // parents of leaves 0 and 1 and of 4 and 5, and the node over leaves 0 to 3. A block not yet
  // finished has only those that lie whole among its leaves.
  using BlockNodes = std::array<Digest, 7>;

 public:
  static constexpr size_t kBlockLeaves = 8;

  MerkleTree() = default;
  explicit MerkleTree(std::span<const std::string> leaves);
  // The tree over leaves already hashed with leafDigest, taken over.
  static MerkleTree fromLeafDigests(std::vector<Digest> leafDigests);

  // Builds the tree as leaves arrive: each pair of nodes is hashed into its parent as soon as it
  // is complete, so that little work is left when the last leaf is known.
  class Builder {
   public:
    // Keeps of each finished block only its node and where its first leaf was read from (see
    // the tree). Called before the first leaf.
    void keepBlocksOnly() { blocksOnly_ = true; }
    // Makes room for about n leaves at once, so that the levels are not copied as they grow.
    void reserve(size_t n);
    // Adds the next leaf, already hashed with leafDigest; `from` tells where it was read from
    // (kept for the first leaf of each block when only blocks are kept; below 2^63).
    void add(const Digest& leafDigest, uint64_t from = 0);
    // With only blocks kept: keeps also the nodes that the root of a prefix ending inside the
    // block just finished needs (seven), so that its leaves are never needed again. Called right
    // after the leaf that finished a block.
    void keepLastBlock();
    size_t size() const { return (levels_.empty() ? 0 : levels_[0].count) + pending_; }
    // Pairs the last node of every odd level with itself and hands the tree over.
    MerkleTree finish();

   private:
    void push(size_t depth, const Digest& node);
    // Leaves are taken eight at a time, so that their four parents are hashed at once and those
    // parents' two parents as a pair.
    void addEight();
    std::vector<Level> levels_;
    Digest leaves_[kBlockLeaves];
    // With only blocks kept, of the block last finished: the parents of leaves 0 and 1 and of 4
    // and 5, and the node over leaves 0 to 3 (for keepLastBlock).
    Digest lastInner_[3];
    size_t pending_ = 0;
    bool blocksOnly_ = false;
    uint64_t blockFrom_ = 0;
    std::vector<uint64_t> blockFroms_;
    std::deque<BlockNodes> keptBlocks_;
  };

  size_t size() const { return size_; }
  // The root over all leaves; equal to MerkleRoot(leaves).
  std::string root() const { return rootOfPrefix(size()); }
  // The root over the first k leaves, k at most size(); equal to MerkleRoot of those leaves. A
  // prefix that ends inside a block whose leaves are not kept needs them given first.
  std::string rootOfPrefix(size_t k) const;

  // The finished block that the root over the first k leaves needs the leaves of, when the tree
  // holds neither them nor the root of a prefix ending where the block does.
  std::optional<size_t> blockNeeded(size_t k) const;
  // Where the first leaf of finished block b was read from, as given to the builder.
  uint64_t blockFrom(size_t b) const { return blockFroms_.at(b); }
  // Takes the eight leaves of finished block b, given again, once they hash to the node the tree
  // kept over the block; false, and nothing taken, for other leaves.
  bool giveBlock(size_t b, std::span<const Digest, kBlockLeaves> leaves);

 private:
  // The nodes kept of a block whose first n leaves (at most eight) are known: those that lie
  // whole among them.
  static BlockNodes blockNodes(const Digest* leaves, size_t n);
  // The kept node at an even place of a level.
  const Digest& evenNode(size_t depth, size_t place) const;
  // Whether node is the one kept (or reached from those kept) for finished block b.
  bool holdsBlock(size_t b, Digest node) const;
  // The nodes kept of block b, when the builder kept them or they were given; null otherwise.
  const BlockNodes* keptBlock(size_t b) const;

  // Marks, in a block's place in blockFroms_, that the block's nodes were kept: the rest is the
  // place of its nodes in keptBlocks_.
  static constexpr uint64_t kNodesKept = uint64_t{1} << 63;

  // levels_[0] holds the leaf digests, each next level the parents of the one before (of each,
  // the nodes at even places); with only blocks kept, the three lowest levels are empty.
  std::vector<Level> levels_;
  size_t size_ = 0;
  bool blocksOnly_ = false;
  std::vector<uint64_t> blockFroms_;
  // With only blocks kept: the blocks the builder was told to keep the nodes of, in order (a deque
  // grows without copying what it holds) ...
  std::deque<BlockNodes> keptBlocks_;
  // ... and those given again, and the unfinished last one.
  std::unordered_map<size_t, BlockNodes> blocks_;
};

}  // namespace vesk::hash
