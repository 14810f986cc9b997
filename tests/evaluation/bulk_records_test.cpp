// The generated export and sidecar pair of the records-mode benchmark, through the real executable.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/export_stream.h"
#include "support/export_writer.h"
#include "support/process.h"
#include "support/records_stream.h"

namespace vesk::testing {
namespace {

TEST(BulkRecords, GeneratedSidecarBindsToItsExport) {
  TempDir dir;
  BulkRecordsSpec spec;
  spec.sidecarBytes = 128u << 10;
  auto files = writeBoundRecords(dir.file("export.jsonl").string(),
                                 dir.file("records.jsonl").string(), spec);
  ASSERT_TRUE(files) << files.error().message();
  // Enough records for every optional member to occur (the rarest comes every 29th record).
  EXPECT_GT(files->records, 29u);
  EXPECT_EQ(files->receipts, files->records / spec.receiptEvery);
  EXPECT_EQ(std::filesystem::file_size(dir.file("records.jsonl")), files->sidecarBytes);
  EXPECT_LE(files->sidecarBytes, spec.sidecarBytes);
  EXPECT_GT(files->sidecarBytes, spec.sidecarBytes - 3 * spec.recordBytes);
  dir.write("log.pub", hexEncode(logKey().pub) + "\n");
  dir.write("trust.json", bulkWitnessTrust(BulkExportSpec{}));

  RunResult r = runVeskverify({"--export", "export.jsonl", "--pubkey", "log.pub", "--witness-trust",
                               "trust.json", "--records", "records.jsonl", "--json"},
                              dir.path().string());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(",\"ok\":true,\"receipt_chain_verified\":false,\"resealed_record_count\":" +
                       std::to_string(files->records) + ","),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with(",\"verdict\":\"PASS\"}\n")) << r.out;
}

// A record line near the requested length: the padding goes into the evaluator input.
TEST(BulkRecords, RecordLinesAreNearTheirRequestedLength) {
  for (uint64_t n : {1u, 29u, 1000u}) {
    for (size_t bytes : {size_t{1800}, size_t{4096}}) {
      const size_t line = recordLine(bulkRecord(n, bytes)).size() + 1;
      EXPECT_EQ(line, bytes) << n << " " << bytes;
    }
  }
}

}  // namespace
}  // namespace vesk::testing
