#include "verifier/piece_reader.h"

#include <algorithm>
#include <cstring>

#include "util/memory.h"
#include "verifier/normalize.h"

namespace vesk {

namespace {

// The first line is read in pieces of this size, so that a file with a bad first line is refused
// after reading little more than that line.
constexpr size_t kFirstLineRead = 64 * 1024;
// Later reads take this much at a time. The thread that reads also takes the next lines from the
// piece, which the other thread waits for once it has judged and decoded all it could: a read
// takes a small part of the time it takes to decode a batch, so that the other thread seldom
// waits on it (reads of 1 MiB, four times as long as a batch, kept it waiting for a tenth of
// the run), at the cost of more system calls.
constexpr size_t kBulkRead = 64 * 1024;

}  // namespace

PieceReader::PieceReader(ByteSource& src, int64_t limit)
    : src_(src), limit_(limit), size_(src.sizeHint()), budget_(static_cast<uint64_t>(limit) + 1) {
  firstBytes_ =
      size_ ? static_cast<size_t>(std::clamp<uint64_t>(*size_ + 1, kSmallestPiece, kPieceBytes))
            : kPieceBytes;
  // Left uninitialised: every byte is read into before it is looked at.
  pieces_[0].reset(new char[firstBytes_]);
  adviseHugePages(pieces_[0].get(), firstBytes_);
}

void PieceReader::readMore(size_t n) {
  if (budget_ == 0) {
    eof_ = true;  // nothing more may be read: the size check at the end tells the rest
    return;
  }
  n = static_cast<size_t>(std::min<uint64_t>({n, capacity() - len_, budget_}));
  auto got = src_.read(data() + len_, n);
  if (!got) {
    readErr_ = got.error();
    eof_ = true;
    return;
  }
  if (*got == 0) eof_ = true;
  len_ += *got;
  budget_ -= *got;
  total_ += *got;
}

Status PieceReader::admit() {
  // The whole first line (its newline, or the end of the stream), or more than a line may hold.
  for (size_t scanned = 0;;) {
    if (std::memchr(data() + scanned, '\n', len_ - scanned) != nullptr) break;
    scanned = len_;
    if (len_ > kMaxLineBytes) return firstLineTooLong(std::string_view(data(), len_));
    if (eof_) break;
    // A source longer than it said at first goes on in a piece of the full size.
    if (len_ == capacity()) usePiece(1);
    readMore(kFirstLineRead);
    if (readErr_) return readErr_->withContext("read export");
  }
  if (auto err = admitFirstLine(std::string_view(data(), len_))) return err;
  if (size_ && *size_ > static_cast<uint64_t>(limit_)) return exportSizeError(limit_);
  return std::nullopt;
}

LineSource::Next PieceReader::next(std::string_view& line) {
  for (;;) {
    if (ended_) return overflow_ ? Next::TooLong : Next::End;
    const char* base = data();
    const size_t from = std::max(pos_, scanned_);
    const auto* nl = static_cast<const char*>(std::memchr(base + from, '\n', len_ - from));
    size_t end = nl ? static_cast<size_t>(nl - base) : len_;
    // A line longer than allowed fails, with or without its newline yet.
    if (end - pos_ > kMaxLineBytes) {
      overflow_ = ended_ = true;
      return Next::TooLong;
    }
    if (nl || (eof_ && pos_ < len_)) {
      line = std::string_view(base + pos_, end - pos_);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos_ = scanned_ = nl ? end + 1 : end;
      return Next::Line;
    }
    scanned_ = len_;
    if (eof_) {
      ended_ = true;
      return Next::End;
    }
    if (len_ == capacity() || (len_ >= kUsualPieceBytes && pos_ > 0)) return Next::NeedPiece;
    readMore(kBulkRead);
  }
}

void PieceReader::usePiece(size_t p) {
  // The start of the line not yet whole goes first in the new piece.
  const size_t carry = len_ - pos_;
  if (p == 0 && firstBytes_ < kPieceBytes) {
    // The small first piece, free again, comes back at the full size.
    pieces_[0].reset();
    firstBytes_ = kPieceBytes;
  }
  if (!pieces_[p]) {
    pieces_[p].reset(new char[kPieceBytes]);
    adviseHugePages(pieces_[p].get(), kPieceBytes);
  }
  std::memcpy(pieces_[p].get(), data() + pos_, carry);
  cur_ = p;
  pos_ = 0;
  len_ = carry;
  scanned_ = carry;
}

Status PieceReader::finish() {
  // When the lines were not all wanted, the rest of the stream still counts for its admission;
  // every piece is free by now.
  while (!eof_) {
    len_ = 0;
    readMore(kBulkRead);
  }
  if (readErr_) return readErr_->withContext("read export");
  if (total_ > static_cast<uint64_t>(limit_)) return exportSizeError(limit_);
  return std::nullopt;
}

}  // namespace vesk
