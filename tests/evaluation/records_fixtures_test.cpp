// Re-sealing and binding over the shared sidecar cases: real exports and sidecars written by
// another implementation, with the outcome each case expects.

#include <gtest/gtest.h>

#include <filesystem>

#include "evaluation/records.h"
#include "json/value.h"
#include "support/file_tree.h"
#include "support/shared_cases.h"

namespace vesk::evaluation {
namespace {

namespace fs = std::filesystem;

// What a case expects of the binding step: a count, or the last error of the export result.
struct expectation {
  bool ok = false;
  uint64_t count = 0;
  std::string error;
  std::string maskedFrom;  // when set, only the text up to and including this is fixed
};

expectation readExpectation(const fs::path& dir) {
  expectation e;
  std::string out = testing::readFile((dir / "expect" / "stdout").string());
  std::string json = out.substr(out.find('{'));
  auto v = json::parse(json);
  EXPECT_TRUE(v) << dir;
  if (!v) return e;
  e.ok = v->find("ok")->boolean;
  e.count = std::stoull(v->find("resealed_record_count")->text);
  if (const json::Value* errs = v->find("export")->find("errors"))
    e.error = errs->items.back().text;
  std::string meta = testing::readFile((dir / "meta.json").string());
  auto m = json::parse(meta);
  if (m && m->find("stdout")->text == "masked") {
    std::string re = m->find("masks")->items.at(0).text;
    e.maskedFrom = re.substr(0, re.find("(("));
  }
  return e;
}

TEST(RecordsFixtures, EverySidecarCaseBindsOrFailsAsExpected) {
  const fs::path kCases = testing::sharedCases();
  if (kCases.empty()) GTEST_SKIP() << "shared cases not beside the project";
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(kCases / "records")) {
    const fs::path dir = entry.path();
    if (!fs::exists(dir / "r.jsonl") || fs::exists(dir / "real")) continue;
    std::string meta = testing::readFile((dir / "meta.json").string());
    if (meta.find("\"prepare\"") != std::string::npos) continue;  // made at run time
    expectation want = readExpectation(dir);
    auto got = testing::bindToExportText(testing::readFile((dir / "export.jsonl").string()),
                                         testing::readFile((dir / "r.jsonl").string()));
    ++checked;
    if (want.ok) {
      ASSERT_TRUE(got) << dir.filename() << ": " << got.error().message();
      EXPECT_EQ(*got, want.count) << dir.filename();
      continue;
    }
    ASSERT_FALSE(got) << dir.filename();
    if (want.maskedFrom.empty()) {
      EXPECT_EQ(got.error().message(), want.error) << dir.filename();
    } else {
      size_t fixed = want.error.find(want.maskedFrom);
      ASSERT_NE(fixed, std::string::npos) << dir.filename();
      std::string prefix = want.error.substr(0, fixed + want.maskedFrom.size());
      EXPECT_EQ(got.error().message().substr(0, prefix.size()), prefix) << dir.filename();
    }
  }
  EXPECT_GT(checked, 30);
}

}  // namespace
}  // namespace vesk::evaluation
