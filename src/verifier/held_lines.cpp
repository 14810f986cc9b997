/*
 * Gathers a block's lines in a small buffer, then moves them into fixed-size pieces that can be
 * read back by offset. Lines become readable only after finishBlock().
 */
#include "verifier/held_lines.h"

#include <algorithm>

namespace vesk {

namespace {

constexpr size_t kPieceBytes = size_t{1} << 20;

}  // namespace

uint64_t HeldLines::add(std::string_view line) {
  const uint64_t at = size_ + pending_.size();
  if (over_) return at;
  // Eight lines of 27 bytes, each with its newline, fill exactly 224 bytes and are held; at 28
  // bytes the eighth goes over.
  if (pending_.size() + line.size() + 1 > kBlockRoom) {
    over_ = true;
    pending_.clear();
    return at;
  }
  pending_.append(line);
  pending_.push_back('\n');
  return at;
}

bool HeldLines::finishBlock() {
  const bool held = !over_;
  for (std::string_view rest = pending_; !rest.empty();) {
    // A new piece starts only when the last is full, which lets readAt() find a piece by division.
    if (pieces_.empty() || pieces_.back().size() == kPieceBytes) {
      pieces_.emplace_back().reserve(kPieceBytes);
    }
    std::string& piece = pieces_.back();
    const size_t n = std::min(rest.size(), kPieceBytes - piece.size());
    piece.append(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  size_ += pending_.size();
  pending_.clear();
  over_ = false;
  return held;
}

Expected<size_t> HeldLines::read(char* buf, size_t n) {
  auto got = readAt(read_, buf, n);
  if (got) read_ += *got;
  return got;
}

Expected<size_t> HeldLines::readAt(uint64_t offset, char* buf, size_t n) {
  if (offset >= size_) return size_t{0};
  const std::string& piece = pieces_[offset / kPieceBytes];
  const size_t at = offset % kPieceBytes;
  // Stops at the piece's end, so a read may return fewer bytes than asked before the data ends.
  const size_t got = std::min(n, piece.size() - at);
  std::copy_n(piece.data() + at, got, buf);
  return got;
}

}  // namespace vesk
