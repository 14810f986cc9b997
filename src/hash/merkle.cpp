#include "hash/merkle.h"

#include <algorithm>

#include "hash/sha256_lanes.h"
#include "util/error.h"
#include "util/memory.h"

namespace vesk::hash {

Digest leafDigest(std::string_view leafHex) {
  Sha256 h;
  h.update(kLeafPrefix);
  h.update(leafHex);
  return h.final();
}

namespace {

// "node:" + 64 hex + ":" + 64 hex
constexpr size_t kNodeText = 5 + 64 + 1 + 64;

void nodeText(const Digest& l, const Digest& r, char* buf) {
  std::copy(kNodePrefix.begin(), kNodePrefix.end(), buf);
  hexDigest(l, buf + 5);
  buf[69] = ':';
  hexDigest(r, buf + 70);
}

}  // namespace

Digest nodeDigest(const Digest& l, const Digest& r) {
  char buf[kNodeText];
  nodeText(l, r, buf);
  return sha256(std::string_view(buf, sizeof buf));
}

std::array<Digest, 2> nodeDigests(const Digest& a, const Digest& b, const Digest& c,
                                  const Digest& d) {
  char first[kNodeText], second[kNodeText];
  nodeText(a, b, first);
  nodeText(c, d, second);
  return sha256Pair(std::string_view(first, kNodeText), std::string_view(second, kNodeText));
}

std::array<Digest, 4> nodeDigests(std::span<const Digest, 8> n) {
  char text[4][kNodeText];
  for (int k = 0; k < 4; ++k) nodeText(n[2 * k], n[2 * k + 1], text[k]);
  const std::string_view views[4] = {
      {text[0], kNodeText}, {text[1], kNodeText}, {text[2], kNodeText}, {text[3], kNodeText}};
  return sha256Four(std::span(&views[0], 1), std::span(&views[1], 1), std::span(&views[2], 1),
                    std::span(&views[3], 1));
}

// A node at an even place is kept; one at an odd place completes a pair with the kept node before
// it and goes up as their parent, without being kept.
void MerkleTree::Builder::push(size_t depth, const Digest& node) {
  for (Digest carry = node;; ++depth) {
    if (levels_.size() == depth) levels_.emplace_back();
    Level& level = levels_[depth];
    if (level.count++ % 2 == 0) {
      level.even.push_back(carry);
      return;
    }
    carry = nodeDigest(level.even.back(), carry);
  }
}

void MerkleTree::Builder::reserve(size_t n) {
  // With only blocks kept, the three lowest levels stay empty.
  const size_t lowest = blocksOnly_ ? 3 : 0;
  for (size_t depth = 0; n > 1; ++depth, n = (n + 1) / 2) {
    if (levels_.size() == depth) levels_.emplace_back();
    if (depth < lowest) continue;
    std::vector<Digest>& even = levels_[depth].even;
    even.reserve((n + 1) / 2);
    // The lowest levels of a large tree fill megabytes a node at a time.
    adviseHugePages(reinterpret_cast<char*>(even.data()), even.capacity() * sizeof(Digest));
  }
}

void MerkleTree::Builder::keepLastBlock() {
  // The leaves of the block just finished are still in place, and addEight kept the nodes it
  // hashed above them.
  VESK_CHECK(blocksOnly_ && pending_ == 0 && size() > 0);
  keptIds_.push_back(size() / kBlockLeaves - 1);
  keptBlocks_.push_back(BlockNodes{leaves_[0], leaves_[2], leaves_[4], leaves_[6], lastInner_[0],
                                   lastInner_[1], lastInner_[2]});
}

void MerkleTree::Builder::addEight() {
  // Only blocks of eight leaves have reached the three lowest levels so far, so these eight form
  // four complete pairs, their parents two, and those one: each level keeps its nodes at even
  // places, and the top node goes up as push takes it.
  while (levels_.size() < 3) levels_.emplace_back();
  const auto parents = nodeDigests(std::span<const Digest, 8>(leaves_));
  const auto grandparents = nodeDigests(parents[0], parents[1], parents[2], parents[3]);
  if (blocksOnly_) {
    lastInner_[0] = parents[0];
    lastInner_[1] = parents[2];
    lastInner_[2] = grandparents[0];
  } else {
    for (size_t k = 0; k < kBlockLeaves; k += 2) levels_[0].even.push_back(leaves_[k]);
    levels_[1].even.push_back(parents[0]);
    levels_[1].even.push_back(parents[2]);
    levels_[2].even.push_back(grandparents[0]);
  }
  levels_[0].count += 8;
  levels_[1].count += 4;
  levels_[2].count += 2;
  pending_ = 0;
  push(3, nodeDigest(grandparents[0], grandparents[1]));
}

MerkleTree MerkleTree::Builder::finish() {
  MerkleTree t;
  t.size_ = size();
  t.blocksOnly_ = blocksOnly_;
  if (blocksOnly_ && pending_ > 0) {
    t.blocks_[levels_.empty() ? 0 : levels_[0].count / kBlockLeaves] =
        blockNodes(leaves_, pending_);
    pending_ = 0;
  }
  for (size_t k = 0; k < pending_; ++k) push(0, leaves_[k]);
  pending_ = 0;
  for (size_t depth = blocksOnly_ ? 3 : 0; depth < levels_.size(); ++depth) {
    const Level& level = levels_[depth];
    if (level.count > 1 && level.count % 2 != 0) {
      push(depth + 1, nodeDigest(level.even.back(), level.even.back()));
    }
  }
  t.levels_ = std::move(levels_);
  t.finishedBlocks_ = t.size_ / kBlockLeaves;
  t.keptIds_ = std::move(keptIds_);
  t.keptBlocks_ = std::move(keptBlocks_);
  levels_.clear();
  keptIds_.clear();
  keptBlocks_.clear();
  return t;
}

MerkleTree::BlockNodes MerkleTree::blockNodes(const Digest* l, size_t n) {
  BlockNodes nodes{};
  for (size_t k = 0; k < n; k += 2) nodes[k / 2] = l[k];
  if (n >= 2) nodes[4] = nodeDigest(l[0], l[1]);
  if (n >= 6) nodes[5] = nodeDigest(l[4], l[5]);
  if (n >= 4) nodes[6] = nodeDigest(nodes[4], nodeDigest(l[2], l[3]));
  return nodes;
}

const Digest& MerkleTree::evenNode(size_t depth, size_t place) const {
  if (!blocksOnly_ || depth >= 3) return levels_[depth].even[place / 2];
  // Below the blocks' own level, a node lies in block (place << depth) / 8, whose nodes at even
  // places on the three lowest levels start at 0, 4 and 6 of its kept nodes.
  const size_t block = (place << depth) / kBlockLeaves;
  const BlockNodes* nodes = keptBlock(block);
  VESK_CHECK(nodes);  // rootOfPrefix takes a block's leaves before it reads inside the block
  constexpr size_t kLevelStart[3] = {0, 4, 6};
  const size_t inBlock = place - (block * kBlockLeaves >> depth);
  return (*nodes)[kLevelStart[depth] + inBlock / 2];
}

const MerkleTree::BlockNodes* MerkleTree::keptBlock(size_t b) const {
  const auto kept = std::lower_bound(keptIds_.begin(), keptIds_.end(), b);
  if (kept != keptIds_.end() && *kept == b) return &keptBlocks_[kept - keptIds_.begin()];
  const auto it = blocks_.find(b);
  return it == blocks_.end() ? nullptr : &it->second;
}

// The prefix tree's level holds m nodes. All but its last equal the full tree's nodes at the
// same places: each has two children that are whole pairs inside the prefix, the same children
// as in the full tree. While the prefix's last node is itself whole and completes a pair, its
// parent is whole too; from the first level where it does not (an odd count, so its place is
// even and it is kept), only the last node of each level is computed afresh, from the full tree's
// node before it (at an even place) or from itself, for an odd count. Below the blocks' level,
// every node read lies in the block the prefix ends in.
std::string MerkleTree::root() const {
  // The whole tree ends at a block's end or inside the unfinished block, whose leaves are held.
  return rootFromHeld(size());
}

Expected<std::string> MerkleTree::rootOfPrefix(size_t k, BlockLeafSource* source) const {
  VESK_CHECK(k <= size());  // callers ask only for prefixes of the tree they hold
  if (auto b = blockNeeded(k)) {
    // A tree that kept only blocks is asked for one only by a caller that can give them.
    VESK_CHECK(source);
    Digest leaves[kBlockLeaves];
    VESK_RETURN_IF_ERROR(source->blockLeaves(*b, leaves));
    if (!giveBlock(*b, leaves)) return ErrBlockChanged;
  }
  return rootFromHeld(k);
}

std::string MerkleTree::rootFromHeld(size_t k) const {
  if (k == 0) return SHA256Hex(kEmptyTree);
  size_t m = k;
  size_t depth = 0;
  while (m > 1 && m % 2 == 0) {
    m /= 2;
    ++depth;
  }
  Digest last = evenNode(depth, m - 1);
  for (; m > 1; ++depth) {
    if (m % 2 == 0) {
      last = nodeDigest(evenNode(depth, m - 2), last);
    } else {
      last = nodeDigest(last, last);
    }
    m = (m + 1) / 2;
  }
  return hexDigest(last);
}

std::optional<size_t> MerkleTree::blockNeeded(size_t k) const {
  if (!blocksOnly_ || k % kBlockLeaves == 0 || k > size()) return std::nullopt;
  const size_t block = k / kBlockLeaves;
  if (keptBlock(block)) return std::nullopt;
  return block;
}

// A finished block's node is kept when its place is even; at an odd place it is the right half of
// a pair whose left half is kept, and so on up to the first whole node at an even place, kept
// since the block is finished and everything before it too.
bool MerkleTree::holdsBlock(size_t b, Digest node) const {
  size_t depth = 3, place = b;
  auto kept = [&](size_t at) -> const Digest* {
    if (depth >= levels_.size() || at / 2 >= levels_[depth].even.size()) return nullptr;
    return &levels_[depth].even[at / 2];
  };
  for (; place % 2 == 1; place /= 2, ++depth) {
    const Digest* left = kept(place - 1);
    if (!left) return false;
    node = nodeDigest(*left, node);
  }
  const Digest* held = kept(place);
  return held && *held == node;
}

bool MerkleTree::giveBlock(size_t b, std::span<const Digest, kBlockLeaves> leaves) const {
  VESK_CHECK(blocksOnly_ && b < finishedBlocks_);
  const BlockNodes nodes = blockNodes(leaves.data(), kBlockLeaves);
  // The block's node: over the node of leaves 0 to 3 and that of leaves 4 to 7.
  const Digest top = nodeDigest(nodes[6], nodeDigest(nodes[5], nodeDigest(leaves[6], leaves[7])));
  if (!holdsBlock(b, top)) return false;
  blocks_[b] = nodes;
  return true;
}

InclusionProof inclusionProof(std::vector<Digest> level, size_t index) {
  InclusionProof out;
  while (level.size() > 1) {
    const size_t pair = index ^ 1;
    if (pair < level.size()) out.path.push_back(level[pair]);
    const size_t parents = (level.size() + 1) / 2;
    for (size_t k = 0; k < parents; ++k) {
      const Digest& l = level[2 * k];
      level[k] = nodeDigest(l, 2 * k + 1 < level.size() ? level[2 * k + 1] : l);
    }
    level.resize(parents);
    index /= 2;
  }
  if (!level.empty()) out.root = level[0];
  return out;
}

}  // namespace vesk::hash
