#pragma once
// The entry lines of an export that cannot be read again (a pipe), held in memory block by block
// for a Merkle tree that keeps only a node over each block of eight entries. Of each finished
// block either its lines are held, to be decoded and hashed again when an anchor's prefix ends
// inside it, or the tree keeps the seven nodes such a prefix needs, whichever takes less room:
// short lines, such as {"type":"entry"}, take less than the nodes' 224 bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hash/merkle.h"
#include "verifier/normalize.h"

namespace vesk {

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

}  // namespace vesk
