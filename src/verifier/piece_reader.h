#pragma once
// Reading an export for verification a piece at a time instead of holding it whole: the file
// passes through a few fixed pieces of memory, so a verification of any size takes the same few
// MiB for the file's bytes and never touches fresh memory after its first pieces.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "util/error.h"
#include "verifier/line_pipeline.h"
#include "verifier/normalize.h"

namespace vesk {

class PieceReader : public LineSource {
 public:
  // The number of pieces and the size of each: a piece holds the longest line allowed twice over.
  // The first piece is smaller when the source's size is known to fit in less; pieces are taken
  // from memory only when first used, so a small file takes one small piece.
  static constexpr size_t kPieces = 4;
  static constexpr size_t kPieceBytes = 2 * (kMaxLineBytes + 1);
  static constexpr size_t kSmallestPiece = 64 * 1024;
  // A piece that holds this much moves on to the next piece at the next read, the line not yet
  // whole carried over, unless that line started the piece: so only the start of a piece is ever
  // touched, and its whole size only for long lines.
  static constexpr size_t kUsualPieceBytes = 1024 * 1024;

  // Reads src, which may be at most `limit` bytes long; never reads more than limit + 1 bytes.
  PieceReader(ByteSource& src, int64_t limit);

  // Reads the first line and admits it, with the errors of normalizeExportReaderLimited; a source
  // whose size is known to exceed the limit is then refused at once, before any line is verified.
  // The lines start at the first all the same.
  Status admit();
  // Reads what is left of the stream once the lines are no longer wanted and tells whether the
  // stream as a whole is admitted: the read error, or the size error, of
  // normalizeExportReaderLimited.
  Status finish();

  Next next(std::string_view& line) override;
  size_t pieces() const override { return kPieces; }
  size_t current() const override { return cur_; }
  uint64_t offsetOf(const char* at) const override { return total_ - len_ + (at - pieceStart()); }
  void usePiece(size_t p) override;

 private:
  // Appends at most n bytes of the stream to the current piece; sets eof_ at its end.
  void readMore(size_t n);
  char* data() { return pieces_[cur_].get(); }
  const char* pieceStart() const { return pieces_[cur_].get(); }
  size_t capacity() const { return cur_ == 0 ? firstBytes_ : kPieceBytes; }

  ByteSource& src_;
  int64_t limit_;
  std::optional<uint64_t> size_;  // the source's size when known in advance
  uint64_t budget_;               // the bytes that may still be read
  uint64_t total_ = 0;            // the bytes read
  bool eof_ = false;
  Status readErr_;
  std::unique_ptr<char[]> pieces_[kPieces];
  size_t firstBytes_;  // the size of the first piece
  size_t cur_ = 0;
  size_t pos_ = 0;      // the start of the next line in the current piece
  size_t len_ = 0;      // the bytes held in the current piece
  size_t scanned_ = 0;  // no newline lies in [pos_, scanned_)
  bool overflow_ = false;
  bool ended_ = false;
};

}  // namespace vesk
