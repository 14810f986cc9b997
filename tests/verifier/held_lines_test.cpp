// Entry lines held block by block for an export that cannot be read again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "verifier/reread.h"

namespace vesk {
namespace {

// All bytes from `at` on, read as a reader of a byte source reads them: in pieces, until none
// come.
std::string readFrom(HeldLines& held, uint64_t at) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto got = held.readAt(at, buf, sizeof buf);
    EXPECT_TRUE(got.ok());
    if (!got.ok() || *got == 0) return out;
    out.append(buf, *got);
    at += *got;
  }
}

TEST(HeldLines, HoldsBlocksWhoseLinesTakeLessRoomThanTheirNodes) {
  HeldLines held;
  const std::string minimal = R"({"type":"entry"})";
  std::string want;             // every line held, each with its newline
  std::vector<uint64_t> froms;  // where each held block's first line stands
  // About 160,000 blocks of short lines, over several of the pieces they are held in; every
  // hundredth block has one line that makes it take more room than its nodes.
  for (size_t b = 0; b < 160'000; ++b) {
    const bool tooLong = b % 100 == 7;
    std::string block;
    uint64_t from = 0;
    for (size_t i = 0; i < 8; ++i) {
      const std::string line =
          tooLong && i == 3 ? std::string(HeldLines::kBlockRoom, 'x') : minimal + std::to_string(b);
      const uint64_t at = held.add(line);
      if (i == 0) from = at;
      block += line + "\n";
    }
    EXPECT_EQ(from, want.size()) << b;
    ASSERT_EQ(held.finishBlock(), !tooLong) << b;
    if (tooLong) continue;
    ASSERT_LE(block.size(), HeldLines::kBlockRoom);
    froms.push_back(from);
    want += block;
  }
  ASSERT_GT(want.size(), 3u << 20);
  EXPECT_EQ(held.sizeHint(), want.size());
  for (size_t k : {size_t{0}, size_t{1}, froms.size() / 3, froms.size() - 1}) {
    EXPECT_EQ(readFrom(held, froms[k]), want.substr(froms[k])) << k;
  }
  std::string whole(want.size() + 10, '\0');
  size_t got = 0;
  for (;;) {
    auto n = held.read(whole.data() + got, std::min<size_t>(100'000, whole.size() - got));
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    got += *n;
  }
  EXPECT_EQ(whole.substr(0, got), want);
}

}  // namespace
}  // namespace vesk
