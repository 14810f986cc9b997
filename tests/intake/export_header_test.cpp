// An export's header read ahead of its verification: the header as the loader reads it, the whole
// stream given again afterwards (a pipe's too), and a peek that never takes a pipe's bytes.
#include "intake/export_header.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/export_writer.h"
#include "support/file_tree.h"
#include "support/trickle_source.h"
#include "verifier/verify.h"
#include "veskverify/veskverify.h"

namespace vesk::testing {
namespace {

// An export of tenant with three entries whose head was signed at signedAt.
std::string exportOf(const std::string& tenant, std::string_view signedAt) {
  return writeExport(exportSignedAt(tenantEntries(tenant, 3), signedAt));
}

TEST(ExportHeader, IsReadAsTheLoaderReadsItOrRefusedAsAdmissionRefusesIt) {
  const std::string text = exportOf("tenant-b", "2024-05-01T12:00:00+02:00");
  auto header = decodeExportHeader(text);
  ASSERT_TRUE(header) << header.error().message();
  EXPECT_EQ(header->TenantID, "tenant-b");
  EXPECT_EQ(header->Head.TreeSize, 3u);
  EXPECT_EQ(formatRFC3339(header->Head.SignedAt), "2024-05-01T12:00:00+02:00");
  // Only the first line counts.
  auto alone = decodeExportHeader(text.substr(0, text.find('\n')));
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->TenantID, "tenant-b");

  struct Case {
    std::string first, err;
  } cases[] = {
      {"", "verifier: unsupported export schema: file is empty"},
      {"{\"type\":\"entry\"}\n", "first line is a \"entry\" line, not a header"},
      {"{\"type\":\"header\",\"schema\":\"vesk.export/v3\",\"tenant_id\":5}\n",
       "verifier: malformed export: line 1: cannot decode JSON number into field tenant_id of "
       "type string"},
  };
  for (const Case& c : cases) {
    auto refused = decodeExportHeader(c.first);
    ASSERT_FALSE(refused) << c.first;
    EXPECT_EQ(refused.error().message(), c.err);
  }
}

// A stream that cannot be read again, a few bytes at a time: what the header took is given again.
TEST(ExportHeader, TheStreamGivesEveryByteAgainAfterTheHeader) {
  const std::string text = exportOf("tenant-b", "2024-05-01T12:00:00Z");
  TrickleSource trickle(text, 5);
  HeaderFirstSource src(trickle);
  auto header = src.header();
  ASSERT_TRUE(header) << header.error().message();
  EXPECT_EQ(header->TenantID, "tenant-b");
  EXPECT_FALSE(src.canReadAt());
  std::string again;
  char buf[3];
  for (;;) {
    auto got = src.read(buf, sizeof buf);
    ASSERT_TRUE(got);
    if (*got == 0) break;
    again.append(buf, *got);
  }
  EXPECT_EQ(again, text);

  // Verified through it, the export verifies as it does from memory.
  TrickleSource second(text, 5);
  HeaderFirstSource replayed(second);
  ASSERT_TRUE(replayed.header());
  auto verified = verifyExportSource(replayed, kMaxExportBytes, Bytes{}, VerifyOptions{});
  auto fromBytes = veskverify::VerifyExportBytes(text, veskverify::TrustInputs{});
  ASSERT_TRUE(verified && fromBytes);
  EXPECT_TRUE(verified->OK) << ::testing::PrintToString(verified->Errors);
  EXPECT_EQ(verified->Verdict, fromBytes->Verdict);
  EXPECT_EQ(verified->RecomputedRoot, fromBytes->RecomputedRoot);

  // A source that can read again still can, at the offsets of the whole stream.
  MemorySource whole(text);
  HeaderFirstSource fromMemory(whole);
  ASSERT_TRUE(fromMemory.header());
  EXPECT_TRUE(fromMemory.canReadAt());
  char first[8];
  auto at = fromMemory.readAt(0, first, sizeof first);
  ASSERT_TRUE(at);
  EXPECT_EQ(std::string(first, *at), text.substr(0, 8));
}

TEST(ExportHeader, APeekReadsOnlyARegularExportFile) {
  FileTree tree;
  tree.write("b.jsonl", exportOf("tenant-b", "2024-05-01T12:00:00Z"));
  tree.write("not.jsonl", "not an export\n");
  tree.mkdir("folder");
  tree.mkfifo("pipe");
  auto peeked = peekExportHeader(tree.at("b.jsonl"));
  ASSERT_TRUE(peeked);
  EXPECT_EQ(peeked->TenantID, "tenant-b");
  // A pipe without a writer would hold up a reading: the peek returns at once without one.
  for (const std::string name : {"not.jsonl", "folder", "pipe", "gone.jsonl"}) {
    EXPECT_FALSE(peekExportHeader(tree.at(name))) << name;
  }
}

}  // namespace
}  // namespace vesk::testing
