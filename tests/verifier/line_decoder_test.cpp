// The direct line decoder against the loader built on a tree of JSON values (dom_loader.h): the
// same files load to the same records, and the same bad lines fail with the same texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dom_loader.h"
#include "json/writer.h"
#include "support/export_stream.h"
#include "support/export_writer.h"
#include "support/process.h"
#include "support/shared_cases.h"
#include "verifier/loader.h"
#include "verifier/result.h"
#include "verifier/verify.h"

namespace vesk {
namespace {

// Every field of a loaded export, as text.
std::string dump(const ExportFile& exp) {
  json::Writer w;
  auto bytes = [&](const Bytes& b) { w.string(base64Encode(b)); };
  auto head = [&](const TreeHead& h) {
    w.beginArray().string(h.Algorithm).string(h.LogID).unsignedInteger(h.Index);
    w.string(h.RootHash).unsignedInteger(h.TreeSize).time(h.SignedAt).boolean(h.PreAnchor);
    bytes(h.Signature);
    w.endArray();
  };
  const HeaderView& h = exp.Header;
  w.beginArray().string(h.SignatureAlgorithm).string(h.Schema).string(h.LogID).string(h.TenantID);
  w.time(h.ExportedAt).unsignedInteger(h.EntryCount).string(h.PublicKey).boolean(h.PreAnchor);
  head(h.Head);
  for (const EntryView& e : exp.Entries) {
    w.beginArray().string(e.TenantID).unsignedInteger(e.Sequence).string(e.RecordHash);
    w.string(e.IntentID).string(e.ActorID).string(e.Capability).integer(e.Tier);
    w.boolean(e.Allowed).string(e.GrantID).integer(e.AmountMinor).string(e.AmountCurrency);
    w.time(e.OccurredAt).time(e.LinkedAt).string(e.ChainHash).string(e.Leaf);
    if (e.Tombstone) {
      const TombstoneView& t = *e.Tombstone;
      w.beginArray().unsignedInteger(t.FromSequence).unsignedInteger(t.ToSequence);
      w.string(t.Reason).string(t.AuthorizedBy).string(t.PolicyID);
      w.unsignedInteger(t.RecordCount).unsignedInteger(t.ReceiptCount).time(t.RemovedAt);
      w.endArray();
    } else {
      w.null();
    }
    w.endArray();
  }
  for (const AnchorView& a : exp.Anchors) {
    w.beginArray();
    head(a.Head);
    w.string(a.KeyID).string(a.Algorithm);
    if (a.Timestamp) {
      const TimestampView& t = *a.Timestamp;
      w.beginArray().string(t.Authority).string(t.Digest).time(t.TimeAt);
      bytes(t.Token);
      w.boolean(t.Noop).string(t.Verified).endArray();
    } else {
      w.null();
    }
    for (const WitnessView& wi : a.Witnesses) {
      w.beginArray().string(wi.WitnessID);
      bytes(wi.PublicKey);
      bytes(wi.Signature);
      w.time(wi.SignedAt).string(wi.KeyHolder).endArray();
    }
    w.endArray();
  }
  w.endArray();
  return w.take();
}

// Loads data with both loaders and expects the same file or the same error.
void expectSameLoad(const std::string& name, const std::string& data) {
  auto want = reference::LoadExportReader(data);
  auto got = LoadExportReader(data);
  ASSERT_EQ(got.ok(), want.ok()) << name << ": "
                                 << (want.ok() ? got.error().message() : want.error().message());
  if (!want.ok()) {
    EXPECT_EQ(got.error().message(), want.error().message()) << name;
    EXPECT_EQ(got.error().is(ErrSchema), want.error().is(ErrSchema)) << name;
    EXPECT_EQ(got.error().is(ErrMalformed), want.error().is(ErrMalformed)) << name;
    return;
  }
  EXPECT_EQ(dump(*got), dump(*want)) << name;
}

const std::string kHeader =
    R"({"type":"header","schema":"vesk.export/v3","tenant_id":"t","entry_count":1})";

TEST(LineDecoder, DecodesLikeTheValueTreeLoader) {
  const std::string lines[] = {
      // Names: exact, case-folded, KELVIN SIGN and LONG S folding onto ASCII, escaped names.
      R"({"type":"entry","Tenant_ID":"a","SEQUENCE":3,"\u212aey_id":"k","\u017fchema":"x"})",
      R"({"t\u0079pe":"entry","tenant_id":"a","sequence":1})",
      R"({"type":"entry","tenant_id":"exact","TENANT_ID":"folded"})",
      R"({"type":"entry","TENANT_ID":"folded","tenant_id":"exact"})",
      // Repeated members decoded over earlier ones, nulls leaving fields as they are.
      R"({"type":"entry","sequence":1,"sequence":2,"actor_id":"x","actor_id":null})",
      R"({"type":"entry","tombstone":{"from_sequence":1,"reason":"r"},"tombstone":{"to_sequence":2}})",
      R"({"type":"entry","tombstone":{"from_sequence":1},"tombstone":null})",
      R"({"type":"anchor","witnesses":[{"witness_id":"a","key_holder":"h"},{"witness_id":"b"}],)"
      R"("witnesses":[null,{"signed_at":"2024-01-01T00:00:00Z"}]})",
      R"({"type":"anchor","witnesses":[{"witness_id":"a"}],"witnesses":null})",
      R"({"type":"anchor","head":{"tree_size":2,"signature":"AAAA"},"head":{"index":3}})",
      R"({"type":"anchor","head":{"signature":"AAAA"},"head":{"signature":null}})",
      R"({"type":"anchor","timestamp":{"noop":true,"token":"AQI=","time":"2024-01-01T01:02:03.5+01:00"}})",
      R"({"type":"header","schema":"vesk.export/v3"})",
      // Strings: escapes, surrogates, invalid UTF-8 replaced, characters the canonical form
      // escapes.
      R"({"type":"entry","actor_id":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\ud83d\ude00x","grant_id":"<&>"})",
      "{\"type\":\"entry\",\"actor_id\":\"a\xff\xfe\",\"intent_id\":\"\xe2\x82\",\"grant_id\":"
      "\"\xc3\xa9\"}",
      "{\"type\":\"entry\",\"act\xffor_id\":\"x\",\"capability\":\"\xed\xa0\x80\"}",
      R"({"type":"entry","actor_id":"\ud83d","intent_id":"\ude00x","grant_id":"\ud83d\u0041"})",
      // Numbers at and past their bounds, unknown members of every kind, white space.
      R"({"type":"entry","sequence":18446744073709551615,"tier":-9223372036854775808,"amount_minor":9223372036854775807})",
      R"(  { "type" : "entry" , "x" : [ 1 , { "y" : [ ] } , "s\"}" ] , "sequence" : 0 }  )",
      R"({"type":"entry","occurred_at":"2024-02-29T23:59:59.123456789123Z","linked_at":"0001-01-01T00:00:00Z"})",
      R"({"type":"entry","AMOUNT_USD":null})",
      R"({"type":"entry","amount_usd":{"a":1},"sequence":"x"})",
      // Refusals: the first one counts, later members are still decoded.
      R"({"type":"entry","sequence":"7"})",
      R"({"type":"entry","sequence":1.0})",
      R"({"type":"entry","sequence":1e3})",
      R"({"type":"entry","sequence":-1})",
      R"({"type":"entry","sequence":18446744073709551616})",
      R"({"type":"entry","tier":9223372036854775808})",
      R"({"type":"entry","tier":-0})",
      R"({"type":"entry","allowed":"true","tier":"1"})",
      R"({"type":"entry","tier":"1","allowed":"true"})",
      R"({"type":"entry","occurred_at":"2024-13-01T00:00:00Z"})",
      R"({"type":"entry","occurred_at":"2024-01-01 00:00:00Z"})",
      R"({"type":"entry","occurred_at":5})",
      R"({"type":"entry","tombstone":[]})",
      R"({"type":"entry","tombstone":{"record_count":-1}})",
      R"({"type":"anchor","witnesses":{}})",
      R"({"type":"anchor","witnesses":[1,{"public_key":"not base64"}]})",
      R"({"type":"anchor","head":{"signature":"AAA"}})",
      R"({"type":"anchor","head":"x"})",
      R"({"type":"anchor","timestamp":true})",
      R"({"type":"header","entry_count":-1})",
      R"({"type":"header","sequence":"7"})",
      // The kind of the line, and lines that are not objects or not JSON.
      R"({"type":1})",
      R"({"sequence":"x","type":1})",
      R"({"type":1,"type":"entry"})",
      R"({"type":"entry","type":null})",
      R"({"type":"entry","TYPE":"anchor"})",
      R"({"Type":"Anchor"})",
      R"({"type":""})",
      R"([1,2])",
      R"("entry")",
      "null",
      "7",
      R"({"type":"entry",})",
      R"({"type":"entry"} x)",
      R"({"type":"entry","a":[1 2]})",
      R"({"type":"entry","a":tru})",
      R"({"type":"entry","a":"\x"})",
      "{\"type\":\"entry\",\"a\":\"\x01\"}",
      R"({"type":"entry","a":"\u12"})",
      R"({"type":"entry","a":01})",
      R"({"type":"entry","a":-})",
      R"({"type":"entry")",
      std::string(R"({"type":"entry","x":)") + std::string(1100, '[') + std::string(1100, ']') +
          "}",
      std::string(R"({"type":"entry","x":)") + std::string(998, '[') + std::string(998, ']') + "}",
  };
  for (const std::string& line : lines) {
    expectSameLoad(line, kHeader + "\n" + line + "\n");
    // The same line twice: the record of the first must not leak into the second.
    expectSameLoad(line + " (twice)", kHeader + "\n" + line + "\n" + line + "\r\n");
  }
  // Lines that follow a richer line start empty.
  expectSameLoad("rich then bare",
                 kHeader + "\n" +
                     R"({"type":"entry","sequence":5,"tombstone":{"reason":"r"},"actor_id":"a"})" +
                     "\n" + R"({"type":"entry"})" + "\n");
}

// Lines are checked as JSON in the same pass that decodes them: every broken variant of a line
// that touches each kind of value fails with the JSON reader's message, and every variant that is
// still JSON decodes as the value-tree loader decodes it.
TEST(LineDecoder, ChecksSyntaxWhileDecoding) {
  const std::string line =
      R"({"type":"anchor","head":{"index":2,"tree_size":3,"pre_anchor":false,"root_hash":"a\u00e9\n"},)"
      R"("witnesses":[{"witness_id":"w","signed_at":null},null],"extra":[1.5e-3,{"x":[true]}],)"
      R"("key_id":"k","sequence":-0,"timestamp":{"noop":true,"digest":"d"}})";
  const std::string damage[] = {"",  " ", "\"", ",", ":",  "}",   "]",
                                "{", "[", "0",  "x", "\\", "\x01"};
  for (size_t i = 0; i <= line.size(); ++i) {
    for (const std::string& d : damage) {
      for (bool replace : {false, true}) {
        if (replace && i == line.size()) continue;
        std::string bad = line.substr(0, i) + d + line.substr(replace ? i + 1 : i);
        expectSameLoad(bad, kHeader + "\n" + bad + "\n");
      }
    }
    expectSameLoad("prefix", kHeader + "\n" + line.substr(0, i) + "\n");
  }
}

TEST(LineDecoder, LoadsGeneratedExportsLikeTheValueTreeLoader) {
  testing::TempDir dir;
  testing::BulkExportSpec spec;
  spec.entries = 300;
  spec.earlierAnchors = {1, 150};
  const std::string path = (dir.path() / "bulk.jsonl").string();
  ASSERT_FALSE(testing::writeBulkExport(path, spec));
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  expectSameLoad("bulk", ss.str());
  std::vector<EntryView> entries = testing::sampleEntries(5);
  entries[2].Tombstone = TombstoneView{1, 1, "retention", "ops", "p", 2, 0, entries[2].LinkedAt};
  expectSameLoad("sample", testing::writeExport(testing::makeExport(entries)));
}

// The streamed verification (entries chained and indexed as they are read) against verifying
// the fully loaded file, on every export of the shared cases and on generated ones.
std::string resultText(const Result& r) {
  auto [text, err] = MarshalResult(r);
  return err ? err->message() : text;
}

void expectSameVerification(const std::string& name, const std::string& data,
                            const Bytes& key = {}) {
  VerifyOptions opts;
  Result streamed = VerifyExportReaderResult(data, key, opts);
  // A helper thread or none: the same bytes.
  EXPECT_EQ(resultText(verifyExportData(data, key, opts, true)), resultText(streamed)) << name;
  EXPECT_EQ(resultText(verifyExportData(data, key, opts, false)), resultText(streamed)) << name;
  auto exp = LoadExportReader(data);
  if (!exp) {
    EXPECT_EQ(streamed.Errors, std::vector<std::string>{exp.error().message()}) << name;
    return;
  }
  EXPECT_EQ(resultText(streamed), resultText(verifyParsed(*exp, key, opts))) << name;
}

TEST(StreamedVerification, MatchesVerifyingTheLoadedFile) {
  namespace fs = std::filesystem;
  size_t seen = 0;
  // Every export of the shared cases, or of the examples where the shared cases may be missing.
  fs::path cases = testing::sharedCases();
  if (cases.empty()) cases = fs::path(VESK_SOURCE_DIR) / "examples";
  for (const auto& entry :
       fs::recursive_directory_iterator(cases, fs::directory_options::skip_permission_denied)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".jsonl") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    expectSameVerification(entry.path().string(), ss.str());
    ++seen;
  }
  std::vector<EntryView> entries = testing::sampleEntries(40);
  entries[7].Sequence = 7;  // a repeated sequence
  entries[9].ActorID = "enc:v1:abc";
  entries[12].Capability = "journal.key-shred";
  entries[20].TenantID = "other";
  entries[30].Tombstone = TombstoneView{3, 4, "retention", "ops", "", 0, 0, entries[30].LinkedAt};
  ExportFile exp = testing::makeExport(entries);
  const std::string text = testing::writeExport(exp);
  expectSameVerification("sample", text, testing::logKey().pub);
  // Many broken entries: the error list is capped the same way.
  std::string broken = text;
  for (size_t at = broken.find("\"leaf\":\""); at != std::string::npos;
       at = broken.find("\"leaf\":\"", at + 1)) {
    broken[at + 8] = broken[at + 8] == '0' ? '1' : '0';
  }
  expectSameVerification("broken leaves", broken, testing::logKey().pub);
  std::vector<EntryView> clean = testing::sampleEntries(40);
  clean.erase(clean.begin() + 10, clean.begin() + 12);
  clean[15].Tombstone = TombstoneView{11, 12, "retention", "ops", "", 0, 0, clean[15].LinkedAt};
  expectSameVerification("gapped", testing::writeExport(testing::makeExport(clean)),
                         testing::logKey().pub);
  // Enough entries to fill several batches of the helper thread, with a partial one at the end.
  testing::TempDir dir;
  testing::BulkExportSpec spec;
  spec.entries = 2111;
  spec.earlierAnchors = {1000};
  const std::string path = (dir.path() / "bulk.jsonl").string();
  ASSERT_FALSE(testing::writeBulkExport(path, spec));
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  expectSameVerification("bulk", ss.str(), testing::logKey().pub);
  std::string bulk = ss.str();
  bulk.replace(bulk.find("\"sequence\":1500"), 15, "\"sequence\":1499");
  expectSameVerification("bulk with a repeated sequence", bulk, testing::logKey().pub);
  // A read that ends early, deep in the file: the first fault in file order is the one reported,
  // whichever thread decoded the lines around it.
  std::string cut = ss.str();
  cut.insert(cut.find("\"sequence\":1700"), "\"sequence\":,");
  cut.insert(cut.find("\"sequence\":1900"), "\"type\":\"bogus\",");
  expectSameVerification("bulk with a line that is not JSON", cut, testing::logKey().pub);
  std::string overlong = ss.str();
  overlong.insert(overlong.find("\"sequence\":1800"),
                  "\"note\":\"" + std::string(kMaxLineBytes, 'x') + "\",");
  expectSameVerification("bulk with an overlong line", overlong, testing::logKey().pub);
  std::cout << "shared case exports compared: " << seen << "\n";
}

// With exactly one finding more than a result shows, and nothing else wrong, the last line of the
// errors is the truncation line; with exactly as many, it is not.
TEST(StreamedVerification, KeepsEnoughChainFindingsForTheErrorCap) {
  for (size_t broken : {kMaxErrors, kMaxErrors + 1}) {
    ExportFile exp = testing::makeExport(testing::sampleEntries(30));
    for (size_t i = 0; i < broken; ++i) {
      std::string& leaf = exp.Entries[i].Leaf;
      leaf[0] = leaf[0] == '0' ? '1' : '0';
    }
    Result res = VerifyExportReaderResult(testing::writeExport(exp), testing::logKey().pub, {});
    ASSERT_EQ(res.Errors.size(), broken) << broken;
    EXPECT_EQ(res.Errors.front().rfind("verifier: hash chain does not verify: entry 0 (sequence "
                                       "1): leaf is ",
                                       0),
              0u);
    EXPECT_EQ(res.Errors.back() == kErrorsTruncated, broken > kMaxErrors) << res.Errors.back();
  }
}

}  // namespace
}  // namespace vesk
