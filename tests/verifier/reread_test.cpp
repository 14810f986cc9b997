// Verifying an export that can be read again, whose Merkle tree then keeps only a node over each
// block of eight entries: an anchor whose prefix ends inside such a block has the block's lines
// read again, and an export whose lines changed in between is refused.
#include "verifier/reread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "intake/trust.h"
#include "support/export_stream.h"
#include "support/export_writer.h"
#include "support/process.h"
#include "support/whole_export.h"
#include "verifier/chain.h"
#include "verifier/export_result.h"
#include "verifier/kept_anchors.h"
#include "verifier/loader.h"
#include "verifier/piece_reader.h"
#include "verifier/verify.h"

namespace vesk {
namespace {

// A stream of `first`, whose bytes read again are those of `again`: none at all when again is
// empty, the read then failing.
class TwoReadings : public ByteSource {
 public:
  TwoReadings(std::string first, std::optional<std::string> again, bool canReadAt = true)
      : firstText_(std::move(first)),
        againText_(std::move(again)),
        first_(firstText_),
        again_(againText_ ? std::string_view(*againText_) : std::string_view()),
        canReadAt_(canReadAt) {}

  Expected<size_t> read(char* buf, size_t n) override { return first_.read(buf, n); }
  std::optional<uint64_t> sizeHint() const override { return first_.sizeHint(); }
  bool canReadAt() const override { return canReadAt_; }
  Expected<size_t> readAt(uint64_t offset, char* buf, size_t n) override {
    ++readsAgain;
    if (!againText_) return Error("read export.jsonl: input/output error");
    return again_.readAt(offset, buf, n);
  }

  int readsAgain = 0;

 private:
  std::string firstText_;
  std::optional<std::string> againText_;
  MemorySource first_, again_;
  bool canReadAt_;
};

// 61 linked entries, and an anchor over each prefix size in `anchorsAt`, each written right after
// the entry line given with it. Between the entries: a blank line, lines ending in a carriage
// return, and entry lines that begin with white space.
struct Interleaved {
  ExportFile exp;
  std::string text;
};

Interleaved interleaved(const std::vector<std::pair<size_t, size_t>>& anchorsAt) {
  Interleaved out;
  out.exp = testing::makeExport(testing::sampleEntries(61));
  const AnchorView final = out.exp.Anchors[0];
  out.exp.Anchors.clear();
  std::vector<std::string> after(61);
  for (const auto& [size, line] : anchorsAt) {
    AnchorView a = final;
    a.Head = testing::signedHead(out.exp.Entries, size, testing::logKey());
    a.Timestamp.reset();
    out.exp.Anchors.push_back(a);
    after[line] += testing::anchorLine(a) + "\n";
  }
  out.text = testing::headerLine(out.exp.Header) + "\n";
  for (size_t i = 0; i < 61; ++i) {
    if (i == 15) out.text += "\n";
    if (i == 12 || i == 30) out.text += " \t ";
    out.text += testing::entryLine(out.exp.Entries[i]) + (i >= 16 && i < 24 ? "\r\n" : "\n");
    out.text += after[i];
  }
  return out;
}

// Prefixes ending inside finished blocks at even and odd places on the blocks' level (blocks 0,
// 1, 2 and 5), one of them read before its block; one on a block's end; two inside the last,
// unfinished block.
const std::vector<std::pair<size_t, size_t>> kAnchors = {{3, 9},   {13, 14}, {21, 60}, {45, 20},
                                                         {40, 41}, {58, 60}, {61, 60}};

TEST(ReadAgain, AnchorsInsideBlocksVerifyAsWhenEveryLeafIsKept) {
  const Interleaved e = interleaved(kAnchors);
  const Bytes& key = testing::logKey().pub;
  const VerifyOptions opts;
  testing::TempDir dir;
  auto fromFile = verifyExportFile(dir.write("export.jsonl", e.text), key, opts);
  ASSERT_TRUE(fromFile.ok()) << fromFile.error().message();
  EXPECT_EQ(fromFile->AnchorsVerified, 7) << resultJSON(*fromFile);
  EXPECT_TRUE(fromFile->AnchorsOK);
  // A stream that cannot be read again keeps these long lines' blocks as their nodes and must come
  // to the same result.
  TwoReadings once(e.text, std::nullopt, false);
  auto kept = verifyExportSource(once, kMaxExportBytes, key, opts);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(resultJSON(*kept), resultJSON(*fromFile));
  EXPECT_EQ(resultJSON(verifyExportData(e.text, key, opts, false)), resultJSON(*fromFile));
  EXPECT_EQ(resultJSON(verifyParsed(e.exp, key, opts)), resultJSON(*fromFile));
  // A file whose stream starts past its first bytes (a descriptor handed on after a read) is read
  // again from the same places.
  const int fd = ::open(dir.write("after.jsonl", "skipped\n" + e.text).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 8, SEEK_SET), 8);
  FdSource handedOn(fd, "after.jsonl");
  auto fromOffset = verifyExportSource(handedOn, kMaxExportBytes, key, opts);
  ::close(fd);
  ASSERT_TRUE(fromOffset.ok()) << fromOffset.error().message();
  EXPECT_EQ(fromOffset->AnchorsVerified, 7);

  // An entry line longer than a read, read again whole.
  std::string longLine = e.text;
  longLine.insert(longLine.find("\"sequence\":11,"),
                  "\"note\":\"" + std::string(300 * 1024, 'x') + "\",");
  auto fromLong = verifyExportFile(dir.write("long.jsonl", longLine), key, opts);
  ASSERT_TRUE(fromLong.ok()) << fromLong.error().message();
  EXPECT_EQ(fromLong->AnchorsVerified, 7);
  TwoReadings longOnce(longLine, std::nullopt, false);
  auto longKept = verifyExportSource(longOnce, kMaxExportBytes, key, opts);
  ASSERT_TRUE(longKept.ok());
  EXPECT_EQ(resultJSON(*longKept), resultJSON(*fromLong));

  // A wrong root for a prefix inside a block is still found, with the root recomputed.
  ExportFile wrong = e.exp;
  wrong.Anchors[1].Head.RootHash = wrong.Anchors[0].Head.RootHash;
  testing::resign(wrong.Anchors[1].Head);
  TwoReadings readable(testing::writeExport(wrong), testing::writeExport(wrong));
  auto found = verifyExportSource(readable, kMaxExportBytes, key, opts);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->Errors,
            std::vector<std::string>{"anchor 1: root " + e.exp.Anchors[0].Head.RootHash +
                                     " is not the root of the first 13 entries (" +
                                     e.exp.Anchors[1].Head.RootHash + ")"});
}

// In a file read in several pieces, an entry's place is counted across them.
TEST(ReadAgain, FindsBlocksAcrossThePiecesOfALargeFile) {
  testing::TempDir dir;
  testing::BulkExportSpec spec;
  spec.entries = 6000;
  spec.earlierAnchors = {1001, 2222, 3333, 5999};
  const std::string path = (dir.path() / "bulk.jsonl").string();
  ASSERT_FALSE(testing::writeBulkExport(path, spec));
  const std::string text = testing::readFile(path);
  ASSERT_GT(text.size(), 2u * PieceReader::kUsualPieceBytes);
  const Bytes& key = testing::logKey().pub;
  auto fromFile = verifyExportFile(path, key, VerifyOptions{});
  ASSERT_TRUE(fromFile.ok()) << fromFile.error().message();
  EXPECT_EQ(fromFile->AnchorsVerified, 5);
  EXPECT_TRUE(fromFile->OK) << resultJSON(*fromFile);
  TwoReadings once(text, std::nullopt, false);
  auto kept = verifyExportSource(once, kMaxExportBytes, key, VerifyOptions{});
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(resultJSON(*kept), resultJSON(*fromFile));
}

// Each block is read again once however many anchors end inside it, and not at all for prefixes
// that end on a block's end or inside the unfinished last block.
TEST(ReadAgain, ReadsOnlyTheBlocksAnchorsEndInside) {
  const Bytes& key = testing::logKey().pub;
  const Interleaved none = interleaved({{8, 10}, {40, 41}, {57, 60}, {61, 60}});
  TwoReadings unreadable(none.text, std::nullopt);
  auto res = verifyExportSource(unreadable, kMaxExportBytes, key, VerifyOptions{});
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->AnchorsVerified, 4);
  EXPECT_EQ(unreadable.readsAgain, 0);

  const Interleaved twice = interleaved({{9, 10}, {20, 30}, {14, 40}});
  TwoReadings counted(twice.text, twice.text);
  res = verifyExportSource(counted, kMaxExportBytes, key, VerifyOptions{});
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->AnchorsVerified, 3);
  // Blocks 1 (for two anchors) and 2; the whole file fits in one read.
  ASSERT_LT(twice.text.size(), 64u * 1024);
  EXPECT_EQ(counted.readsAgain, 2);
}

// Lines that read differently the second time refuse the export with an error, whatever the
// difference; so does a second read that fails.
TEST(ReadAgain, ChangedLinesRefuseTheExport) {
  const Interleaved e = interleaved(kAnchors);
  EntryView other = e.exp.Entries[10];
  other.ActorID = "someone-else";
  const std::string line10 = testing::entryLine(e.exp.Entries[10]);
  const size_t at10 = e.text.find(line10);
  ASSERT_NE(at10, std::string::npos);
  std::string changedEntry = e.text;
  changedEntry.replace(at10, line10.size(), testing::entryLine(other));
  std::string notJSON = e.text;
  notJSON.replace(at10, 1, "[");
  std::string dropped = e.text;
  dropped.erase(at10, line10.size() + 1);
  const std::string cut = e.text.substr(0, at10);
  std::string swapped = e.text;
  const std::string line11 = testing::entryLine(e.exp.Entries[11]);
  swapped.replace(swapped.find(line11), line11.size(), line10);
  swapped.replace(at10, line10.size(), line11);
  const std::string changedError = "read export: the export changed while it was verified";
  const struct {
    const char* name;
    std::optional<std::string> again;
    std::string error;
  } cases[] = {
      {"an entry's field", changedEntry, changedError},
      {"a line that is not JSON", notJSON, changedError},
      {"a line dropped", dropped, changedError},
      {"the file cut short", cut, changedError},
      {"two entries swapped", swapped, changedError},
      {"a read that fails", std::nullopt, "read export: read export.jsonl: input/output error"},
  };
  for (const auto& c : cases) {
    TwoReadings src(e.text, c.again);
    auto res = verifyExportSource(src, kMaxExportBytes, testing::logKey().pub, VerifyOptions{});
    ASSERT_FALSE(res.ok()) << c.name;
    EXPECT_EQ(res.error().message(), c.error) << c.name;
  }
}

// 61 entry lines: blocks 0, 2, 4 and 6 of short lines (one with white space about it and a
// carriage return, one a little longer), blocks 1, 3 and 5 of the sample's long lines, the last,
// unfinished block of both.
std::vector<std::string> shortAndLongLines(const ExportFile& signedExport) {
  const std::string minimal = R"({"type":"entry"})";
  std::vector<std::string> lines;
  for (size_t i = 0; i < 61; ++i) {
    const size_t block = i / 8;
    if (block % 2 == 1 || (block == 7 && i % 2 == 0)) {
      lines.push_back(testing::entryLine(signedExport.Entries[i]));
    } else if (i == 18) {
      lines.push_back(" \t" + minimal + "  \r");
    } else if (i == 35) {
      lines.push_back(R"({"type":"entry","sequence":35,"amount_minor":7})");
    } else {
      lines.push_back(minimal);
    }
  }
  return lines;
}

// The blocks a tree asks for, in the order asked, each read from a block reader.
class AskedBlocks : public hash::BlockLeafSource {
 public:
  explicit AskedBlocks(BlockReader& reader) : reader_(reader) {}
  Status blockLeaves(size_t b, std::span<hash::Digest, 8> leaves) override {
    asked.push_back(b);
    return reader_.blockLeaves(b, leaves);
  }
  std::vector<size_t> asked;

 private:
  BlockReader& reader_;
};

// A chain whose block reader holds the entry lines gives every prefix the root that a tree of
// every leaf gives, reading the blocks the prefixes end inside again from the lines held; it holds
// the lines of the blocks of short lines only, and keeps the nodes of the others.
TEST(ReadAgain, HeldLinesGiveEveryPrefixTheRootOfEveryLeaf) {
  const std::vector<std::string> lines =
      shortAndLongLines(testing::makeExport(testing::sampleEntries(61)));
  ChainBuilder held, whole;
  held.keepBlocksOnly();
  BlockReader reader(nullptr);
  for (size_t i = 0; i < lines.size(); ++i) {
    decodedLine d;
    decodeLine(lines[i], i + 2, d);
    ASSERT_FALSE(d.err) << i;
    entryPrep p;
    prepareEntry(d.line.Entry, p, std::nullopt, true, d.found.times);
    held.add(d.line.Entry, p);
    if (reader.entryAdded(held.size(), 0, d.text)) held.keepLastBlock();
    whole.add(d.line.Entry, p);
  }
  chainState h = held.finish(TreeHead{}, {}, {});
  const chainState w = whole.finish(TreeHead{}, {}, {});
  AskedBlocks asked(reader);
  for (size_t k = 0; k <= lines.size(); ++k) {
    auto root = h.tree.rootOfPrefix(k, &asked);
    ASSERT_TRUE(root.ok()) << k << " " << root.error().message();
    EXPECT_EQ(*root, w.tree.rootOfPrefix(k).value()) << k;
  }
  // Blocks 0, 2, 4 and 6 are of short lines, held and read again; the others (long lines, and
  // block 7 with half of each) kept their nodes; block 7 is the last finished one.
  EXPECT_EQ(asked.asked, (std::vector<size_t>{0, 2, 4, 6}));
}

// The same lines and anchors over prefixes inside each kind of block verify alike from a stream
// that cannot be read again, on one thread or two, from a file, and loaded whole.
TEST(ReadAgain, BlocksOfShortLinesFromAStreamVerifyAsFromAFile) {
  const ExportFile signedExport = testing::makeExport(testing::sampleEntries(61));
  const std::vector<std::string> lines = shortAndLongLines(signedExport);
  std::string text = testing::headerLine(signedExport.Header) + "\n";
  for (size_t i = 0; i < 61; ++i) {
    text += lines[i] + "\n";
    if (i == 15) text += "\n";
  }
  for (size_t size : {3, 8, 13, 21, 30, 35, 45, 50, 57, 60, 61}) {
    AnchorView a = signedExport.Anchors[0];
    a.Head = testing::signedHead(signedExport.Entries, size, testing::logKey());
    a.Timestamp.reset();
    text += testing::anchorLine(a) + "\n";
  }
  const Bytes& key = testing::logKey().pub;
  const VerifyOptions opts;
  auto loaded = LoadExportReader(text);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  const std::string everyLeaf = resultJSON(verifyParsed(*loaded, key, opts));
  for (bool helperThread : {true, false}) {
    TwoReadings once(text, std::nullopt, false);
    auto held = verifyExportSource(once, kMaxExportBytes, key, opts, helperThread);
    ASSERT_TRUE(held.ok()) << held.error().message();
    EXPECT_EQ(resultJSON(*held), everyLeaf);
    EXPECT_EQ(once.readsAgain, 0);
  }
  testing::TempDir dir;
  auto fromFile = verifyExportFile(dir.write("export.jsonl", text), key, opts);
  ASSERT_TRUE(fromFile.ok()) << fromFile.error().message();
  EXPECT_EQ(resultJSON(*fromFile), everyLeaf);
}

}  // namespace
}  // namespace vesk
