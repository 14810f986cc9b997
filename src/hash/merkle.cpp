#include "hash/merkle.h"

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
  const size_t parents = (n + 1) / 2;
  // Parent i reads children 2i and 2i+1, neither of which an earlier parent has overwritten.
  for (size_t i = 0; i < parents; ++i) {
    const size_t l = 2 * i;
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
  return hexDigest(level[0]);
}

MerkleTree::MerkleTree(std::span<const std::string> leaves) {
  Builder b;
  b.reserve(leaves.size());
  for (const auto& leaf : leaves) b.add(leafDigest(leaf));
  *this = b.finish();
}

MerkleTree MerkleTree::fromLeafDigests(std::vector<Digest> leafDigests) {
  Builder b;
  b.reserve(leafDigests.size());
  for (const Digest& d : leafDigests) b.add(d);
  return b.finish();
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
  for (size_t depth = 0; n > 1; ++depth, n = (n + 1) / 2) {
    if (levels_.size() == depth) levels_.emplace_back();
    std::vector<Digest>& even = levels_[depth].even;
    even.reserve((n + 1) / 2);
    // The lowest levels of a large tree fill megabytes a node at a time.
    adviseHugePages(reinterpret_cast<char*>(even.data()), even.capacity() * sizeof(Digest));
  }
}

void MerkleTree::Builder::add(const Digest& leafDigest) {
  leaves_[pending_++] = leafDigest;
  if (pending_ == 8) addEight();
}

void MerkleTree::Builder::addEight() {
  // Only blocks of eight leaves have reached the three lowest levels so far, so these eight form
  // four complete pairs, their parents two, and those one: each level keeps its nodes at even
  // places, and the top node goes up as push takes it.
  while (levels_.size() < 3) levels_.emplace_back();
  Level& leaves = levels_[0];
  for (int k = 0; k < 8; k += 2) leaves.even.push_back(leaves_[k]);
  leaves.count += 8;
  const auto parents = nodeDigests(std::span<const Digest, 8>(leaves_));
  Level& firstParents = levels_[1];
  firstParents.even.push_back(parents[0]);
  firstParents.even.push_back(parents[2]);
  firstParents.count += 4;
  const auto grandparents = nodeDigests(parents[0], parents[1], parents[2], parents[3]);
  levels_[2].even.push_back(grandparents[0]);
  levels_[2].count += 2;
  pending_ = 0;
  push(3, nodeDigest(grandparents[0], grandparents[1]));
}

MerkleTree MerkleTree::Builder::finish() {
  for (size_t k = 0; k < pending_; ++k) push(0, leaves_[k]);
  pending_ = 0;
  for (size_t depth = 0; depth < levels_.size(); ++depth) {
    const Level& level = levels_[depth];
    if (level.count > 1 && level.count % 2 != 0) {
      push(depth + 1, nodeDigest(level.even.back(), level.even.back()));
    }
  }
  MerkleTree t;
  t.levels_ = std::move(levels_);
  levels_.clear();
  return t;
}

// The prefix tree's level holds m nodes. All but its last equal the full tree's nodes at the
// same places: each has two children that are whole pairs inside the prefix, the same children
// as in the full tree. While the prefix's last node is itself whole and completes a pair, its
// parent is whole too; from the first level where it does not (an odd count, so its place is
// even and it is kept), only the last node of each level is computed afresh, from the full tree's
// node before it (at an even place) or from itself, for an odd count.
std::string MerkleTree::rootOfPrefix(size_t k) const {
  VESK_CHECK(k <= size());  // callers ask only for prefixes of the tree they hold
  if (k == 0) return SHA256Hex(kEmptyTree);
  size_t m = k;
  size_t depth = 0;
  while (m > 1 && m % 2 == 0) {
    m /= 2;
    ++depth;
  }
  Digest last = levels_[depth].even[(m - 1) / 2];
  for (; m > 1; ++depth) {
    if (m % 2 == 0) {
      last = nodeDigest(levels_[depth].even[(m - 2) / 2], last);
    } else {
      last = nodeDigest(last, last);
    }
    m = (m + 1) / 2;
  }
  return hexDigest(last);
}

}  // namespace vesk::hash
