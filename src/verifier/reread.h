#pragma once
// Reading an export's entries a second time, for a Merkle tree that kept only a node over each
// block of eight entries: the leaves of a block that an anchor's prefix ends inside, read again
// from the export when it can be read again, else from the entry lines held for that.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hash/merkle.h"
#include "util/error.h"
#include "verifier/loader.h"
#include "verifier/normalize.h"

namespace vesk {

// The error of an export whose lines, read again, are not those verified the first time.
Error exportChanged();

// Reads an export's lines from byte `from` of src (read at offsets) to its end, and hands each
// line that is not blank, decoded as the export's reader decodes it, to visit until visit returns
// false. Fails with src's read error, or with exportChanged when a line does not decode.
Status forEachExportLine(ByteSource& src, uint64_t from,
                         const std::function<bool(decodedLine&)>& visit);

// The Merkle leaves of the entry lines from `from` on (blank, header and anchor lines passed
// over), read from src as the export's reader splits and decodes them. Fails with src's read
// error, or with exportChanged when the stream ends first or a line does not decode.
Status readEntryLeaves(ByteSource& src, uint64_t from, std::span<hash::Digest> leaves);

// The entry lines of an export that cannot be read again (a pipe), held in memory block by block.
// Of each finished block either its lines are held, to be decoded and hashed again when an
// anchor's prefix ends inside it, or the tree keeps the seven nodes such a prefix needs, whichever
// takes less room: short lines, such as {"type":"entry"}, take less than the nodes' 224 bytes.
// Read back as a byte source: the lines held, one after the other, each ended by a newline.
class HeldLines : public ByteSource {
 public:
  // The most bytes a block's lines (each with its newline) are held in: the room of the nodes a
  // prefix ending inside the block needs.
  static constexpr size_t kBlockRoom = 7 * sizeof(hash::Digest);

  // Takes the next entry line (without surrounding white space) of the unfinished block; returns
  // where it would stand among the lines held.
  uint64_t add(std::string_view line);
  // Ends the block whose eight lines were added last: true when its lines are held, false when
  // they take more room than its nodes, which the tree is then to keep instead.
  bool finishBlock();

  Expected<size_t> read(char* buf, size_t n) override;
  std::optional<uint64_t> sizeHint() const override { return size_; }
  bool canReadAt() const override { return true; }
  Expected<size_t> readAt(uint64_t offset, char* buf, size_t n) override;

 private:
  // The lines of the unfinished block, while they fit in kBlockRoom.
  std::string pending_;
  bool over_ = false;  // the unfinished block's lines took more than kBlockRoom
  // The lines held, in pieces of a fixed size filled one after the other, so that nothing held
  // is ever copied to grow.
  std::vector<std::string> pieces_;
  uint64_t size_ = 0;
  uint64_t read_ = 0;  // where read() stands
};

// The blocks' leaves as the tree asks for them: where each block's first entry line starts, in
// the export or among the lines held, and the reading of its eight lines from there. Fails as
// readEntryLeaves does.
class BlockReader : public hash::BlockLeafSource {
 public:
  // again: the export, when it can be read again; null to hold the entry lines instead.
  explicit BlockReader(ByteSource* again);

  // Notes the entry line just given to the tree, its `count`-th leaf, which starts at `from` in
  // the export and reads `line` (without surrounding white space). True when the entry finished
  // a block whose lines take more room than the nodes a prefix inside it needs: the tree is then
  // to keep those nodes.
  bool entryAdded(size_t count, uint64_t from, std::string_view line) {
    if (held_) return holdLine(count, line);
    if (count % hash::MerkleTree::kBlockLeaves == 1) blockFrom_.push_back(from);
    return false;
  }

  Status blockLeaves(size_t b, std::span<hash::Digest, 8> leaves) override;

 private:
  // entryAdded for lines held.
  bool holdLine(size_t count, std::string_view line);

  ByteSource* src_;
  std::unique_ptr<HeldLines> held_;
  std::vector<uint64_t> blockFrom_;  // where each block's first entry line starts
};

}  // namespace vesk
