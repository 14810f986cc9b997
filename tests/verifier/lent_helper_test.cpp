// A reading of an export whose second worker is a thread lent to it while it runs (or after it
// ended), or a helper thread of its own when a core is free: the same result as one thread alone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/export_writer.h"
#include "verifier/export_result.h"
#include "verifier/line_pipeline.h"
#include "verifier/verify.h"

namespace vesk {
namespace {

// Helpers of a test: a core free for an own helper thread, or none, and then a thread lent to
// the open reading after `delay`.
class TestHelpers final : public ReadingHelpers {
 public:
  TestHelpers(bool coreFree, std::chrono::milliseconds delay)
      : coreFree_(coreFree), delay_(delay) {}

  bool startOrOpen(JoinableReading& reading) override {
    ++started;
    if (coreFree_) return true;
    lent_ = std::thread([this, &reading] {
      std::this_thread::sleep_for(delay_);
      reading.join();
    });
    return false;
  }
  void helperDone() override { ++helpersDone; }
  void close(JoinableReading&) override {
    ++closed;
    if (lent_.joinable()) lent_.join();
  }

  int started = 0;
  int helpersDone = 0;
  int closed = 0;

 private:
  bool coreFree_;
  std::chrono::milliseconds delay_;
  std::thread lent_;
};

TEST(LentHelper, AReadingJoinedLateOrHelpedByItsOwnThreadGivesTheResultOfOneThread) {
  ExportFile exp =
      testing::exportSignedAt(testing::tenantEntries("tenant-lent", 3000), "2024-05-01T12:00:00Z");
  const std::string clean = testing::writeExport(exp);
  exp.Entries[2100].IntentID = "intent-edited";  // a finding far into the file
  for (const std::string& data : {clean, testing::writeExport(exp)}) {
    const std::string alone = resultJSON(verifyExportData(data, testing::logKey().pub, {}, false));
    struct Case {
      bool coreFree;
      int delayMs;
    } cases[] = {{true, 0}, {false, 0}, {false, 5}, {false, 300}};
    for (const Case& c : cases) {
      TestHelpers helpers(c.coreFree, std::chrono::milliseconds(c.delayMs));
      std::string got;
      {
        UsingReadingHelpers using_(helpers);
        got = resultJSON(verifyExportData(data, testing::logKey().pub, {}, true));
      }
      EXPECT_EQ(got, alone) << c.coreFree << " " << c.delayMs;
      EXPECT_EQ(helpers.started, 1);
      EXPECT_EQ(helpers.helpersDone, c.coreFree ? 1 : 0);
      EXPECT_EQ(helpers.closed, c.coreFree ? 0 : 1);
    }
    // Without helpers set, and asked for none, nothing is asked of them.
    TestHelpers unused(false, std::chrono::milliseconds(0));
    {
      UsingReadingHelpers using_(unused);
      EXPECT_EQ(resultJSON(verifyExportData(data, testing::logKey().pub, {}, false)), alone);
    }
    EXPECT_EQ(unused.started, 0);
  }
}

}  // namespace
}  // namespace vesk
