// The entry preimage and head payload are written directly in canonical form; these tests pin them
// against hand-written bytes, against the record path (general writer, read back, canonical
// form) that defines them, and against digests stated by independently written exports.
#include "verifier/chain.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "hash/canonical.h"
#include "hash/digest.h"
#include "json/writer.h"
#include "model/head.h"
#include "support/json_forms.h"
#include "support/process.h"
#include "support/shared_cases.h"
#include "support/whole_export.h"
#include "verifier/loader.h"

namespace vesk {
namespace {

// Dereferences without a check, so it is only for literals known to parse.
Time at(const char* s) {
  return *parseRFC3339(s);
}

// LinkedAt is left unset and still appears, as the zero time, while the amount and tombstone
// members are left out when unset. The time keeps its +02:00 offset instead of turning to UTC.
TEST(Preimage, MatchesTheHandWrittenForm) {
  EntryView e;
  e.ActorID = "a-1";
  e.Allowed = true;
  e.Capability = "pay";
  e.GrantID = "g-1";
  e.IntentID = "i-1";
  e.OccurredAt = at("2024-05-01T12:00:00.25+02:00");
  e.RecordHash = "9f";
  e.Sequence = 7;
  e.TenantID = "t-1";
  e.Tier = 2;
  std::string pre;
  // A Status holds an error or nothing, so false means success.
  ASSERT_FALSE(preimage(e, pre));
  EXPECT_EQ(pre, R"({"actor_id":"a-1","allowed":true,"capability":"pay","grant_id":"g-1",)"
                 R"("intent_id":"i-1","linked_at":"0001-01-01T00:00:00Z",)"
                 R"("occurred_at":"2024-05-01T12:00:00.25+02:00","record_hash":"9f","sequence":7,)"
                 R"("tenant_id":"t-1","tier":2})");
  // printf '%s' "$pre" | sha256sum
  EXPECT_EQ(hash::SHA256Hex(pre),
            "645a85d1dd7ff9b5bfafb5c7df8e2cb781e3e6f9ae14bacd205ca1f776ea2982");
}

// Strings far longer than a part of the preimage writer, with characters of every length around
// the places where parts may end, and '<' that grows sixfold: the preimage, the leaf and the
// chain link are those of the text written out by hand.
TEST(Preimage, LongStringsGiveTheHandWrittenForm) {
  std::string actor, actorCanonical;
  for (int i = 0; i < 40000; ++i) {
    // Each round is 11 bytes of input and 16 of canonical text, since only '<' changes, from one
    // byte to six.
    actor += "<\u00e9\u20ac\U0001f600x";
    actorCanonical += "\\u003c\u00e9\u20ac\U0001f600x";
  }
  const std::string grantCanonical = [] {
    std::string s;
    for (int i = 0; i < 300000; ++i) s += "\ufffd";
    return s;
  }();
  EntryView e;
  e.ActorID = actor;
  // A lone 0x80 is not valid UTF-8, so each byte becomes U+FFFD, which takes three bytes: 300000
  // in, 900000 out.
  e.GrantID = std::string(300000, static_cast<char>(0x80));
  e.Sequence = 1;
  e.TenantID = "t-1";
  const std::string want = R"({"actor_id":")" + actorCanonical +
                           R"(","allowed":false,"capability":"","grant_id":")" + grantCanonical +
                           R"(","intent_id":"","linked_at":"0001-01-01T00:00:00Z",)"
                           R"("occurred_at":"0001-01-01T00:00:00Z","record_hash":"","sequence":1,)"
                           R"("tenant_id":"t-1","tier":0})";
  std::string pre;
  ASSERT_FALSE(preimage(e, pre));
  // Compared as a boolean so that a failure does not print two strings of over a million bytes;
  // the size check below gives a first hint instead.
  EXPECT_TRUE(pre == want);
  EXPECT_EQ(pre.size(), want.size());

  entryPrep p;
  prepareEntry(refOf(e), p);
  ASSERT_TRUE(p.built);
  // The leaf is 64 hex characters, passed with an explicit length.
  EXPECT_EQ(std::string(p.leaf, 64), hash::SHA256Hex(want));
  // Leaf and ChainHash are not part of the preimage, so setting them after prepareEntry does not
  // make the prepared leaf stale.
  e.Leaf = hash::SHA256Hex(want);
  e.ChainHash = hash::Chain(hash::kGenesis, want);
  ChainBuilder chain;
  // This entry goes in with its prepared part and the next one without, so both forms of add have
  // to extend the same chain.
  chain.add(refOf(e), p);
  EntryView next = e;
  next.Sequence = 2;
  // Cuts the sequence member out of the long text and puts 2 in its place. The search finds the
  // real member because the long strings hold no quotes.
  next.Leaf = hash::SHA256Hex(want.substr(0, want.find("\"sequence\":1")) + "\"sequence\":2" +
                              want.substr(want.find(",\"tenant_id\"")));
  // Links to the first entry's chain hash, where the first entry linked to kGenesis.
  next.ChainHash =
      hash::Chain(e.ChainHash, want.substr(0, want.find("\"sequence\":1")) + "\"sequence\":2" +
                                   want.substr(want.find(",\"tenant_id\"")));
  chain.add(refOf(next));
  // The head is empty here, so only the chain error of the result is looked at.
  chainState st = chain.finish(TreeHead{}, Bytes{}, {});
  EXPECT_FALSE(st.chainErr) << st.chainErr->message();
}

TEST(HeadPayload, MatchesTheHandWrittenForm) {
  TreeHead h;
  h.Algorithm = "ed25519";
  h.Index = 42;
  h.LogID = "vesk/log-id/1/3a";
  h.RootHash = "5c";
  h.TreeSize = 42;
  h.SignedAt = at("2025-01-02T03:04:05.120Z");
  // Set to show that the signature stays out of the payload, which is what gets signed and so
  // cannot contain it.
  h.Signature = Bytes(64, 1);
  EXPECT_EQ(HeadPayload(h),
            R"({"algorithm":"ed25519","index":42,"log_id":"vesk/log-id/1/3a","root_hash":"5c",)"
            R"("signed_at":"2025-01-02T03:04:05.12Z","tree_size":42})");
  // An empty algorithm drops its member and a true PreAnchor adds one. SignedAt is the same
  // instant as before, yet the payload changes because the offset is written as given.
  h.Algorithm.clear();
  h.PreAnchor = true;
  h.SignedAt = at("2025-01-02T04:04:05.12+01:00");
  EXPECT_EQ(HeadPayload(h),
            R"({"index":42,"log_id":"vesk/log-id/1/3a","pre_anchor":true,"root_hash":"5c",)"
            R"("signed_at":"2025-01-02T04:04:05.12+01:00","tree_size":42})");
}

// The entry projection as the general writer writes it, for the record path.
hash::canon::Record entryRecord(const EntryView& e) {
  // The lambda holds e by reference, so the record must be used while the entry is alive. Members
  // are written without regard to sorted order, amount_minor before amount_currency for one; the
  // canonical step settles that.
  return {"entryPreimage", [&e](json::Writer& w) -> Status {
            w.beginObject();
            w.key("actor_id").string(e.ActorID).key("allowed").boolean(e.Allowed);
            // Zero amounts and empty currencies are left out, each by its own test, and preimage
            // must leave out the same ones for the texts to match.
            if (e.AmountMinor) w.key("amount_minor").integer(e.AmountMinor);
            if (!e.AmountCurrency.empty()) w.key("amount_currency").string(e.AmountCurrency);
            w.key("capability").string(e.Capability).key("grant_id").string(e.GrantID);
            w.key("intent_id").string(e.IntentID).key("linked_at");
            if (auto err = hash::writeRecordTime(w, e.LinkedAt)) return err;
            w.key("occurred_at");
            if (auto err = hash::writeRecordTime(w, e.OccurredAt)) return err;
            w.key("record_hash").string(e.RecordHash).key("sequence").unsignedInteger(e.Sequence);
            w.key("tenant_id").string(e.TenantID).key("tier").integer(e.Tier);
            if (e.Tombstone) {
              const TombstoneView& t = *e.Tombstone;
              w.key("tombstone").beginObject();
              w.key("from_sequence").unsignedInteger(t.FromSequence);
              w.key("to_sequence").unsignedInteger(t.ToSequence);
              w.key("reason").string(t.Reason).key("authorised_by").string(t.AuthorizedBy);
              if (!t.PolicyID.empty()) w.key("policy_id").string(t.PolicyID);
              if (t.RecordCount) w.key("record_count").unsignedInteger(t.RecordCount);
              if (t.ReceiptCount) w.key("receipt_count").unsignedInteger(t.ReceiptCount);
              w.key("removed_at");
              if (auto err = hash::writeRecordTime(w, t.RemovedAt)) return err;
              w.endObject();
            }
            w.endObject();
            return std::nullopt;
          }};
}

TEST(Preimage, EqualsTheRecordPath) {
  std::vector<EntryView> cases(6);
  cases[0].TenantID = "t";
  cases[1].ActorID = "a<b>&c \xe2\x80\xa8 \xe2\x80\xa9 \x01\x1f\t\n\r\b\f \"\\ / \x7f \xc3\xa9";
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal
  // before the minus sign applies.
  cases[1].AmountMinor = -9223372036854775807 - 1;
  cases[1].AmountCurrency = "EUR";
  cases[1].Tier = -1;
  cases[1].Sequence = UINT64_MAX;
  // A currency without an amount, to show that neither member depends on the other.
  cases[2].AmountCurrency = "USD";
  cases[2].OccurredAt = at("2024-05-01T10:00:00.000000001-09:30");
  cases[2].LinkedAt = at("2024-05-01T10:00:00+00:00");
  cases[3].Tombstone =
      TombstoneView{1, 2, "retention", "ops", "", 0, 0, at("2024-01-01T00:00:00Z")};
  cases[4].Tombstone =
      TombstoneView{3, 9, "r", "o", "p-1", 4, 5, at("2024-01-01T00:00:00.5+01:00")};
  cases[5].Capability = "\xf0\x9f\x98\x80 journal.key-shred";
  cases[5].Allowed = true;
  cases[5].AmountMinor = 12345;
  // Around the length where the writer stops writing into room made beforehand: texts that grow
  // the most in canonical form, just within it and just past it, with and without a tombstone.
  cases.resize(10);
  // 2048 control bytes become six bytes each, 12288 in all; the next case has one byte more.
  cases[6].ActorID = std::string(2048, '\x01');
  cases[7].ActorID = std::string(2049, '<');
  cases[8].ActorID = std::string(1000, '\x80');
  // The strings add up to the same limit across the entry and its tombstone: 1000 + 1045 + 3 for
  // "ops" is 2048. The one-letter policy ID of the next case makes it 2049.
  cases[8].Tombstone =
      TombstoneView{1, 2, std::string(1045, '&'), "ops", "", 0, 0, at("2024-01-01T00:00:00Z")};
  cases[9] = cases[8];
  cases[9].Tombstone->PolicyID = "p";
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string direct;
    ASSERT_FALSE(preimage(cases[i], direct)) << i;
    auto viaRecord = hash::CanonicalJSON(hash::canon::Value(entryRecord(cases[i])));
    ASSERT_TRUE(viaRecord.ok()) << i << ": " << viaRecord.error().message();
    EXPECT_EQ(direct, *viaRecord) << i;
  }
}

// Exports written by another implementation state every entry's leaf and chain link: the
// recomputed ones must agree.
TEST(Preimage, AgreesWithIndependentlyWrittenExports) {
  const auto cases = testing::sharedCases();
  if (cases.empty()) GTEST_SKIP() << "shared cases not beside the project";
  const auto root = cases / "valid";
  int files = 0;
  for (const auto& dir : std::filesystem::directory_iterator(root)) {
    auto exp = LoadExportReader(testing::readFile(dir.path() / "export.jsonl"));
    ASSERT_TRUE(exp.ok()) << dir.path();
    std::string prev;
    for (const auto& e : exp->Entries) {
      std::string pre;
      ASSERT_FALSE(preimage(e, pre));
      EXPECT_EQ(hash::SHA256Hex(pre), e.Leaf) << dir.path() << " sequence " << e.Sequence;
      // Carries on from the recomputed link, not the stated one, so the chain is rebuilt from the
      // entries alone.
      prev = hash::Chain(prev, pre);
      EXPECT_EQ(prev, e.ChainHash) << dir.path() << " sequence " << e.Sequence;
    }
    ++files;
  }
  // Without this count an empty directory would pass having compared nothing.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace vesk
