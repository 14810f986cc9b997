// Entry links computed ahead of the chain, from the links the export states, against the chain
// computed one entry after the other.
#include <gtest/gtest.h>

#include "hash/sha256_lanes.h"
#include "support/export_writer.h"
#include "support/whole_export.h"
#include "verifier/loader.h"
#include "verifier/verify.h"

namespace vesk {
namespace {

bool mentions(const ExportResult& r, const std::string& text) {
  for (const std::string& e : r.Errors) {
    if (e.find(text) != std::string::npos) return true;
  }
  return false;
}

// Positions at the start, around the boundaries of the batches lines are decoded in (128 lines,
// the header being line 1), in the middle and at the end.
constexpr size_t kEntries = 600;
const size_t kPositions[] = {0, 1, 125, 126, 127, 128, 300, 598, 599};

// Runs the check once for each hashing path this CPU offers, back to the automatic choice after.
class SpeculativeLinks : public ::testing::TestWithParam<hash::LanePath> {
 protected:
  void SetUp() override {
    if (!hash::setLanePath(GetParam())) GTEST_SKIP() << "the CPU has no SHA extensions";
  }
  void TearDown() override { ASSERT_TRUE(hash::setLanePath(hash::LanePath::Auto)); }
};

INSTANTIATE_TEST_SUITE_P(HashPaths, SpeculativeLinks,
                         ::testing::Values(hash::LanePath::OpenSSL, hash::LanePath::Interleaved));

TEST_P(SpeculativeLinks, BrokenChainsGiveTheSerialFindings) {
  const ExportFile clean = testing::makeExport(testing::sampleEntries(kEntries));
  const Bytes& key = testing::logKey().pub;
  const std::string forged(64, '0');
  enum Damage { StatedLink, Content, Removed, StatedLinkAndNext };
  for (size_t at : kPositions) {
    for (Damage damage : {StatedLink, Content, Removed, StatedLinkAndNext}) {
      ExportFile exp = clean;
      switch (damage) {
        case StatedLink:
          exp.Entries[at].ChainHash = forged;
          break;
        case Content:
          exp.Entries[at].ActorID += "-changed";
          break;
        case Removed:
          exp.Entries.erase(exp.Entries.begin() + static_cast<ptrdiff_t>(at));
          break;
        case StatedLinkAndNext:
          // The next entry's link computed ahead from a forged link, which the chain never
          // takes.
          exp.Entries[at].ChainHash = forged;
          if (at + 1 < kEntries) exp.Entries[at + 1].ChainHash = clean.Entries[at].ChainHash;
          break;
      }
      const std::string name = "entry " + std::to_string(at) + " damage " + std::to_string(damage);
      const std::string data = testing::writeExport(exp);
      VerifyOptions opts;
      const ExportResult twoThreads = verifyExportData(data, key, opts, true);
      const ExportResult oneThread = verifyExportData(data, key, opts, false);
      auto loaded = LoadExportReader(data);
      ASSERT_TRUE(loaded.ok()) << name;
      const ExportResult serial = verifyParsed(*loaded, key, opts);
      EXPECT_EQ(resultJSON(twoThreads), resultJSON(serial)) << name;
      EXPECT_EQ(resultJSON(oneThread), resultJSON(serial)) << name;
      EXPECT_FALSE(twoThreads.OK) << name;

      // What each damage must show, from the links the clean export was written with.
      const auto& e = clean.Entries;
      auto finding = [&](size_t i, const std::string& stated, const std::string& recomputed) {
        return "entry " + std::to_string(i) + " (sequence " + std::to_string(e[i].Sequence) +
               "): chain hash is " + stated + ", recomputed " + recomputed;
      };
      if (damage == StatedLink) {
        EXPECT_TRUE(mentions(twoThreads, finding(at, forged, e[at].ChainHash))) << name;
        // The chain goes on from the recomputed link, so the next entry is sound.
        EXPECT_FALSE(mentions(twoThreads, "entry " + std::to_string(at + 1) + " (")) << name;
      }
      if (damage == StatedLinkAndNext && at + 1 < kEntries) {
        EXPECT_TRUE(mentions(twoThreads, finding(at, forged, e[at].ChainHash))) << name;
        EXPECT_TRUE(mentions(twoThreads, finding(at + 1, e[at].ChainHash, e[at + 1].ChainHash)))
            << name;
      }
      if (damage == Content) {
        EXPECT_TRUE(mentions(twoThreads, "entry " + std::to_string(at) + " (sequence " +
                                             std::to_string(e[at].Sequence) + "): chain hash is " +
                                             e[at].ChainHash + ", recomputed "))
            << name;
      }
    }
  }
}

}  // namespace
}  // namespace vesk
