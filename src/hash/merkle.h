#pragma once
// The Merkle root over leaf texts. Leaves and nodes are hashed as digest texts with ASCII
// prefixes: a leaf as "leaf:" and its text, a node as "node:", the left text, ":" and the right
// text. A level of odd length pairs its last node with itself; the empty tree's root is the
// digest text of "vesk/empty".

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hash/digest.h"
#include "util/error.h"

namespace vesk::hash {

inline constexpr std::string_view kEmptyTree = "vesk/empty";
inline constexpr std::string_view kLeafPrefix = "leaf:";
inline constexpr std::string_view kNodePrefix = "node:";

// The same on digests, hashing their texts.
Digest leafDigest(std::string_view leafHex);
Digest nodeDigest(const Digest& l, const Digest& r);
// nodeDigest(a, b) and nodeDigest(c, d), hashed at once.
std::array<Digest, 2> nodeDigests(const Digest& a, const Digest& b, const Digest& c,
                                  const Digest& d);
// The parents of the four pairs (n[0], n[1]) to (n[6], n[7]), hashed at once.
std::array<Digest, 4> nodeDigests(std::span<const Digest, 8> n);
// What shows one leaf to be under the root of a tree: the root, and the path from the leaf up, at
// each level the node paired with the one on the path, except at a level where that one is the
// last of an odd count and is paired with itself, where the path has no node.
struct InclusionProof {
  Digest root{};
  std::vector<Digest> path;
};

// The proof for the leaf at index (below leaves.size()) among leaves, each already hashed with
// leafDigest; built level by level, in time and room linear in the number of leaves.
InclusionProof inclusionProof(std::vector<Digest> leaves, size_t index);

// The leaves of a block of eight, given again to a tree that kept only the node over them.
class BlockLeafSource {
 public:
  virtual ~BlockLeafSource() = default;
  // Fills leaves with the eight leaf digests of finished block b (leaves 8b to 8b + 7), or says
  // why they cannot be had.
  virtual Status blockLeaves(size_t b, std::span<Digest, 8> leaves) = 0;
};

// The leaves a source gave for a block do not hash to the node the tree kept over it.
inline const Sentinel ErrBlockChanged{
    "hash: a block's leaves differ from those the tree was built from"};

// A tree over all leaves that also gives the root over any prefix of them (the tree that a head
// with a smaller tree size signed), in time logarithmic in the number of leaves.
//
// Leaves come in blocks of eight. A tree may keep, of a finished block, only the node over its
// eight leaves (on the fourth level, inside the levels above): a prefix that ends inside such a
// block then needs the block's leaves, which the tree asks a BlockLeafSource for and checks
// against the node it kept. Only the last, unfinished block keeps its leaves, and the blocks the
// builder was told to keep the nodes of.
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
  // Blocks' nodes in pieces of a fixed number, so that none is ever copied to grow and a piece
  // is taken from memory a few hundred kilobytes at a time rather than a block or two at a time.
  class NodePieces {
   public:
    void push_back(const BlockNodes& nodes) {
      if (size_ % kPiece == 0) pieces_.push_back(std::make_unique<BlockNodes[]>(kPiece));
      pieces_.back()[size_++ % kPiece] = nodes;
    }
    const BlockNodes& operator[](size_t i) const { return pieces_[i / kPiece][i % kPiece]; }
    void clear() {
      pieces_.clear();
      size_ = 0;
    }

   private:
    static constexpr size_t kPiece = 1024;
    std::vector<std::unique_ptr<BlockNodes[]>> pieces_;
    size_t size_ = 0;
  };

 public:
  static constexpr size_t kBlockLeaves = 8;

  MerkleTree() = default;

  // Builds the tree as leaves arrive: each pair of nodes is hashed into its parent as soon as it
  // is complete, so that little work is left when the last leaf is known.
  class Builder {
   public:
    // Keeps of each finished block only its node (see the tree). Called before the first leaf.
    void keepBlocksOnly() { blocksOnly_ = true; }
    // Makes room for about n leaves at once, so that the levels are not copied as they grow.
    void reserve(size_t n);
    // Adds the next leaf, already hashed with leafDigest.
    void add(const Digest& leafDigest) {
      leaves_[pending_++] = leafDigest;
      if (pending_ == kBlockLeaves) addEight();
    }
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
    std::vector<size_t> keptIds_;
    NodePieces keptBlocks_;
  };

  size_t size() const { return size_; }
  // The root over all leaves; equal to MerkleRoot(leaves). Needs no block's leaves again.
  std::string root() const;
  // The root over the first k leaves, k at most size(); equal to MerkleRoot of those leaves. A
  // prefix that ends inside a block the tree kept only the node of takes the block's leaves from
  // source, once (later prefixes inside it need them no more). Fails with the source's error, or
  // with ErrBlockChanged when the leaves it gives do not hash to the node kept.
  Expected<std::string> rootOfPrefix(size_t k, BlockLeafSource* source = nullptr) const;

 private:
  // The finished block that the root over the first k leaves needs the leaves of, when the tree
  // holds neither them nor the root of a prefix ending where the block does.
  std::optional<size_t> blockNeeded(size_t k) const;
  // Takes the eight leaves of finished block b once they hash to the node the tree kept over the
  // block; false, and nothing taken, for other leaves.
  bool giveBlock(size_t b, std::span<const Digest, kBlockLeaves> leaves) const;
  // The root over the first k leaves, from the nodes held.
  std::string rootFromHeld(size_t k) const;

  // The nodes kept of a block whose first n leaves (at most eight) are known: those that lie
  // whole among them.
  static BlockNodes blockNodes(const Digest* leaves, size_t n);
  // The kept node at an even place of a level.
  const Digest& evenNode(size_t depth, size_t place) const;
  // Whether node is the one kept (or reached from those kept) for finished block b.
  bool holdsBlock(size_t b, Digest node) const;
  // The nodes kept of block b, when the builder kept them or they were given; null otherwise.
  const BlockNodes* keptBlock(size_t b) const;

  // levels_[0] holds the leaf digests, each next level the parents of the one before (of each,
  // the nodes at even places); with only blocks kept, the three lowest levels are empty.
  std::vector<Level> levels_;
  size_t size_ = 0;
  bool blocksOnly_ = false;
  size_t finishedBlocks_ = 0;
  // With only blocks kept: the blocks the builder was told to keep the nodes of, their numbers
  // rising, and their nodes ...
  std::vector<size_t> keptIds_;
  NodePieces keptBlocks_;
  // ... and those given again (taken while a prefix's root is computed), and the unfinished last
  // one.
  mutable std::unordered_map<size_t, BlockNodes> blocks_;
};

}  // namespace vesk::hash
