// The row readers against a reference reader of strict JSON written in tests/support: a row
// either reader reads agrees with what the reference reads in the line, a line the reference
// refuses is refused for the fault it finds first, and well-formed lines of many shapes are
// accepted by both readers. Seals come from the test writer, which computes them on its own.

#include "evaluation/rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/records_stream.h"
#include "support/records_writer.h"
#include "support/row_reference.h"
#include "support/strict_reference.h"
#include "util/text.h"

namespace vesk::evaluation {
namespace {

using namespace vesk::testing;

std::string show(std::string_view line) {
  return std::string(line.substr(0, 300)) + (line.size() > 300 ? "..." : "");
}

// Reads a line with the one-pass reader, the thorough reader and the two together, each checked
// against the reference reader: a row read agrees with what the reference reads in the line, and
// a line whose JSON the reference refuses is refused for the fault the reference finds first.
// Returns whether the one-pass reader accepted.
bool readBothWays(std::string_view line) {
  SCOPED_TRACE(show(line));
  const strictReference ref(line);
  rowScratch scratch;
  sidecarRow fast;
  const bool accepted = scanRow(line, scratch, fast);
  if (accepted) {
    EXPECT_EQ(rowDisagreement(line, fast), "");
  }
  textArena arena;
  for (const auto& got : {readRowStrictly(2, line, arena), readRow(2, line, scratch, arena)}) {
    if (got) {
      EXPECT_EQ(rowDisagreement(line, *got), "");
    }
    if (ref.fault() == strictReference::Fault::None || ref.undetermined()) continue;
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(got);
    if (got) continue;
    const std::string want = strictMessage(ref);
    if (want.empty()) {
      EXPECT_EQ(got.error().message().rfind("sidecar line 2: ", 0), 0u) << got.error().message();
    } else {
      EXPECT_EQ(got.error().message(), "sidecar line 2: " + want);
    }
  }
  return accepted;
}

// A well-formed line: every reader accepts it, with the row the reference reads in it.
void expectAccepted(std::string_view line) {
  EXPECT_TRUE(readBothWays(line)) << "declined: " << show(line);
  textArena arena;
  auto slow = readRowStrictly(2, line, arena);
  EXPECT_TRUE(slow) << show(line) << "\n" << (slow ? "" : slow.error().message());
}

// The JSON strings of a line, each marked as a key when a colon follows it.
struct stringSpan {
  size_t begin = 0, end = 0;  // the quotation marks included
  bool key = false;
};

std::vector<stringSpan> stringsOf(std::string_view text) {
  std::vector<stringSpan> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    stringSpan s{i, i + 1};
    while (s.end < text.size() && text[s.end] != '"') s.end += text[s.end] == '\\' ? 2 : 1;
    ++s.end;
    size_t j = s.end;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    s.key = j < text.size() && text[j] == ':';
    out.push_back(s);
    i = s.end - 1;
  }
  return out;
}

// The line with each string (keys or values, as chosen) rewritten by f.
std::string rewriteStrings(std::string_view line, bool keys,
                           const std::function<std::string(std::string_view)>& f) {
  std::string out;
  size_t at = 0;
  for (const stringSpan& s : stringsOf(line)) {
    if (s.key != keys) continue;
    out.append(line.substr(at, s.begin - at));
    out += '"' + f(line.substr(s.begin + 1, s.end - s.begin - 2)) + '"';
    at = s.end;
  }
  out.append(line.substr(at));
  return out;
}

// The line with white space after every brace, bracket, comma and colon outside strings, and
// around the whole.
std::string spaced(std::string_view line) {
  std::string out = " \t";
  bool inString = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    out += c;
    if (inString) {
      if (c == '\\') out += line[++i];
      if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') out += " \t\r ";
  }
  return out + " \r";
}

// A record with texts that need escapes, non-ASCII text, instants with offsets and fractions,
// and numbers at the ends of their ranges.
RecordSpec unusualRecord() {
  RecordSpec r = defaultRecord(7);
  r.intent["actor_id"] = std::string("actor \"q\" \\ <a&b> \x01\x1f tab\t nl\n");
  r.intent["capability"] =
      std::string("caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8 \xE2\x80\xA9 end");
  r.intent["resource_id"] = std::string("files/\xE6\x97\xA5\xE6\x9C\xAC/\x7f");
  r.intent["tier"] = int64_t{-1};
  r.intent["amount_minor"] = int64_t{INT64_MIN};
  r.intent["amount_at_risk_minor"] = int64_t{INT64_MAX};
  r.intent["task_revision"] = uint64_t{UINT64_MAX};
  r.intent["requested_at"] = TimeText{"2024-05-01T10:00:05.250+02:00", "2024-05-01T08:00:05.25Z"};
  r.intent["observation_expires_at"] =
      TimeText{"2024-12-31T23:59:59.999999999-05:30", "2025-01-01T05:29:59.999999999Z"};
  r.intent["human_free_approval_at"] = TimeText{"0001-01-01T00:00:00Z", ""};
  r.intent["human_free_approval"] = true;
  r.intent["brokered"] = false;
  r.decision["defer"] = true;
  r.decision["grant_ttl"] = int64_t{-300};
  r.decision["reason"] = std::string("");
  r.record["sealed_at"] =
      TimeText{"2024-05-01T10:00:05.1234567890+02:00", "2024-05-01T08:00:05.123456789Z"};
  r.record["engine_version"] = std::string("engine \xE2\x80\x94 3");
  r.intentExtra["tombstone"] = "null";
  r.intentExtra["external_refs"] = "[ ]";
  return r;
}

// Well-formed record and receipt lines of many shapes.
std::vector<std::string> wellFormedLines() {
  std::vector<std::string> lines;
  for (uint64_t n = 1; n <= 3; ++n) lines.push_back(recordLine(defaultRecord(n)));
  // The generated records vary the optional intent members; the rarest comes every 29th.
  for (uint64_t n = 1; n <= 60; ++n) lines.push_back(recordLine(bulkRecord(n, 700)));
  lines.push_back(recordLine(unusualRecord()));
  {
    RecordSpec r = defaultRecord(8);
    r.record.erase("policy_bundle_hash");
    r.record.erase("input_hash");
    r.record.erase("evaluator_input");
    r.intentExtra["external_refs"] = "null";
    lines.push_back(recordLine(r));
  }
  {
    RecordSpec r = defaultRecord(9);
    r.intent["execution_root_task_id"] = std::string("root-9");
    r.intent["execution_constraints_hash"] = sha256Hex("constraints");
    r.intent["defers_intent_id"] = std::string("intent-8");
    r.intent["deferral_expires_at"] = TimeText{"2024-06-01T00:00:00+01:00", "2024-05-31T23:00:00Z"};
    r.intent["brokered"] = true;
    lines.push_back(recordLine(r));
  }
  const RecordSpec r = defaultRecord(1);
  lines.push_back(receiptLine(r));
  lines.push_back(receiptLine(r, "grant-1"));
  lines.push_back(receiptLine(
      r, "grant-1",
      {{"signature", R"("c2lnbmF0dXJl")"},
       {"issued_at", R"("2024-05-01T08:00:14Z")"},
       {"chain", R"({"prev":null,"links":[1,-2.5e+3,true,false,{"a":{"b":[]}}],"n":0})"},
       {"empty", "{}"}}));
  return lines;
}

TEST(ScanRow, AcceptsWellFormedLinesAsTheThoroughReaderDoes) {
  for (const std::string& line : wellFormedLines()) expectAccepted(line);
}

TEST(ScanRow, TheKeyIsTheSealTheWriterComputed) {
  const RecordSpec r = unusualRecord();
  rowScratch scratch;
  sidecarRow row;
  // The row's views point into the line, which must outlive them.
  const std::string line = recordLine(r);
  ASSERT_TRUE(scanRow(line, scratch, row));
  EXPECT_TRUE(row.isRecord);
  EXPECT_EQ(row.key, storedRecordHash(r));
  EXPECT_EQ(row.record.recordHash, storedRecordHash(r));
  EXPECT_EQ(row.record.sequence, 7u);
  EXPECT_EQ(row.record.tier, -1);
  EXPECT_EQ(row.record.amountMinor, INT64_MIN);
  EXPECT_EQ(row.record.actorID, "actor \"q\" \\ <a&b> \x01\x1f tab\t nl\n");
  EXPECT_EQ(row.record.sealedAt.nanos, 123456789);
  EXPECT_EQ(row.record.sealedAt.offset, 7200);
}

TEST(ScanRow, AcceptsTheSameLinesWrittenOtherwise) {
  // Plain letters e and slashes written as escapes; escapes already there stay as they are.
  auto escapeValue = [](std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\') {
        size_t len = s[i + 1] == 'u' ? 6 : 2;
        out.append(s.substr(i, len));
        i += len - 1;
      } else if (s[i] == 'e') {
        out += "\\u0065";
      } else if (s[i] == '/') {
        out += "\\/";
      } else {
        out += s[i];
      }
    }
    return out;
  };
  for (const std::string& line : wellFormedLines()) {
    expectAccepted(spaced(line));
    expectAccepted(rewriteStrings(line, false, escapeValue));
  }
}

TEST(ScanRow, KeysAreComparedDecoded) {
  // Keys are decoded before they are looked up, so escaped keys read as the keys they stand for;
  // readRow gives the same row as the thorough reader.
  const std::string line = recordLine(defaultRecord(1));
  const std::string escapedKeys = rewriteStrings(line, true, [](std::string_view k) {
    return strf("\\u%04x", static_cast<unsigned>(k[0])) + std::string(k.substr(1));
  });
  ASSERT_NE(escapedKeys, line);
  auto sameAsThorough = [](const std::string& text) {
    expectAccepted(text);
    rowScratch scratch;
    sidecarRow row;
    ASSERT_TRUE(scanRow(text, scratch, row)) << show(text);
    EXPECT_EQ(row.key, storedRecordHash(defaultRecord(1)));
  };
  sameAsThorough(escapedKeys);
  std::string firstKeyEscaped = line;
  firstKeyEscaped.replace(firstKeyEscaped.find("\"type\""), 6, R"("\u0074ype")");
  sameAsThorough(firstKeyEscaped);
  // Invalid UTF-8 in an ignored receipt key: the key is decoded with a replacement character.
  const std::string receipt = receiptLine(defaultRecord(1), "", {{"x\xff", "1"}});
  sameAsThorough(receipt);
  // A key written twice, once escaped, is the same key.
  std::string repeated = receiptLine(defaultRecord(1), "", {{"x", "1"}, {"y", "2"}});
  repeated.replace(repeated.find(R"("y":)"), 4, R"("\u0078":)");
  rowScratch scratch;
  sidecarRow row;
  EXPECT_FALSE(scanRow(repeated, scratch, row));
  textArena arena;
  auto strict = readRowStrictly(2, repeated, arena);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message(), "sidecar line 2: duplicate or invalid JSON key: x");
}

TEST(ScanRow, NestingAtTheLimit) {
  // The receipt is at depth 2 and its members at depth 3: arrays nested 126 deep reach depth 128.
  auto nested = [](int n, std::string_view inner) {
    return std::string(static_cast<size_t>(n), '[') + std::string(inner) +
           std::string(static_cast<size_t>(n), ']');
  };
  const RecordSpec r = defaultRecord(1);
  EXPECT_TRUE(readBothWays(receiptLine(r, "", {{"deep", nested(126, "")}})));
  EXPECT_FALSE(readBothWays(receiptLine(r, "", {{"deep", nested(127, "")}})));
  EXPECT_FALSE(readBothWays(receiptLine(r, "", {{"deep", nested(126, "1")}})));
  EXPECT_TRUE(readBothWays(receiptLine(r, "", {{"deep", nested(125, "{}")}})));
  EXPECT_FALSE(readBothWays(receiptLine(r, "", {{"deep", nested(126, "{}")}})));
}

// Lines that are refused, or that differ from a well-formed line in one place: whatever the
// one-pass reader accepts, the thorough reader accepts the same way.
TEST(ScanRow, AgreesOnAlteredLines) {
  const std::string record = recordLine(defaultRecord(1));
  const std::string receipt =
      receiptLine(defaultRecord(1), "grant-1", {{"extra", R"({"a":[1,"x"]})"}});
  auto replaced = [](std::string line, std::string_view from, std::string_view to) {
    size_t at = line.find(from);
    if (at != std::string::npos) line.replace(at, from.size(), to);
    return line;
  };
  std::vector<std::string> lines = {
      "",
      "   ",
      "null",
      "[]",
      "{}",
      R"({"type":"record"})",
      R"({"type":"receipt","record_hash":")" + storedRecordHash(defaultRecord(1)) +
          R"(","sequence":1,"receipt":{}})",
      R"({"type":"receipt","record_hash":")" + storedRecordHash(defaultRecord(1)) +
          R"(","sequence":1,"receipt":null})",
      record + " x",
      record + "{}",
      record.substr(0, record.size() - 1),
      replaced(record, R"("type":"record")", R"("type":"receipt")"),
      replaced(record, R"("type":"record")", R"("type":"header")"),
      replaced(record, R"("type":"record")", R"("type":null)"),
      replaced(record, R"("type":"record")", R"("type":"record","type":"record")"),
      replaced(record, R"("sequence":1,)", R"("sequence":1.0,)"),
      replaced(record, R"("sequence":1,)", R"("sequence":-1,)"),
      replaced(record, R"("sequence":1,)", R"("sequence":1e0,)"),
      replaced(record, R"("sequence":1,)", R"("sequence":null,)"),
      replaced(record, R"("sequence":1,)", R"("sequence":"1",)"),
      replaced(record, R"("sequence":1,)", R"("sequence":01,)"),
      replaced(record, R"("sequence":1,)", R"("sequence":18446744073709551616,)"),
      replaced(record, R"("sequence":1,)", R"("Sequence":1,)"),
      replaced(record, R"("sequence":1,)", R"("sequence":1,"note":1,)"),
      replaced(record, R"("tier":2)", R"("tier":2,"tier":2)"),
      replaced(record, R"("tier":2)", R"("tier":9223372036854775808)"),
      replaced(record, R"("tier":2)", R"("tier":-9223372036854775808)"),
      replaced(record, R"("allowed":true)", R"("allowed":1)"),
      replaced(record, R"("allowed":true)", R"("allowed":tru)"),
      replaced(record, R"("allowed":true)", R"("allowed":null)"),
      replaced(record, R"("reason":"policy matched")", R"("reason":null)"),
      replaced(record, R"("reason":"policy matched")", R"("reason":"policy\u0020matched")"),
      replaced(record, R"("reason":"policy matched")", R"("reason":"policy\x matched")"),
      replaced(record, R"("reason":"policy matched")", "\"reason\":\"policy\x01matched\""),
      replaced(record, R"("reason":"policy matched")", R"("reason":"\ud800")"),
      replaced(record, "\"intent\":{", R"("intent":{"tombstone":{},)"),
      replaced(record, "\"intent\":{", R"("intent":{"tombstone":null,)"),
      replaced(record, "\"intent\":{", R"("intent":{"external_refs":[1],)"),
      replaced(record, "\"intent\":{", R"("intent":{"external_refs":{},)"),
      replaced(record, "\"intent\":{", R"("intent":{"external_refs":[],"external_refs":[],)"),
      replaced(record, "\"intent\":{", R"("intent":null,"x":{)"),
      replaced(record, "\"decision\":{", R"("decision":[],"x":{)"),
      replaced(record, R"("sealed_at":")", R"("sealed_at":"x)"),
      replaced(record, R"("policy_bundle_id":"bundle-1")", R"("policy_bundle_id":"")"),
      replaced(record, R"("record_hash":")", R"("record_hash":"A)"),
      replaced(record, "\"record\":{", R"("receipt":{},"record":{)"),
      replaced(receipt, R"("grant_id":"grant-1")", R"("grant_id":7)"),
      replaced(receipt, R"("grant_id":"grant-1")", R"("grant_id":null)"),
      replaced(receipt, R"("grant_id":"grant-1")", R"("grant_id":"a","grant_id":"a")"),
      replaced(receipt, R"("extra":{"a")", R"("extra":{"a":0,"a")"),
      replaced(receipt, "\"receipt\":{", R"("record":{},"receipt":{)"),
      replaced(receipt, "\"receipt\":{", R"("receipt":[],"x":{)"),
  };
  for (const std::string& line : lines) readBothWays(line);

  // Every byte taken out, and every byte replaced by one of a few telling ones.
  const std::string telling = std::string("\"\\{}[],: 0-.enat\x01\x7f", 19) + "\xc3\xff";
  for (const std::string& base : {record, receipt}) {
    for (size_t i = 0; i < base.size(); ++i) {
      readBothWays(std::string(base).erase(i, 1));
      for (char c : telling) {
        if (c == base[i]) continue;
        std::string line = base;
        line[i] = c;
        readBothWays(line);
      }
    }
  }
}

}  // namespace
}  // namespace vesk::evaluation
