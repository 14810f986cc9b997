// Verifying an export as it is read, a piece at a time, against admitting the whole file first
// and verifying the bytes held: the same result, or the same admission error, in every case.
#include "verifier/piece_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "support/export_stream.h"
#include "support/export_writer.h"
#include "support/process.h"
#include "verifier/export_result.h"
#include "verifier/verify.h"

namespace vesk {
namespace {

// Hands out its data in reads of varying sizes, and fails every read from failAt on.
class ChoppySource : public ByteSource {
 public:
  ChoppySource(const std::string& data, size_t failAt = SIZE_MAX,
               std::optional<uint64_t> hint = std::nullopt)
      : data_(data), failAt_(failAt), hint_(hint) {}

  std::optional<uint64_t> sizeHint() const override { return hint_; }
  size_t consumed() const { return pos_; }

  Expected<size_t> read(char* buf, size_t n) override {
    if (pos_ >= failAt_) return Error("read export.jsonl: input/output error");
    // Sizes cycle through a few awkward values, so that pieces and lines meet in many ways.
    static constexpr size_t kSizes[] = {1, 4093, 65536, 3, 1 << 20, 777, 2 << 20};
    size_t take =
        std::min({n, kSizes[reads_++ % std::size(kSizes)], data_.size() - pos_, failAt_ - pos_});
    std::memcpy(buf, data_.data() + pos_, take);
    pos_ += take;
    return take;
  }

 private:
  const std::string& data_;
  size_t failAt_;
  std::optional<uint64_t> hint_;
  size_t pos_ = 0;
  size_t reads_ = 0;
};

// The streamed verification, or its error, as text.
std::string streamed(const std::string& data, int64_t limit, bool helperThread,
                     size_t failAt = SIZE_MAX, std::optional<uint64_t> hint = std::nullopt) {
  ChoppySource src(data, failAt, hint);
  auto res = verifyExportSource(src, limit, testing::logKey().pub, {}, helperThread);
  return res ? resultJSON(*res) : "error: " + res.error().message();
}

// Admitting the whole file first, then verifying the bytes admitted.
std::string whole(const std::string& data, int64_t limit, size_t failAt = SIZE_MAX) {
  ChoppySource src(data, failAt);
  auto admitted = normalizeExportReaderLimited(src, limit);
  if (!admitted) return "error: " + admitted.error().message();
  return resultJSON(verifyExportData(*admitted, testing::logKey().pub, {}, false));
}

void expectSame(const std::string& name, const std::string& data, int64_t limit = kMaxExportBytes,
                size_t failAt = SIZE_MAX) {
  const std::string want = whole(data, limit, failAt);
  EXPECT_EQ(streamed(data, limit, true, failAt), want) << name;
  EXPECT_EQ(streamed(data, limit, false, failAt), want) << name;
}

std::string bulkExport(size_t entries, size_t entryBytes);

// The same generated file for every test that asks for it.
const std::string& bulkExportFor(size_t entries, size_t entryBytes) {
  static std::map<std::pair<size_t, size_t>, std::string> made;
  auto& text = made[{entries, entryBytes}];
  if (text.empty()) text = bulkExport(entries, entryBytes);
  return text;
}

// A file's size as the source states it at first: right, or short of the truth (a file that
// grows while it is read), so that the first piece is smaller than the rest.
TEST(PieceReader, SizeStatedRightOrShort) {
  const std::string data = bulkExportFor(12000, 3000);
  const std::string want = whole(data, kMaxExportBytes);
  const std::string small = data.substr(0, 200000);
  const std::string wantSmall = whole(small, kMaxExportBytes);
  for (bool helper : {true, false}) {
    EXPECT_EQ(streamed(data, kMaxExportBytes, helper, SIZE_MAX, data.size()), want);
    EXPECT_EQ(streamed(data, kMaxExportBytes, helper, SIZE_MAX, 1000), want);
    EXPECT_EQ(streamed(small, kMaxExportBytes, helper, SIZE_MAX, small.size()), wantSmall);
    EXPECT_EQ(streamed(small, kMaxExportBytes, helper, SIZE_MAX, 0), wantSmall);
    // A first line longer than the size stated.
    const std::string longFirst =
        "{\"type\":\"header\",\"x\":\"" + std::string(100000, 'h') + "\"}\n" + small;
    EXPECT_EQ(streamed(longFirst, kMaxExportBytes, helper, SIZE_MAX, 10),
              whole(longFirst, kMaxExportBytes));
  }
}

std::string bulkExport(size_t entries, size_t entryBytes) {
  testing::TempDir dir;
  testing::BulkExportSpec spec;
  spec.entries = entries;
  spec.entryBytes = entryBytes;
  spec.earlierAnchors = {entries / 2};
  const std::string path = (dir.path() / "bulk.jsonl").string();
  EXPECT_FALSE(testing::writeBulkExport(path, spec));
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Long enough to pass through every piece more than once, with lines across piece boundaries.
TEST(PieceReader, VerifiesLikeTheWholeFile) {
  const std::string& data = bulkExportFor(12000, 3000);
  ASSERT_GT(data.size(), 4 * PieceReader::kPieceBytes);
  const std::string want = whole(data, kMaxExportBytes);
  EXPECT_EQ(want.rfind("{\n  \"ok\": true,", 0), 0u) << want.substr(0, 2000);
  expectSame("bulk", data);

  std::string tampered = data;
  tampered[tampered.find("\"sequence\":9000") + 12] = '8';
  expectSame("a tampered entry late in the file", tampered);

  // Line ends of every kind, on a file of a few pieces.
  const std::string small = data.substr(0, data.find('\n', 3 * PieceReader::kPieceBytes) + 1);
  std::string crlf;
  for (char c : small) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  expectSame("carriage returns", crlf);
  expectSame("no final newline", small.substr(0, small.size() - 1));
  std::string blankLines = small;
  blankLines.insert(blankLines.find('\n', PieceReader::kPieceBytes - 100) + 1, "\n  \n\n");
  expectSame("blank lines", blankLines);
}

TEST(PieceReader, LongLinesAcrossPieces) {
  const std::string data = bulkExport(20000, 500);
  // A line of exactly the longest length allowed and one a byte longer, across the end of the
  // first piece.
  const size_t at = data.find("\"sequence\":12000,");
  const size_t lineStart = data.rfind('\n', at) + 1;
  const size_t lineEnd = data.find('\n', at);
  for (size_t extra : {size_t{0}, size_t{1}}) {
    std::string padded = data;
    const size_t pad = kMaxLineBytes - (lineEnd - lineStart) - std::string(",\"n\":\"\"").size();
    padded.insert(lineEnd - 1, ",\"n\":\"" + std::string(pad + extra, 'x') + "\"");
    const std::string want = whole(padded, kMaxExportBytes);
    EXPECT_EQ(want.find("line too long") != std::string::npos, extra == 1) << want.substr(0, 400);
    expectSame(extra ? "one byte too long" : "longest line", padded);
  }
  // Several lines of nearly the longest length in a row fill every piece to its end.
  std::string many = data;
  for (int i = 0; i < 5; ++i) {
    const size_t nl = many.find('\n', many.size() / 3 + static_cast<size_t>(i) * 10);
    many.insert(nl, "x");  // breaks the line's JSON: the first such line is the error reported
  }
  expectSame("broken lines", many);
  std::string longTail = data + "{\"type\":\"anchor\",\"pad\":\"" + std::string(kMaxLineBytes, 'y');
  expectSame("an overlong last line without a newline", longTail);
}

TEST(PieceReader, AdmissionErrorsWinLikeWholeFileAdmission) {
  const std::string data = bulkExport(2000, 500);
  expectSame("empty", "");
  expectSame("not a header", data.substr(data.find('\n') + 1));
  expectSame("first line too long",
             "{\"type\":\"header\",\"x\":\"" + std::string(kMaxLineBytes, 'z') + "\"}\n" + data);
  expectSame("just over the limit", data, static_cast<int64_t>(data.size()) - 1);
  expectSame("exactly at the limit", data, static_cast<int64_t>(data.size()));
  expectSame("limit inside the first line", data, 20);
  // A read failure after a line that does not verify still ends in the read error.
  std::string broken = data;
  broken.insert(broken.find('\n', 2000), "!");
  for (size_t failAt : {size_t{5}, size_t{100000}, data.size() - 3, data.size()}) {
    expectSame("read failure at " + std::to_string(failAt), data, kMaxExportBytes, failAt);
    expectSame("read failure after a bad line", broken, kMaxExportBytes, failAt);
  }
  EXPECT_EQ(streamed(data, kMaxExportBytes, true, 100000),
            "error: read export: read export.jsonl: input/output error");
}

// A file whose size is known to exceed the limit is refused once its first line is admitted,
// without reading, let alone verifying, the rest; a bad first line is still reported first.
TEST(PieceReader, KnownOversizedFileRefusedAfterItsFirstLine) {
  const std::string& data = bulkExportFor(2000, 500);
  const int64_t limit = static_cast<int64_t>(data.size()) - 1;
  const std::string sizeError = "export exceeds the " + std::to_string(limit) + "-byte size limit";
  const std::string notHeader = data.substr(data.find('\n') + 1);
  struct Case {
    std::string name;
    const std::string& data;
    std::string error;  // prefix
  } cases[] = {
      {"admitted header", data, sizeError},
      {"bad first line", notHeader, "first line is a \"entry\" line, not a header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool streamedRead : {true, false}) {
      ChoppySource src(c.data, SIZE_MAX, c.data.size());
      std::string err;
      if (streamedRead) {
        auto res = verifyExportSource(src, limit, testing::logKey().pub, {}, false);
        ASSERT_FALSE(res);
        err = res.error().message();
      } else {
        auto admitted = normalizeExportReaderLimited(src, limit);
        ASSERT_FALSE(admitted);
        err = admitted.error().message();
      }
      EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
      EXPECT_LT(src.consumed(), c.data.size() / 4);
    }
  }
  // Without a known size the file is refused by size once it is read.
  EXPECT_EQ(streamed(data, limit, false), "error: " + sizeError);
}

}  // namespace
}  // namespace vesk
