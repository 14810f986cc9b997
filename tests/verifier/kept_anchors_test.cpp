// The anchors as export verification keeps them until their checks: each given back as its line
// decodes, in file order, however it is kept.
#include "verifier/kept_anchors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/export_writer.h"
#include "support/whole_export.h"
#include "verifier/loader.h"
#include "verifier/witness_text.h"

namespace vesk {
namespace {

// An anchor written as a line with every field, its witnesses decoded however they are kept.
std::string describe(const AnchorView& a) {
  AnchorView whole = a;
  whole.Witnesses.clear();
  whole.WitnessesText.reset();
  forEachWitness(a, [&](size_t, const WitnessView& w) { whole.Witnesses.push_back(w); });
  return testing::anchorLine(whole);
}

// The anchor of one line, as the export reader decodes it.
AnchorView decoded(std::string_view line) {
  decodedLine d;
  decodeLine(line, 1, d);
  return anchorOf(d.line, d.witnesses);
}

TEST(KeptAnchors, GivesBackEachAnchorAsItsLineDecodes) {
  const ExportFile signedExport = testing::makeExport(testing::sampleEntries(3));
  ASSERT_FALSE(signedExport.Anchors.empty());
  AnchorView witnessed = signedExport.Anchors[0];
  ASSERT_TRUE(witnessed.Timestamp.has_value());
  witnessed.Witnesses.push_back(
      WitnessView{"witness-a", Bytes(32, 7), Bytes(64, 9), witnessed.Head.SignedAt, "holder"});
  witnessed.Witnesses.push_back(
      WitnessView{"witness-b", {}, Bytes(64, 1), witnessed.Head.SignedAt, ""});
  const std::string full = testing::anchorLine(witnessed);
  // A long line: the same anchor with an unknown member that makes it long; its witnesses are
  // then kept as their text.
  std::string padded = full;
  padded.insert(1, "\"note\":\"" + std::string(kLongLineBytes, 'x') + "\",");
  const std::vector<std::string> lines = {
      full,   R"({"type":"anchor"})",
      padded, R"({"type":"anchor","head":{"tree_size":2,"root_hash":"ab"},"witnesses":[{},null]})",
      full,
  };
  std::string text = testing::headerLine(signedExport.Header) + "\n";
  for (const std::string& l : lines) text += l + "\n";
  auto loaded = LoadExportReader(text);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  ASSERT_EQ(loaded->Anchors.size(), lines.size());

  KeptAnchors kept;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The last one comes decoded, without its line.
    if (i + 1 == lines.size()) {
      kept.add(decoded(lines[i]));
    } else {
      kept.add(lines[i], decoded(lines[i]));
    }
  }
  ASSERT_EQ(kept.size(), lines.size());
  // Looked at twice: a line kept as text is decoded again each time, to the same anchor.
  for (int look = 0; look < 2; ++look) {
    size_t seen = 0;
    kept.forEach([&](size_t i, const AnchorView& a) {
      ASSERT_EQ(i, seen++);
      EXPECT_EQ(describe(a), describe(loaded->Anchors[i])) << i;
    });
    EXPECT_EQ(seen, lines.size());
  }
}

TEST(KeptAnchors, KeepsMillionsOfShortLinesInOrder) {
  KeptAnchors kept;
  constexpr size_t kCount = 200'000;  // about 7 MiB of text: several pieces
  for (size_t n = 0; n < kCount; ++n) {
    const std::string line = R"({"type":"anchor","head":{"tree_size":)" + std::to_string(n) + "}}";
    kept.add(line, decoded(line));
    if (n % 50'000 == 0) kept.add(decoded(R"({"type":"anchor","key_id":"between"})"));
  }
  size_t seen = 0, between = 0, next = 0;
  kept.forEach([&](size_t i, const AnchorView& a) {
    EXPECT_EQ(i, seen++);
    if (a.KeyID == "between") {
      ++between;
      EXPECT_EQ(next % 50'000, 1u) << i;
      return;
    }
    EXPECT_EQ(a.Head.TreeSize, next++) << i;
  });
  EXPECT_EQ(next, kCount);
  EXPECT_EQ(between, 4u);
  EXPECT_EQ(seen, kept.size());
}

}  // namespace
}  // namespace vesk
