#pragma once
// Reading an export's entries a second time, for a Merkle tree that kept only a node over each
// block of eight entries: the leaves of the blocks that anchors' prefixes end inside.

#include <cstdint>
#include <span>
#include <vector>

#include "hash/merkle.h"
#include "model/export.h"
#include "util/error.h"
#include "verifier/kept_anchors.h"
#include "verifier/normalize.h"

namespace vesk {

// The error of an export whose lines, read again, are not those verified the first time.
Error exportChanged();

// The Merkle leaves of the entry lines from `from` on (blank, header and anchor lines passed
// over), read from src as the export's reader splits and decodes them. Fails with src's read
// error, or with exportChanged when the stream ends first or a line does not decode.
Status readEntryLeaves(ByteSource& src, uint64_t from, std::span<hash::Digest> leaves);

// Gives tree the leaves of every block that the root over an anchor's prefix needs, each block
// read once from src, in file order. Fails as readEntryLeaves does, and with exportChanged when a
// block's leaves are not those the tree was built from.
Status giveAnchorBlocks(hash::MerkleTree& tree, const KeptAnchors& anchors, ByteSource& src);

}  // namespace vesk
