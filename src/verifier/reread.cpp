#include "verifier/reread.h"

#include <algorithm>
#include <cstring>

#include "verifier/chain.h"
#include "verifier/loader.h"

namespace vesk {

namespace {

constexpr size_t kFirstRead = 64 * 1024;
// The longest line (a carriage return counted) and its newline.
constexpr size_t kLongestRead = kMaxLineBytes + 1;

}  // namespace

Error exportChanged() {
  return Error("read export: the export changed while it was verified");
}

Status readEntryLeaves(ByteSource& src, uint64_t from, std::span<hash::Digest> leaves) {
  std::string buf(kFirstRead, '\0');
  size_t begin = 0, end = 0;  // the bytes read and not yet split into lines
  uint64_t next = from;       // where the next read starts
  bool eof = false;
  decodedLine d;
  entryPrep p;
  for (size_t found = 0; found < leaves.size();) {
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
    if (!nl && begin == end) return exportChanged();  // the stream ended before the entries
    const size_t lineEnd = nl ? static_cast<size_t>(nl - buf.data()) : end;
    std::string_view line(buf.data() + begin, lineEnd - begin);
    begin = nl ? lineEnd + 1 : end;
    if (line.size() > kMaxLineBytes) return exportChanged();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    decodeLine(line, 0, d);
    if (d.text.empty()) continue;
    if (d.err || d.found.typeErr || d.found.firstErr) return exportChanged();
    if (d.line.Type != "entry") continue;
    prepareEntry(d.line.Entry, p, std::nullopt, true, d.found.times);
    leaves[found++] = p.node;
  }
  return std::nullopt;
}

Status giveAnchorBlocks(hash::MerkleTree& tree, const KeptAnchors& anchors, ByteSource& src) {
  std::vector<size_t> blocks;
  anchors.forEach([&](size_t, const AnchorView& a) {
    if (auto b = tree.blockNeeded(a.Head.TreeSize)) blocks.push_back(*b);
  });
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  for (size_t b : blocks) {
    hash::Digest leaves[hash::MerkleTree::kBlockLeaves];
    VESK_RETURN_IF_ERROR(readEntryLeaves(src, tree.blockFrom(b), leaves));
    if (!tree.giveBlock(b, leaves)) return exportChanged();
  }
  return std::nullopt;
}

}  // namespace vesk
