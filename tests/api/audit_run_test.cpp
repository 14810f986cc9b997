// Runs of many audits through the library: records handed back in the order named whatever the
// threads, the same records as judging one export after the other, progress that ends at the
// total, and the shard of a tenant by the digest of its id.
#include "veskverify/audit_run.h"

#include <gtest/gtest.h>

#include "support/digest_reference.h"
#include "support/export_writer.h"
#include "support/file_tree.h"

namespace vesk::testing {
namespace {

using veskverify::AuditOutcome;
using veskverify::AuditRecord;

// The record as JSON, without when it was checked.
std::string recordWithoutTime(AuditRecord r) {
  r.CheckedAt = {};
  return veskverify::AuditRecordJSON(r);
}

TEST(AuditRun, ManyTenantsAtOnceGiveTheRecordsOfOneAfterTheOtherInTheOrderNamed) {
  FileTree tree;
  std::vector<std::string> paths;
  for (int t = 0; t < 24; ++t) {
    const std::string tenant = "tenant-" + std::to_string(t);
    tree.write(tenant + "-b.jsonl", writeExport(exportSignedAt(tenantEntries(tenant, 3 + t % 4),
                                                               "2024-05-02T12:00:00Z")));
    tree.write(tenant + "-a.jsonl", writeExport(exportSignedAt(tenantEntries(tenant, 1 + t % 3),
                                                               "2024-05-01T12:00:00Z")));
    paths.push_back(tree.at(tenant + "-b.jsonl"));
    paths.push_back(tree.at(tenant + "-a.jsonl"));
  }
  // One export large enough that its reading is still running when the others are done.
  tree.write("large.jsonl", writeExport(exportSignedAt(tenantEntries("tenant-large", 20000),
                                                       "2024-05-01T12:00:00Z")));
  paths.insert(paths.begin() + 3, tree.at("large.jsonl"));
  paths.push_back(tree.at("missing.jsonl"));

  // One after the other, in PlanAudit's order.
  ASSERT_TRUE(veskverify::PrepareStateFolder(tree.at("one")));
  std::vector<std::string> want(paths.size());
  for (const auto& group : veskverify::PlanAudit(paths)) {
    for (size_t i : group) {
      want[i] = recordWithoutTime(veskverify::AuditExportFile(tree.at("one"), paths[i], {}));
    }
  }

  for (unsigned jobs : {1u, 2u, 5u}) {
    const std::string state = tree.at("jobs-" + std::to_string(jobs));
    ASSERT_TRUE(veskverify::PrepareStateFolder(state));
    std::vector<size_t> order;
    std::vector<std::string> got;
    veskverify::AuditProgress last;
    int drawn = 0;
    veskverify::AuditRun run = veskverify::RunAudits(
        state, paths, {}, {jobs, std::nullopt, {}},
        [&](size_t i, const AuditRecord& r) {
          order.push_back(i);
          got.push_back(recordWithoutTime(r));
        },
        [&](const veskverify::AuditProgress& p) {
          EXPECT_GE(p.Done, last.Done);
          last = p;
          ++drawn;
        });
    ASSERT_EQ(order.size(), paths.size());
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
    // The records name the checkpoint they were judged against by its path, in its own folder.
    for (size_t i = 0; i < got.size(); ++i) {
      std::string expected = want[i];
      for (size_t at; (at = expected.find(tree.at("one"))) != std::string::npos;) {
        expected.replace(at, tree.at("one").size(), state);
      }
      EXPECT_EQ(got[i], expected) << jobs << " " << paths[i];
    }
    EXPECT_EQ(run.Summary.count(AuditOutcome::First), 25u);
    EXPECT_EQ(run.Summary.count(AuditOutcome::Holds), 24u);
    EXPECT_EQ(run.Summary.count(AuditOutcome::NotJudged), 1u);
    EXPECT_EQ(run.Summary.Exports, paths.size());
    EXPECT_EQ(run.Jobs, jobs);
    EXPECT_GE(drawn, 1);
    EXPECT_EQ(last.Done, paths.size());
    EXPECT_EQ(last.Total, paths.size());
    EXPECT_EQ(last.BytesDone, last.BytesTotal);
  }
}

TEST(AuditRun, ATenantsShardIsTheFirstEightBytesOfItsDigestModuloTheCount) {
  for (const std::string& tenant :
       std::vector<std::string>{"tenant-acme", "", "a/b", std::string("\0x", 2)}) {
    const uint64_t high = std::stoull(sha256Hex(tenant).substr(0, 16), nullptr, 16);
    for (uint64_t n : {1u, 2u, 7u, 1000u}) {
      EXPECT_EQ(veskverify::TenantShard(tenant, n), high % n) << quote(tenant) << " " << n;
    }
  }
  auto shard = veskverify::ParseAuditShard("6/7");
  ASSERT_TRUE(shard);
  EXPECT_EQ(shard->Index, 6u);
  EXPECT_EQ(shard->Count, 7u);
  EXPECT_EQ(veskverify::AuditShardText(*shard), "6/7");
}

}  // namespace
}  // namespace vesk::testing
