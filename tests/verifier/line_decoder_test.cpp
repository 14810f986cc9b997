// The line decoder against expectations that do not come from it: decoded lines give records
// written out by hand, a line that is not JSON fails with the message for the first fault that a
// separate JSON checker finds (support/json_reference.h), and generated exports load to the
// records they were written from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "export_description.h"
#include "json/value.h"
#include "support/export_stream.h"
#include "support/export_writer.h"
#include "support/process.h"
#include "support/whole_export.h"
#include "verifier/loader.h"

namespace vesk {
namespace {

using namespace vesk::testing;

// What a line of the table must give after kHeader: records, a refusal, or the reference's
// syntax message.
struct Want {
  enum Kind { Records, Malformed, Schema, NotJSON } kind;
  // Holds neither the prefix of a message nor the space before a record, since expectedOutcome
  // adds both. Under Records, an empty text means that the line adds nothing to the header's
  // record.
  std::string text;
};
Want records(std::string r) {
  return {Want::Records, std::move(r)};
}
Want malformed(std::string m) {
  return {Want::Malformed, std::move(m)};
}
// Kept apart from malformed because the outcome begins with another word: a line can be
// well-formed JSON with sound values and still be refused for a member that the schema does not
// take.
Want schema(std::string m) {
  return {Want::Schema, std::move(m)};
}
// One value serves every row that is not JSON. The message depends on the line itself, so
// expectedOutcome asks the reference for it and the text stays empty.
const Want kNotJSON{Want::NotJSON, ""};

// The outcome of kHeader followed by `copies` copies of the line.
std::string expectedOutcome(const std::string& line, const Want& want, int copies) {
  switch (want.kind) {
    case Want::Records: {
      std::string out = kHeaderRecord;
      // Each copy adds a space and the record: for entry{} and two copies the result is
      // kHeaderRecord followed by " entry{} entry{}". An empty text ends the loop before its first
      // round.
      for (int i = 0; i < copies && !want.text.empty(); ++i) out += " " + want.text;
      return out;
    }
    case Want::Malformed:
      return "malformed: line 2: " + want.text;
    case Want::Schema:
      return "schema: line 2: " + want.text;
    case Want::NotJSON:
      // The fallback covers a row marked kNotJSON whose line the reference takes as JSON. There is
      // no message to unwrap then, and the text in its place makes the disagreement readable in
      // the failed comparison.
      return "malformed: line 2: " + notJSON(line).value_or("(the reference accepts the line)");
  }
  // Reached only if kind holds none of the four values; each case above returns by itself.
  return {};
}

TEST(LineDecoder, DecodesLinesIntoTheRecordsWrittenOutByHand) {
  const std::string r = kReplacement;
  // Fields at their zero value do not appear in the expected records, so "sequence":0, "tier":-0
  // and the time 0001-01-01T00:00:00Z leave no trace. Repeated witnesses arrays merge by position:
  // the second array's null leaves witness a as it was, and its object adds signed_at to witness
  // b. A wrong type member is reported even when a bad sequence stands before it, and a second
  // header is a duplicate whatever else is wrong in it. The nesting rows want 998 arrays inside
  // the object taken and 1100 refused.
  const std::pair<std::string, Want> rows[] = {
      // Names: exact, case-folded, KELVIN SIGN and LONG S folding onto ASCII, escaped names.
      {R"({"type":"entry","Tenant_ID":"a","SEQUENCE":3,"\u212aey_id":"k","\u017fchema":"x"})",
       records(R"(entry{tenant_id="a" sequence=3})")},
      {R"({"t\u0079pe":"entry","tenant_id":"a","sequence":1})",
       records(R"(entry{tenant_id="a" sequence=1})")},
      {R"({"type":"entry","tenant_id":"exact","TENANT_ID":"folded"})",
       records(R"(entry{tenant_id="folded"})")},
      {R"({"type":"entry","TENANT_ID":"folded","tenant_id":"exact"})",
       records(R"(entry{tenant_id="exact"})")},
      // Repeated members decoded over earlier ones, nulls leaving fields as they are.
      {R"({"type":"entry","sequence":1,"sequence":2,"actor_id":"x","actor_id":null})",
       records(R"(entry{sequence=2 actor_id="x"})")},
      {R"({"type":"entry","actor_id":"\u0041","actor_id":"b","grant_id":"c","grant_id":"\u0044"})",
       records(R"(entry{actor_id="b" grant_id="D"})")},
      {R"({"type":"entry","leaf":"\u0041long enough not to fit a short string","leaf":"\u0042"})",
       records(R"(entry{leaf="B"})")},
      {R"({"type":"entry","tombstone":{"from_sequence":1,"reason":"r"},"tombstone":{"to_sequence":2}})",
       records(R"(entry{tombstone{from_sequence=1 to_sequence=2 reason="r"}})")},
      {R"({"type":"entry","tombstone":{"from_sequence":1},"tombstone":null})", records("entry{}")},
      {R"({"type":"anchor","witnesses":[{"witness_id":"a","key_holder":"h"},{"witness_id":"b"}],)"
       R"("witnesses":[null,{"signed_at":"2024-01-01T00:00:00Z"}]})",
       records(R"(anchor{witnesses[{witness_id="a" key_holder="h"} )"
               R"({witness_id="b" signed_at=2024-01-01T00:00:00Z}]})")},
      {R"({"type":"anchor","witnesses":[{"witness_id":"a"}],"witnesses":null})",
       records("anchor{}")},
      {R"({"type":"anchor","head":{"tree_size":2,"signature":"AAAA"},"head":{"index":3}})",
       records("anchor{head{index=3 tree_size=2 signature=000000}}")},
      {R"({"type":"anchor","head":{"signature":"AAAA"},"head":{"signature":null}})",
       records("anchor{}")},
      {R"({"type":"anchor","timestamp":{"noop":true,"token":"AQI=","time":"2024-01-01T01:02:03.5+01:00"}})",
       records("anchor{timestamp{time=2024-01-01T01:02:03.5+01:00 token=0102 noop=true}}")},
      {R"({"type":"header","schema":"vesk.export/v3"})", malformed("duplicate header")},
      // Strings: escapes, surrogates, invalid UTF-8 replaced, characters the canonical form
      // escapes.
      {R"({"type":"entry","actor_id":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\ud83d\ude00x","grant_id":"<&>"})",
       records(R"(entry{actor_id="\"\\/\x08\x0c\x0a\x0d\x09\xc3\xa9)"
               R"(\xf0\x9f\x98\x80\xf0\x9f\x98\x80x" grant_id="<&>"})")},
      {"{\"type\":\"entry\",\"actor_id\":\"a\xff\xfe\",\"intent_id\":\"\xe2\x82\",\"grant_id\":"
       "\"\xc3\xa9\"}",
       records("entry{intent_id=\"" + r + r + "\" actor_id=\"a" + r + r +
               "\" grant_id=\"\\xc3\\xa9\"}")},
      {"{\"type\":\"entry\",\"act\xffor_id\":\"x\",\"capability\":\"\xed\xa0\x80\"}",
       records("entry{capability=\"" + r + r + r + "\"}")},
      {R"({"type":"entry","actor_id":"\ud83d","intent_id":"\ude00x","grant_id":"\ud83d\u0041"})",
       records("entry{intent_id=\"" + r + "x\" actor_id=\"" + r + "\" grant_id=\"" + r + "A\"}")},
      // Numbers at and past their bounds, unknown members of every kind, white space.
      {R"({"type":"entry","sequence":18446744073709551615,"tier":-9223372036854775808,"amount_minor":9223372036854775807})",
       records("entry{sequence=18446744073709551615 tier=-9223372036854775808 "
               "amount_minor=9223372036854775807}")},
      {R"(  { "type" : "entry" , "x" : [ 1 , { "y" : [ ] } , "s\"}" ] , "sequence" : 0 }  )",
       records("entry{}")},
      {R"({"type":"entry","occurred_at":"2024-02-29T23:59:59.123456789123Z","linked_at":"0001-01-01T00:00:00Z"})",
       records("entry{occurred_at=2024-02-29T23:59:59.123456789Z}")},
      {R"({"type":"entry","AMOUNT_USD":null})", schema(kLegacyAmount)},
      {R"({"type":"entry","amount_usd":{"a":1},"sequence":"x"})", schema(kLegacyAmount)},
      // Refusals: the first one counts, later members are still decoded.
      {R"({"type":"entry","sequence":"7"})", malformed(mismatch("string", "sequence", "uint64"))},
      {R"({"type":"entry","sequence":1.0})", malformed(badNumber("1.0", "sequence", "uint64"))},
      {R"({"type":"entry","sequence":1e3})", malformed(badNumber("1e3", "sequence", "uint64"))},
      {R"({"type":"entry","sequence":-1})", malformed(badNumber("-1", "sequence", "uint64"))},
      {R"({"type":"entry","sequence":18446744073709551616})",
       malformed(badNumber("18446744073709551616", "sequence", "uint64"))},
      {R"({"type":"entry","tier":9223372036854775808})",
       malformed(badNumber("9223372036854775808", "tier", "int64"))},
      {R"({"type":"entry","tier":-0})", records("entry{}")},
      {R"({"type":"entry","allowed":"true","tier":"1"})",
       malformed(mismatch("string", "allowed", "bool"))},
      {R"({"type":"entry","tier":"1","allowed":"true"})",
       malformed(mismatch("string", "tier", "int64"))},
      {R"({"type":"entry","occurred_at":"2024-13-01T00:00:00Z"})",
       malformed(R"(parsing time "2024-13-01T00:00:00Z": field out of range)")},
      {R"({"type":"entry","occurred_at":"2024-01-01 00:00:00Z"})",
       malformed(R"(parsing time "2024-01-01 00:00:00Z": not an RFC 3339 date-time)")},
      {R"({"type":"entry","occurred_at":5})",
       malformed(mismatch("number", "occurred_at", "date-time"))},
      {R"({"type":"entry","tombstone":[]})", malformed(mismatch("array", "tombstone", "object"))},
      {R"({"type":"entry","tombstone":{"record_count":-1}})",
       malformed(badNumber("-1", "tombstone.record_count", "uint64"))},
      {R"({"type":"anchor","witnesses":{}})", malformed(mismatch("object", "witnesses", "array"))},
      {R"({"type":"anchor","witnesses":[1,{"public_key":"not base64"}]})",
       malformed(mismatch("number", "witnesses", "object"))},
      {R"({"type":"anchor","head":{"signature":"AAA"}})",
       malformed("illegal base64 data in field head.signature")},
      {R"({"type":"anchor","head":"x"})", malformed(mismatch("string", "head", "object"))},
      {R"({"type":"anchor","timestamp":true})", malformed(mismatch("bool", "timestamp", "object"))},
      {R"({"type":"header","entry_count":-1})", malformed("duplicate header")},
      {R"({"type":"header","sequence":"7"})", malformed("duplicate header")},
      // The kind of the line, and lines that are not objects or not JSON.
      {R"({"type":1})", malformed(mismatch("number", "type", "string"))},
      {R"({"sequence":"x","type":1})", malformed(mismatch("number", "type", "string"))},
      {R"({"type":1,"type":"entry"})", malformed(mismatch("number", "type", "string"))},
      {R"({"type":"entry","type":null})", records("entry{}")},
      {R"({"type":"entry","TYPE":"anchor"})", records("anchor{}")},
      {R"({"Type":"Anchor"})", malformed(R"(unknown line type "Anchor")")},
      {R"({"type":""})", malformed("missing type discriminator")},
      {R"([1,2])", malformed("cannot decode JSON array into an export line object")},
      {R"("entry")", malformed("cannot decode JSON string into an export line object")},
      {"null", malformed("missing type discriminator")},
      {"7", malformed("cannot decode JSON number into an export line object")},
      {R"({"type":"entry",})", kNotJSON},
      {R"({"type":"entry"} x)", kNotJSON},
      {R"({"type":"entry","a":[1 2]})", kNotJSON},
      {R"({"type":"entry","a":tru})", kNotJSON},
      {R"({"type":"entry","a":"\x"})", kNotJSON},
      {"{\"type\":\"entry\",\"a\":\"\x01\"}", kNotJSON},
      {R"({"type":"entry","a":"\u12"})", kNotJSON},
      {R"({"type":"entry","a":01})", kNotJSON},
      {R"({"type":"entry","a":-})", kNotJSON},
      {R"({"type":"entry")", kNotJSON},
      {std::string(R"({"type":"entry","x":)") + std::string(1100, '[') + std::string(1100, ']') +
           "}",
       kNotJSON},
      {std::string(R"({"type":"entry","x":)") + std::string(998, '[') + std::string(998, ']') + "}",
       records("entry{}")},
      // A long line with a witnesses array is decoded from a copy cut down around the array: the
      // entry's texts outlive that copy.
      {R"({"type":"entry","actor_id":")" + std::string(70000, 'a') +
           R"(","witnesses":[{"witness_id":"w"}],"intent_id":"i\u0041","tenant_id":"t"})",
       records(R"(entry{tenant_id="t" intent_id="iA" actor_id=")" + std::string(70000, 'a') +
               R"("})")},
  };
  // The second copy in the double load ends in \r\n, so a carriage return before the newline must
  // not change what a line decodes to. The line is printed with each failure, as the rows have no
  // names.
  for (const auto& [line, want] : rows) {
    // The reference agrees on which lines are JSON at all.
    EXPECT_EQ(notJSON(line).has_value(), want.kind == Want::NotJSON) << show(line);
    // A single copy comes first so that a failure here points at the line's own decoding. If only
    // the double load below fails, look at what is carried from one line to the next.
    EXPECT_EQ(outcome(LoadExportReader(kHeader + "\n" + line + "\n")),
              expectedOutcome(line, want, 1))
        << show(line);
    // The same line twice: the record of the first must not leak into the second.
    EXPECT_EQ(outcome(LoadExportReader(kHeader + "\n" + line + "\n" + line + "\r\n")),
              expectedOutcome(line, want, 2))
        << show(line) << " (twice)";
  }
  // Lines that follow a richer line start empty.
  EXPECT_EQ(outcome(LoadExportReader(
                kHeader + "\n" +
                R"({"type":"entry","sequence":5,"tombstone":{"reason":"r"},"actor_id":"a"})" +
                "\n" + R"({"type":"entry"})" + "\n")),
            kHeaderRecord + R"( entry{sequence=5 actor_id="a" tombstone{reason="r"}} entry{})");
}

// Lines whose members come in changing orders, spellings and with unknown members between them
// decode alike: the order the decoder learns from one line only guides where it looks first.
TEST(LineDecoder, MembersInChangingOrdersDecodeAlike) {
  // All eight lines describe one record. The second puts the type last, so its other members are
  // met before the kind of line is known. The fourth repeats sequence with the same value, and the
  // seventh writes the underscore of tenant_id as an escape, which must still match the plain
  // name.
  const std::string lines[] = {
      R"({"type":"entry","tenant_id":"t","sequence":1,"actor_id":"a"})",
      R"({"actor_id":"a","sequence":1,"tenant_id":"t","type":"entry"})",
      R"({"type":"entry","x":0,"tenant_id":"t","SEQUENCE":1,"Actor_ID":"a"})",
      R"({"type":"entry","tenant_id":"t","sequence":1,"sequence":1,"actor_id":"a"})",
      // names that begin as the expected one does, or that it begins with, are other members
      R"({"type":"entry","tenant_idx":"z","tenant_id":"t","sequence":1,"actor_id":"a"})",
      R"({"type":"entry","tenant_i":"z","tenant_id":"t","sequence":1,"actor_id":"a"})",
      R"({"type":"entry","tenant\u005fid":"t","sequence":1,"actor_id":"a"})",
      R"({ "type" : "entry" , "tenant_id" : "t" ,"sequence":1,"actor_id" :"a" })",
  };
  // One header serves all the lines, and want grows in step with text: one record for each line
  // added.
  std::string text = kHeader + "\n";
  std::string want = kHeaderRecord;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < std::size(lines); ++i) {
      // The remainder keeps the index within the array: in round 2, i = 7 gives 9 % 8 = 1.
      text += lines[(i + static_cast<size_t>(round)) % std::size(lines)] + "\n";
      // The expected record does not depend on i, because spelling, order and unknown members must
      // leave no mark on it.
      want += R"( entry{tenant_id="t" sequence=1 actor_id="a"})";
    }
  }
  // All 24 lines go through one load, since an order learned from one line can only mislead the
  // decoder on a line after it.
  EXPECT_EQ(outcome(LoadExportReader(text)), want);
}

// Every key of the export format, each given a value no other key has, lands in its own field:
// a key misspelt in the decoder leaves its field empty here.
TEST(LineDecoder, FillsEveryFieldFromItsOwnKey) {
  // The values count upwards through the keys, so a value in the wrong field shows where it came
  // from. Times carry the number in their minutes and seconds: 05:06:14 is 14 and 05:07:01 is 61.
  // The byte fields hold one byte each, from 1 to 5, and the booleans are all true, so one left
  // unset shows as false. A key added to the format needs its own value here and its own check
  // below.
  const std::string text =
      R"({"type":"header","signature_algorithm":"sigalg-1","schema":"vesk.export/v3",)"
      R"("log_id":"log-2","tenant_id":"tenant-3","exported_at":"2024-03-04T05:06:07Z",)"
      R"("entry_count":8,"head":{"algorithm":"alg-9","log_id":"log-10","index":11,)"
      R"("root_hash":"root-12","tree_size":13,"signed_at":"2024-03-04T05:06:14Z",)"
      R"("pre_anchor":true,"signature":"AQ=="},"public_key":"pub-15","pre_anchor":true})"
      "\n"
      R"({"type":"entry","tenant_id":"tenant-21","sequence":22,"record_hash":"rh-23",)"
      R"("intent_id":"in-24","actor_id":"ac-25","capability":"cap-26","tier":27,)"
      R"("allowed":true,"grant_id":"gr-28","amount_minor":-29,"amount_currency":"cur-30",)"
      R"("occurred_at":"2024-03-04T05:06:31Z","linked_at":"2024-03-04T05:06:32+01:00",)"
      R"("tombstone":{"from_sequence":33,"to_sequence":34,"reason":"re-35",)"
      R"("authorised_by":"au-36","policy_id":"po-37","record_count":38,"receipt_count":39,)"
      R"("removed_at":"2024-03-04T05:06:40Z"},"chain_hash":"ch-41","leaf":"lf-42"})"
      "\n"
      R"({"type":"anchor","head":{"algorithm":"alg-51","log_id":"log-52","index":53,)"
      R"("root_hash":"root-54","tree_size":55,"signed_at":"2024-03-04T05:06:56Z",)"
      R"("pre_anchor":true,"signature":"Ag=="},"key_id":"kid-57","algorithm":"alg-58",)"
      R"("timestamp":{"authority":"tsa-59","digest":"dg-60","time":"2024-03-04T05:07:01Z",)"
      R"("token":"Aw==","noop":true,"verified":"ve-62"},"witnesses":[{"witness_id":"wi-63",)"
      R"("public_key":"BA==","signature":"BQ==","signed_at":"2024-03-04T05:07:06Z",)"
      R"("key_holder":"kh-67"}]})"
      "\n";
  auto exp = LoadExportReader(text);
  // An assertion that ends the test, because everything below reads through exp.
  ASSERT_TRUE(exp.ok()) << exp.error().message();
  const HeaderView& h = exp->Header;
  EXPECT_EQ(h.SignatureAlgorithm, "sigalg-1");
  EXPECT_EQ(h.Schema, "vesk.export/v3");
  EXPECT_EQ(h.LogID, "log-2");
  EXPECT_EQ(h.TenantID, "tenant-3");
  // Times are compared in their written form, which covers the offset as well as the instant.
  EXPECT_EQ(formatRFC3339(h.ExportedAt), "2024-03-04T05:06:07Z");
  EXPECT_EQ(h.EntryCount, 8u);
  EXPECT_EQ(h.Head.Algorithm, "alg-9");
  EXPECT_EQ(h.Head.LogID, "log-10");
  EXPECT_EQ(h.Head.Index, 11u);
  EXPECT_EQ(h.Head.RootHash, "root-12");
  EXPECT_EQ(h.Head.TreeSize, 13u);
  EXPECT_EQ(formatRFC3339(h.Head.SignedAt), "2024-03-04T05:06:14Z");
  EXPECT_TRUE(h.Head.PreAnchor);
  // "AQ==" decodes to the single byte 1: the field holds decoded bytes, not the base64 text.
  EXPECT_EQ(h.Head.Signature, (Bytes{1}));
  EXPECT_EQ(h.PublicKey, "pub-15");
  EXPECT_TRUE(h.PreAnchor);

  // The count must be settled before the first element is taken, as indexing an empty vector is
  // undefined.
  ASSERT_EQ(exp->Entries.size(), 1u);
  const EntryView& e = exp->Entries[0];
  EXPECT_EQ(e.TenantID, "tenant-21");
  EXPECT_EQ(e.Sequence, 22u);
  EXPECT_EQ(e.RecordHash, "rh-23");
  EXPECT_EQ(e.IntentID, "in-24");
  EXPECT_EQ(e.ActorID, "ac-25");
  EXPECT_EQ(e.Capability, "cap-26");
  EXPECT_EQ(e.Tier, 27);
  EXPECT_TRUE(e.Allowed);
  EXPECT_EQ(e.GrantID, "gr-28");
  // The one negative number in this text; it shows that the sign survives decoding.
  EXPECT_EQ(e.AmountMinor, -29);
  EXPECT_EQ(e.AmountCurrency, "cur-30");
  EXPECT_EQ(formatRFC3339(e.OccurredAt), "2024-03-04T05:06:31Z");
  // The offset of the line is kept. A time turned into UTC would print as 04:06:32Z and fail here.
  EXPECT_EQ(formatRFC3339(e.LinkedAt), "2024-03-04T05:06:32+01:00");
  // The tombstone is optional, and the checks after this one dereference it.
  ASSERT_TRUE(e.Tombstone.has_value());
  EXPECT_EQ(e.Tombstone->FromSequence, 33u);
  EXPECT_EQ(e.Tombstone->ToSequence, 34u);
  EXPECT_EQ(e.Tombstone->Reason, "re-35");
  // The key in the text is spelt authorised_by and the field AuthorizedBy, so searching the code
  // for one spelling misses the other.
  EXPECT_EQ(e.Tombstone->AuthorizedBy, "au-36");
  EXPECT_EQ(e.Tombstone->PolicyID, "po-37");
  EXPECT_EQ(e.Tombstone->RecordCount, 38u);
  EXPECT_EQ(e.Tombstone->ReceiptCount, 39u);
  EXPECT_EQ(formatRFC3339(e.Tombstone->RemovedAt), "2024-03-04T05:06:40Z");
  EXPECT_EQ(e.ChainHash, "ch-41");
  EXPECT_EQ(e.Leaf, "lf-42");

  ASSERT_EQ(exp->Anchors.size(), 1u);
  const AnchorView& a = exp->Anchors[0];
  EXPECT_EQ(a.Head.Algorithm, "alg-51");
  EXPECT_EQ(a.Head.LogID, "log-52");
  EXPECT_EQ(a.Head.Index, 53u);
  EXPECT_EQ(a.Head.RootHash, "root-54");
  EXPECT_EQ(a.Head.TreeSize, 55u);
  EXPECT_EQ(formatRFC3339(a.Head.SignedAt), "2024-03-04T05:06:56Z");
  EXPECT_TRUE(a.Head.PreAnchor);
  EXPECT_EQ(a.Head.Signature, (Bytes{2}));
  EXPECT_EQ(a.KeyID, "kid-57");
  EXPECT_EQ(a.Algorithm, "alg-58");
  // As with the tombstone, the timestamp must be present before its fields can be read.
  ASSERT_TRUE(a.Timestamp.has_value());
  EXPECT_EQ(a.Timestamp->Authority, "tsa-59");
  EXPECT_EQ(a.Timestamp->Digest, "dg-60");
  EXPECT_EQ(formatRFC3339(a.Timestamp->TimeAt), "2024-03-04T05:07:01Z");
  EXPECT_EQ(a.Timestamp->Token, (Bytes{3}));
  EXPECT_TRUE(a.Timestamp->Noop);
  EXPECT_EQ(a.Timestamp->Verified, "ve-62");
  ASSERT_EQ(a.Witnesses.size(), 1u);
  const WitnessView& w = a.Witnesses[0];
  EXPECT_EQ(w.WitnessID, "wi-63");
  // The key is byte 4 and the signature byte 5, so exchanging these two neighbours would fail both
  // checks.
  EXPECT_EQ(w.PublicKey, (Bytes{4}));
  EXPECT_EQ(w.Signature, (Bytes{5}));
  EXPECT_EQ(formatRFC3339(w.SignedAt), "2024-03-04T05:07:06Z");
  EXPECT_EQ(w.KeyHolder, "kh-67");

  // The entry's keys are checked on every line kind: "sequence" on a header line, and
  // "amount_usd", which only the entry lines refuse.
  auto bad = LoadExportReader(R"({"type":"header","sequence":"7"})"
                              "\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(outcome(bad), "malformed: line 1: " + mismatch("string", "sequence", "uint64"));
  // The member is refused for being there, whatever its value: a number here, null and an object
  // in the table. The outcome is a schema refusal, not a malformed line.
  EXPECT_EQ(outcome(LoadExportReader(kHeader + "\n" + R"({"type":"entry","amount_usd":1})" + "\n")),
            "schema: line 2: " + kLegacyAmount);
}

// Generated exports load to the records they were written from.
TEST(LineDecoder, LoadsGeneratedExportsAsWritten) {
  testing::TempDir dir;
  // Only two settings are changed. Others, such as witnesses and entryBytes, keep their defaults
  // and are read back from spec below, so the expectations follow the generator if a default
  // changes.
  testing::BulkExportSpec spec;
  spec.entries = 300;
  // Tree sizes, not positions: one anchor after the first entry and one half way through the 300.
  spec.earlierAnchors = {1, 150};
  const std::string path = (dir.path() / "bulk.jsonl").string();
  // The result tests as true on failure, so the test goes on only when the file was written.
  ASSERT_FALSE(testing::writeBulkExport(path, spec));
  // Binary mode keeps the bytes as written; in text mode some platforms translate line ends.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto bulk = LoadExportReader(ss.str());
  ASSERT_TRUE(bulk.ok()) << bulk.error().message();
  // The header as the generator sets it.
  const HeaderView& h = bulk->Header;
  EXPECT_EQ(h.SignatureAlgorithm, "ed25519");
  EXPECT_EQ(h.Schema, "vesk.export/v3");
  EXPECT_EQ(h.TenantID, "tenant-acme");
  EXPECT_EQ(formatRFC3339(h.ExportedAt), "2024-06-02T08:00:00Z");
  // The entry count, the tree size and the index of the head are all 300, because the published
  // head covers every generated entry.
  EXPECT_EQ(h.EntryCount, 300u);
  EXPECT_EQ(h.PublicKey, hexEncode(testing::logKey().pub));
  EXPECT_EQ(h.Head.TreeSize, 300u);
  EXPECT_EQ(h.Head.Index, 300u);
  // The entries as generated and linked.
  ExportFile want;
  // Sequences start at 1 and the bound is included, which gives entries 1 to 300. Starting at 0
  // would shift every record against the file.
  for (uint64_t i = 1; i <= spec.entries; ++i) {
    want.Entries.push_back(testing::bulkEntry(i, spec.entryBytes));
  }
  // Works on the list in place and must come before the dump: the loaded entries were linked
  // before they were written, so unlinked ones would not compare equal.
  testing::linkEntries(want.Entries);
  // Only the entries are copied over. The header and anchors stay empty on both sides, so the
  // comparison is about the entries alone.
  ExportFile got;
  got.Entries = bulk->Entries;
  EXPECT_EQ(dump(got), dump(want));
  // One anchor per earlier tree size, then one over the published head, each countersigned by
  // the generated witnesses.
  ASSERT_EQ(bulk->Anchors.size(), 3u);
  // Follows spec: the two earlierAnchors in their order, then the full size. Change the three
  // together with the count of anchors asserted above.
  const uint64_t sizes[] = {1, 150, 300};
  for (size_t k = 0; k < 3; ++k) {
    const AnchorView& a = bulk->Anchors[k];
    EXPECT_EQ(a.Head.TreeSize, sizes[k]);
    EXPECT_EQ(a.Head.LogID, h.Head.LogID);
    EXPECT_EQ(a.KeyID, "log-key-1");
    ASSERT_TRUE(a.Timestamp.has_value());
    EXPECT_TRUE(a.Timestamp->Noop);
    // Ends the test on a wrong count, since the loop below indexes up to spec.witnesses.
    ASSERT_EQ(a.Witnesses.size(), spec.witnesses);
    for (size_t j = 0; j < spec.witnesses; ++j) {
      // The ID, key and holder all derive from j, so a witness out of its place, or one with parts
      // of another, fails.
      EXPECT_EQ(a.Witnesses[j].WitnessID, testing::witnessID(j));
      EXPECT_EQ(a.Witnesses[j].PublicKey, testing::witnessKey(j).pub);
      EXPECT_EQ(a.Witnesses[j].KeyHolder, "independent-operator-" + std::to_string(j));
    }
  }
  // dump takes a whole export, so each head is put into the header of an otherwise empty one. The
  // two texts can then differ only where the heads do.
  ExportFile lastHead, publishedHead;
  // Index 2 is the anchor of size 300, the last in file order; the count asserted above makes it
  // valid.
  lastHead.Header.Head = bulk->Anchors[2].Head;
  publishedHead.Header.Head = h.Head;
  EXPECT_EQ(dump(lastHead), dump(publishedHead));

  // A sample export, tombstone included: every field as in the records it was written from.
  std::vector<EntryView> entries = testing::sampleEntries(5);
  // Set on the third entry before makeExport takes the list, so the export is built with the
  // tombstone in it. The removal time is borrowed from the entry's own LinkedAt, and the receipt
  // count of 0 brings in a zero field.
  entries[2].Tombstone = TombstoneView{1, 1, "retention", "ops", "p", 2, 0, entries[2].LinkedAt};
  const ExportFile sample = testing::makeExport(entries);
  // A full round trip: the sample is written as text and loaded again, with the records in memory
  // as the expectation.
  auto loaded = LoadExportReader(testing::writeExport(sample));
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  // Here the loaded export itself is dumped, not a copy holding only its entries, so a difference
  // outside the entries that dump prints counts too.
  EXPECT_EQ(dump(*loaded), dump(sample));
}

}  // namespace
}  // namespace vesk
