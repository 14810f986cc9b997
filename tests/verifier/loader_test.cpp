/*
 * Feeds small exports, built in memory, to LoadExportReader and pins what comes back: the exact
 * text and sentinel of a refusal, or the decoded header, entries and anchors. The tests join lines
 * with explicit newlines, so the line number in an expected message can be counted from the
 * literal. They share two constant lines and no mutable state, so they can run in any order.
 * Refusals come first, then how members are decoded, then line order, line length and the header's
 * position.
 */
#include "verifier/loader.h"

#include <gtest/gtest.h>

#include "model/errors.h"
#include "support/whole_export.h"

namespace vesk {
namespace {

// Its entry_count of 1 is not held against the entries that follow: the line limit test loads this
// header with an anchor and no entry and expects success.
const std::string kHeader =
    R"({"type":"header","schema":"vesk.export/v3","tenant_id":"t","entry_count":1})";
const std::string kEntry =
    R"({"type":"entry","tenant_id":"t","sequence":1,"occurred_at":"2024-05-01T10:00:00Z"})";

// Each case gives a whole export and the complete message, so a change in wording, line number or
// quoting breaks it. In the amount_usd rows the member is matched without regard to case, a null
// value still counts as present, and the schema refusal wins over the type error in "sequence",
// which stands earlier on the line.
TEST(Loader, RefusesBadLinesWithExactTexts) {
  struct Case {
    std::string name, data, want;
    // Points at the global sentinel itself, so the loop below can compare addresses to work out
    // which of the two it is.
    const Sentinel* sentinel;
  } cases[] = {
      {"empty", "", "verifier: malformed export: no header line", &ErrMalformed},
      {"blank lines only", "\n  \n\t\n", "verifier: malformed export: no header line",
       &ErrMalformed},
      {"anchor first", R"({"type":"anchor"})",
       "verifier: malformed export: line 1: header must be the first line", &ErrMalformed},
      {"entry first after blank", "\n" + kEntry,
       "verifier: malformed export: line 2: header must be the first line", &ErrMalformed},
      {"two headers", kHeader + "\n" + kHeader,
       "verifier: malformed export: line 2: duplicate header", &ErrMalformed},
      {"capitalised type", kHeader + "\n" + R"({"type":"Entry"})",
       "verifier: malformed export: line 2: unknown line type \"Entry\"", &ErrMalformed},
      {"missing type", kHeader + "\n{}",
       "verifier: malformed export: line 2: missing type discriminator", &ErrMalformed},
      {"null type", kHeader + "\n" + R"({"type":null})",
       "verifier: malformed export: line 2: missing type discriminator", &ErrMalformed},
      {"null line", kHeader + "\nnull",
       "verifier: malformed export: line 2: missing type discriminator", &ErrMalformed},
      {"amount_usd null under v2",
       R"({"type":"header","schema":"vesk.export/v2"})"
       "\n"
       R"({"type":"entry","AMOUNT_USD":null})",
       "verifier: unsupported export schema: line 2: legacy amount_usd is not valid in "
       "vesk.export/v2",
       &ErrSchema},
      {"amount_usd before a type error",
       kHeader + "\n" + R"({"type":"entry","sequence":"7","amount_usd":1})",
       "verifier: unsupported export schema: line 2: legacy amount_usd is not valid in "
       "vesk.export/v2",
       &ErrSchema},
      {"unknown schema with an entry",
       R"({"type":"header","schema":"VESK.EXPORT/V3"})"
       "\n" +
           kEntry,
       "verifier: unsupported export schema: line 2: \"VESK.EXPORT/V3\"; re-export as "
       "vesk.export/v3",
       &ErrSchema},
      {"unicode type", kHeader + "\n" + R"({"type":"\u00e9\n"})",
       "verifier: malformed export: line 2: unknown line type \"\xc3\xa9\\n\"", &ErrMalformed},
  };
  for (const auto& c : cases) {
    auto got = LoadExportReader(c.data);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
    EXPECT_TRUE(got.error().is(*c.sentinel)) << c.name;
    // The other sentinel must not match, so callers can tell a malformed export from an
    // unsupported schema.
    EXPECT_FALSE(got.error().is(c.sentinel == &ErrSchema ? ErrMalformed : ErrSchema)) << c.name;
  }
}

// These are header lines, yet many of the bad values sit in members that belong to entries or
// anchors, such as "tier" or "witnesses": the line's type does not excuse a member from its type
// check. Integers must be written plainly, so 1.0 and 1e3 are refused although their values are
// whole, and 18446744073709551616 is 2^64, one more than a uint64 holds.
TEST(Loader, TypeChecksEveryKnownKeyOnEveryLine) {
  const std::string bad[] = {
      R"({"type":"header","sequence":"7"})",
      R"({"type":"header","head":{"tree_size":1.0}})",
      R"({"type":"header","head":{"signature":"not base64!"}})",
      R"({"type":"header","pre_anchor":"true"})",
      R"({"type":"header","exported_at":"2024-05-01T10:00:00"})",
      R"({"type":"header","exported_at":"2024-13-01T10:00:00Z"})",
      R"({"type":"header","head":"x"})",
      R"({"type":"header","witnesses":{}})",
      R"({"type":"header","timestamp":{"noop":"true"}})",
      R"({"type":"header","tombstone":{"from_sequence":-1}})",
      R"({"type":"header","tier":1e3})",
      R"({"type":"header","entry_count":18446744073709551616})",
      R"({"type":"header","sequence":true})",
      R"({"type":"header","capability":5})",
  };
  for (const auto& line : bad) {
    auto got = LoadExportReader(line);
    ASSERT_FALSE(got.ok()) << line;
    // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
    // message differs from line to line.
    EXPECT_EQ(got.error().message().rfind("verifier: malformed export: line 1: ", 0), 0u)
        << got.error().message();
  }
}

// Repeated members are applied in the order written, each over the result of the one before:
// "tier" goes from 4 to -1, and the two tombstones merge into one with all three fields set.
TEST(Loader, DecodesCaseFoldedRepeatedAndNullMembers) {
  std::string data =
      kHeader + "\n" +
      R"({"type":"entry","Tenant_ID":"t","SEQUENCE":4,"tier":4,"tier":-1,"grant_id":"g",)"
      R"("grant_id":null,"tombstone":{"reason":"r","from_sequence":1},)"
      R"("tombstone":{"to_sequence":2},"unknown":[1,{}]})"
      "\n" +
      R"({"type":"anchor","head":{"index":3,"log_id":"x"},"head":{"index":5},)"
      R"("witnesses":[{"witness_id":"a"},{"witness_id":"b"}],"witnesses":[{"signature":"AAAA"}]})"
      "\n" +
      R"({"type":"anchor","head":{"index":3},"head":null,"timestamp":null})";
  auto got = LoadExportReader(data);
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->Entries.size(), 1u);
  const EntryView& e = got->Entries[0];
  EXPECT_EQ(e.TenantID, "t");
  EXPECT_EQ(e.Sequence, 4u);
  EXPECT_EQ(e.Tier, -1);
  EXPECT_EQ(e.GrantID, "g");  // a later null leaves the field as it was
  ASSERT_TRUE(e.Tombstone);   // a repeated object decodes over the earlier one
  EXPECT_EQ(e.Tombstone->Reason, "r");
  EXPECT_EQ(e.Tombstone->FromSequence, 1u);
  EXPECT_EQ(e.Tombstone->ToSequence, 2u);
  ASSERT_EQ(got->Anchors.size(), 2u);
  // The second head replaces index 3 with 5 and says nothing of log_id, so "x" survives from the
  // first.
  EXPECT_EQ(got->Anchors[0].Head.Index, 5u);
  EXPECT_EQ(got->Anchors[0].Head.LogID, "x");
  ASSERT_EQ(got->Anchors[0].Witnesses.size(), 1u);  // a repeated array takes the new length
  // The second array has one item, so witness "b" is dropped, while item 0 is decoded over the old
  // item 0 and keeps its id.
  EXPECT_EQ(got->Anchors[0].Witnesses[0].WitnessID, "a");
  // "AAAA" is base64 for 24 zero bits, hence three zero bytes.
  EXPECT_EQ(got->Anchors[0].Witnesses[0].Signature, (Bytes{0, 0, 0}));
  EXPECT_EQ(got->Anchors[1].Head.Index, 0u);  // a null head is an all-empty head
  EXPECT_FALSE(got->Anchors[1].Timestamp);
}

// Blank lines are skipped but still numbered: blank, header, anchor k1, entry, spaces, anchor k2,
// bogus makes the bogus line number 7.
TEST(Loader, InterleavedLinesKeepTheirOrderAndBlankLinesCount) {
  std::string data = "\n" + kHeader + "\r\n" + R"({"type":"anchor","key_id":"k1"})" + "\n" +
                     kEntry + "\n  \n" + R"({"type":"anchor","key_id":"k2"})" + "\n" +
                     R"({"type":"bogus"})";
  auto got = LoadExportReader(data);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "verifier: malformed export: line 7: unknown line type \"bogus\"");
  // Cuts the text at its last newline, which removes the bogus line and leaves the k2 anchor as an
  // unterminated last line that must still load.
  data.resize(data.rfind('\n'));
  got = LoadExportReader(data);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->Anchors[0].KeyID, "k1");
  EXPECT_EQ(got->Anchors[1].KeyID, "k2");
  EXPECT_EQ(got->Entries.size(), 1u);
}

// The longest line is 4194303 bytes, one less than 4 MiB, not counting the newline but counting a
// carriage return before it.
TEST(Loader, LineLimitCountsTheCarriageReturn) {
  // Here len is the line's length up to the newline. The filler is len less the opening text, the
  // closing quote and brace, and one more byte when a carriage return follows.
  auto padded = [&](size_t len, const std::string& end) {
    std::string line = R"({"type":"anchor","key_id":")";
    line += std::string(len - line.size() - 2 - (end == "\r\n" ? 1 : 0), 'x');
    line += "\"}";
    return kHeader + "\n" + line + end;
  };
  EXPECT_TRUE(LoadExportReader(padded(4194303, "\r\n")).ok());
  EXPECT_TRUE(LoadExportReader(padded(4194303, "")).ok());
  // In the CRLF case the JSON text alone is 4194303 bytes and would fit; the carriage return takes
  // it over.
  for (auto [len, end] :
       {std::pair<size_t, std::string>{4194304, "\n"}, {4194304, ""}, {4194304, "\r\n"}}) {
    auto got = LoadExportReader(padded(len, end));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "verifier: malformed export: read export: line too long");
  }
  // 4194304 open brackets are also broken JSON, but the length is what must be reported.
  std::string brackets(4 << 20, '[');
  auto got = LoadExportReader(kHeader + "\n" + brackets + "\n");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "verifier: malformed export: read export: line too long");
}

// The loader accepts an unknown schema as long as no entry follows; the refusal table above shows
// the same kind of header failing at its first entry.
TEST(Loader, HeaderAfterBlankLinesAndUnjudgedSchema) {
  auto got = LoadExportReader(
      "\n\n"
      R"({"type":"header","schema":"other"})");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Header.Schema, "other");
}

}  // namespace
}  // namespace vesk
