/*
 * Recovers the leaf hashes of a block of eight entries after the first pass has dropped them.
 * BlockReader notes where each block starts as entries arrive in order; blockLeaves later hands
 * that offset to readEntryLeaves, which decodes and hashes the lines again. HeldLines is itself a
 * byte source, so an export that can be read again and a pipe share this path.
 */
#include "verifier/reread.h"

#include <algorithm>
#include <cstring>

#include "verifier/chain.h"
#include "verifier/loader.h"

namespace vesk {

namespace {

constexpr size_t kFirstRead = 64 * 1024;
// The lines held are kept in pieces of this size.
constexpr size_t kPieceBytes = size_t{1} << 20;
// The longest line (a carriage return counted) and its newline.
constexpr size_t kLongestRead = kMaxLineBytes + 1;

}  // namespace

Error exportChanged() {
  return Error("read export: the export changed while it was verified");
}

Status forEachExportLine(ByteSource& src, uint64_t from,
                         const std::function<bool(decodedLine&)>& visit) {
  std::string buf(kFirstRead, '\0');
  size_t begin = 0, end = 0;  // the bytes read and not yet split into lines
  uint64_t next = from;       // where the next read starts
  bool eof = false;
  decodedLine d;
  for (;;) {
    const char* nl = static_cast<const char*>(std::memchr(buf.data() + begin, '\n', end - begin));
    if (!nl && !eof) {
      if (end - begin > kMaxLineBytes) return exportChanged();
      // The line not yet whole goes to the front, in a buffer large enough to hold it whole.
      buf.erase(0, begin);
      end -= begin;
      begin = 0;
      if (end == buf.size()) buf.resize(std::min(buf.size() * 2, kLongestRead));
      auto got = src.readAt(next, buf.data() + end, buf.size() - end);
      if (!got) return got.error().withContext("read export");
      eof = *got == 0;
      next += *got;
      end += *got;
      continue;
    }
    // A last line without a newline is still split off below; only then does begin reach end and
    // the loop stop here.
    if (!nl && begin == end) return std::nullopt;  // the stream ended
    const size_t lineEnd = nl ? static_cast<size_t>(nl - buf.data()) : end;
    std::string_view line(buf.data() + begin, lineEnd - begin);
    begin = nl ? lineEnd + 1 : end;
    // Measured before the carriage return is removed, so that byte counts towards the limit.
    if (line.size() > kMaxLineBytes) return exportChanged();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    decodeLine(line, 0, d);
    if (d.text.empty()) continue;
    // A line that still decodes but says something else passes here and merely yields a different
    // leaf.
    if (d.err || d.found.typeErr || d.found.firstErr) return exportChanged();
    if (!visit(d)) return std::nullopt;
  }
}

Status readEntryLeaves(ByteSource& src, uint64_t from, std::span<hash::Digest> leaves) {
  size_t found = 0;
  entryPrep p;
  // The visitor stores a leaf before it compares the count, so an empty span must not reach it.
  if (leaves.empty()) return std::nullopt;
  auto err = forEachExportLine(src, from, [&](decodedLine& d) {
    if (d.line.Type != "entry") return true;
    prepareEntry(d.line.Entry, p, std::nullopt, true, d.found.times);
    leaves[found++] = p.node;
    return found < leaves.size();
  });
  if (err) return err;
  if (found < leaves.size()) return exportChanged();  // the stream ended before the entries
  return std::nullopt;
}

// A block may fill kBlockRoom exactly. Eight lines of 27 bytes, each with its newline, make 224
// and are held; at 28 bytes the eighth line would bring 203 to 232, and the whole block is
// dropped.
uint64_t HeldLines::add(std::string_view line) {
  const uint64_t at = size_ + pending_.size();
  if (over_) return at;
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
  // Each piece is filled to kPieceBytes before the next begins, even in the middle of a line,
  // because readAt finds a piece by dividing the offset. With 76 bytes left in a piece, a block of
  // 136 puts 60 into a new one.
  for (std::string_view rest = pending_; !rest.empty();) {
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

// Sees finished blocks only, and stops at the end of a piece, so a caller may get fewer bytes than
// it asked for before the end.
Expected<size_t> HeldLines::readAt(uint64_t offset, char* buf, size_t n) {
  if (offset >= size_) return size_t{0};
  const std::string& piece = pieces_[offset / kPieceBytes];
  const size_t at = offset % kPieceBytes;
  const size_t got = std::min(n, piece.size() - at);
  std::copy_n(piece.data() + at, got, buf);
  return got;
}

BlockReader::BlockReader(ByteSource* again) : src_(again) {
  if (!src_) {
    held_ = std::make_unique<HeldLines>();
    src_ = held_.get();
  }
}

// Counts start at 1: leaf 9 opens the second block and leaf 16 ends it. A dropped block keeps its
// place in blockFrom_, so that later block numbers still match.
bool BlockReader::holdLine(size_t count, std::string_view line) {
  const uint64_t at = held_->add(line);
  if (count % hash::MerkleTree::kBlockLeaves == 1) blockFrom_.push_back(at);
  return count % hash::MerkleTree::kBlockLeaves == 0 && !held_->finishBlock();
}

Status BlockReader::blockLeaves(size_t b, std::span<hash::Digest, 8> leaves) {
  VESK_CHECK(b < blockFrom_.size());  // the tree asks only for blocks it was built from
  return readEntryLeaves(*src_, blockFrom_[b], leaves);
}

}  // namespace vesk
