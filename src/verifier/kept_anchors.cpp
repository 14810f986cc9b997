#include "verifier/kept_anchors.h"

#include "util/error.h"
#include "verifier/loader.h"
#include "verifier/witness_text.h"

namespace vesk {

namespace {

// Pieces of 1 MiB: a short line takes less than 64 KiB, so at most a sixteenth of a piece is
// left unused when the next text does not fit.
constexpr size_t kPieceBytes = size_t{1} << 20;
constexpr size_t kLengthBytes = 2;
static_assert(kLongLineBytes - 1 <= 0xFFFF, "a short line's length fits in two bytes");

}  // namespace

void KeptAnchors::add(std::string_view text, AnchorView&& a) {
  if (text.empty() || text.size() >= kLongLineBytes) return add(std::move(a));
  const size_t need = kLengthBytes + text.size();
  if (pieces_.empty() || pieces_.back().capacity() - pieces_.back().size() < need) {
    pieces_.emplace_back().reserve(kPieceBytes);
  }
  std::string& piece = pieces_.back();
  piece.push_back(static_cast<char>(text.size() & 0xFF));
  piece.push_back(static_cast<char>(text.size() >> 8));
  piece.append(text);
  ++count_;
}

void KeptAnchors::add(AnchorView a) {
  if (pieces_.empty() || pieces_.back().capacity() - pieces_.back().size() < kLengthBytes) {
    pieces_.emplace_back().reserve(kPieceBytes);
  }
  pieces_.back().append(kLengthBytes, '\0');
  decoded_.push_back(std::move(a));
  ++count_;
}

void KeptAnchors::forEach(const std::function<void(size_t, const AnchorView&)>& each) const {
  size_t i = 0, nextDecoded = 0;
  decodedLine d;
  for (const std::string& piece : pieces_) {
    for (size_t at = 0; at < piece.size();) {
      const size_t n = static_cast<unsigned char>(piece[at]) |
                       static_cast<size_t>(static_cast<unsigned char>(piece[at + 1])) << 8;
      at += kLengthBytes;
      if (n == 0) {
        each(i++, decoded_[nextDecoded++]);
        continue;
      }
      decodeLine(std::string_view(piece.data() + at, n), 0, d);
      at += n;
      // The text was read as this anchor once already, from the same bytes.
      VESK_CHECK(!d.err && !d.found.typeErr && !d.found.firstErr && d.line.Type == "anchor");
      const AnchorView a = anchorOf(d.line, d.witnesses);
      each(i++, a);
    }
  }
}

}  // namespace vesk
