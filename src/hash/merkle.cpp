#include "hash/merkle.h"

#include "util/error.h"

namespace vesk::hash {

Digest leafDigest(std::string_view leafHex) {
  Sha256 h;
  h.update(kLeafPrefix);
  h.update(leafHex);
  return h.final();
}

Digest nodeDigest(const Digest& l, const Digest& r) {
  // "node:" + 64 hex + ":" + 64 hex
  char buf[5 + 64 + 1 + 64];
  std::copy(kNodePrefix.begin(), kNodePrefix.end(), buf);
  hexDigest(l, buf + 5);
  buf[69] = ':';
  hexDigest(r, buf + 70);
  return sha256(std::string_view(buf, sizeof buf));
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
  if (leaves.empty()) return;
  std::vector<Digest> level;
  level.reserve(leaves.size());
  for (const auto& leaf : leaves) level.push_back(leafDigest(leaf));
  levels_.push_back(std::move(level));
  buildLevels();
}

MerkleTree MerkleTree::fromLeafDigests(std::vector<Digest> leafDigests) {
  MerkleTree t;
  if (leafDigests.empty()) return t;
  t.levels_.push_back(std::move(leafDigests));
  t.buildLevels();
  return t;
}

// Each parent level is allocated at its own size, so the levels above the leaves together take
// about as much memory as the leaves.
void MerkleTree::buildLevels() {
  while (levels_.back().size() > 1) {
    const std::vector<Digest>& below = levels_.back();
    const size_t n = below.size();
    std::vector<Digest> parent((n + 1) / 2);
    for (size_t i = 0; i < parent.size(); ++i) {
      const size_t l = 2 * i;
      parent[i] = nodeDigest(below[l], below[l + 1 < n ? l + 1 : l]);
    }
    levels_.push_back(std::move(parent));
  }
}

void MerkleTree::Builder::push(size_t depth, const Digest& node) {
  for (Digest carry = node;; ++depth) {
    if (levels_.size() == depth) levels_.emplace_back();
    std::vector<Digest>& level = levels_[depth];
    level.push_back(carry);
    const size_t n = level.size();
    if (n % 2 != 0) return;
    carry = nodeDigest(level[n - 2], level[n - 1]);
  }
}

void MerkleTree::Builder::reserve(size_t n) {
  for (size_t depth = 0; n > 1; ++depth, n = (n + 1) / 2) {
    if (levels_.size() == depth) levels_.emplace_back();
    levels_[depth].reserve(n);
  }
}

void MerkleTree::Builder::add(const Digest& leafDigest) {
  push(0, leafDigest);
}

MerkleTree MerkleTree::Builder::finish() {
  for (size_t depth = 0; depth < levels_.size(); ++depth) {
    const std::vector<Digest>& level = levels_[depth];
    if (level.size() > 1 && level.size() % 2 != 0)
      push(depth + 1, nodeDigest(level.back(), level.back()));
  }
  MerkleTree t;
  t.levels_ = std::move(levels_);
  levels_.clear();
  return t;
}

// The prefix tree's level holds m nodes. All but its last equal the full tree's nodes at the
// same places: each has two children that are whole pairs inside the prefix, the same children
// as in the full tree. Only the last node of each level is computed afresh, from the full tree's
// node before it (or itself, for an odd count) and the prefix's own last node below.
std::string MerkleTree::rootOfPrefix(size_t k) const {
  VESK_CHECK(k <= size());  // callers ask only for prefixes of the tree they hold
  if (k == 0) return SHA256Hex(kEmptyTree);
  size_t m = k;
  Digest last = levels_[0][m - 1];
  for (size_t depth = 0; m > 1; ++depth) {
    if (m % 2 == 0) {
      last = nodeDigest(levels_[depth][m - 2], last);
    } else {
      last = nodeDigest(last, last);
    }
    m = (m + 1) / 2;
  }
  return hexDigest(last);
}

}  // namespace vesk::hash
