/*
 * Checks the two levels at which JSON text becomes typed values: one object read against a table
 * of key kinds, and a whole sealed record read on top of that. The object tests use a small table
 * of their own, while the record tests start from a default record, change one part of it, write
 * it as JSON and read it back. The writer computes the seals from the changed record unless a test
 * overrides them, so a refusal comes from the rule under test and not from an outdated seal.
 * Expected messages are compared in full, except where only the leading key name is fixed.
 */
#include "evaluation/wire.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/records_writer.h"

namespace vesk::evaluation {
namespace {

using testing::defaultRecord;
using testing::recordJSON;
using testing::RecordSpec;
using testing::sha256Hex;
using testing::TimeText;

// The names of one group are separated by spaces, so the first entry declares two text keys, name
// and note. The order of the groups need not match the order of keys in the input.
const FieldGroup kSample[] = {
    {WireKind::S, "name note"}, {WireKind::T, "at"},   {WireKind::U, "count"},
    {WireKind::I, "delta"},     {WireKind::B, "flag"}, {WireKind::Raw, "extra"},
};

TEST(TypedObject, ReadsEveryKindAndFillsAbsentKeysWithZero) {
  // The values sit at the edges of their kinds: the largest unsigned and the smallest signed
  // 64-bit integer, an escape inside a text, and nested JSON for the raw kind. The key note is
  // left out on purpose, so that an absent key is tested beside present ones.
  auto w = typedObject(
      R"({"name":"n\u0041","at":"2024-01-01T02:00:00.5+02:00","count":18446744073709551615,)"
      R"("delta":-9223372036854775808,"flag":true,"extra":[1, {"a":null}]})",
      kSample);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->s("name"), "nA");
  EXPECT_EQ(w->s("note"), "");
  // 02:00:00.5 at offset +02:00 is midnight UTC plus half a second, hence 1704067200 seconds and
  // 500000000 nanoseconds. The comparison is by instant, because the value read was written with
  // another offset than the 0 expected here.
  EXPECT_TRUE(w->t("at").sameInstant(Time{1704067200, 500000000, 0}));
  EXPECT_EQ(w->u("count"), UINT64_MAX);
  EXPECT_EQ(w->i("delta"), INT64_MIN);
  EXPECT_TRUE(w->b("flag"));
  // A raw value is the exact source text, including the space after the comma; it is not written
  // anew from parsed JSON.
  EXPECT_EQ(w->raw("extra"), R"([1, {"a":null}])");
  // Six groups give seven names, since the text group holds two.
  EXPECT_EQ(w->table.names.size(), 7u);

  auto empty = typedObject("{}", kSample);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->t("at").isZero());
  EXPECT_EQ(empty->raw("extra"), "");
  // Raw is the kind that lets null through, and it stays distinct from an absent key: the text is
  // "null" here and empty above. For count and name, null is refused in the next test.
  auto rawNull = typedObject(R"({"extra":null})", kSample);
  ASSERT_TRUE(rawNull);
  EXPECT_EQ(rawNull->raw("extra"), "null");
}

TEST(TypedObject, RefusalsCarryTheirMessages) {
  struct row {
    const char* raw;
    const char* message;
  };
  // The last row shows that unknown keys are gathered and sorted before they are reported: size
  // comes first in the input but color comes first in the message, and the known key name is not
  // listed. White space around null makes no difference, and empty input gets the same message as
  // null.
  for (const row& r : {
           row{"", "missing/null wire object"},
           row{" null\n", "missing/null wire object"},
           row{R"({"name":"a","name":"b"})", "duplicate or invalid JSON key: name"},
           row{R"({"name":"a"} {})", "trailing JSON data"},
           row{R"({"count":null})", "null field count"},
           row{R"({"name":null})", "null field name"},
           row{R"({"size":1,"color":"red","name":"x"})", "unsupported wire fields: [color size]"},
       }) {
    auto w = typedObject(r.raw, kSample);
    ASSERT_FALSE(w) << r.raw;
    EXPECT_EQ(w.error().message(), r.message) << r.raw;
  }
}

TEST(TypedObject, WrongTypesNameTheKey) {
  struct row {
    const char* raw;
    const char* prefix;
  };
  // The two long integers are each one past the largest value of their kind. 1e2 is refused
  // although it equals 100, so an integer must be written in plain digits, without fraction or
  // exponent. A date without a time is not an instant.
  for (const row& r : {
           row{R"({"count":-1})", "count: "},
           row{R"({"count":1.5})", "count: "},
           row{R"({"count":1e2})", "count: "},
           row{R"({"count":18446744073709551616})", "count: "},
           row{R"({"delta":9223372036854775808})", "delta: "},
           row{R"({"name":3})", "name: "},
           row{R"({"flag":"true"})", "flag: "},
           row{R"({"at":"2024-01-01"})", "at: "},
           row{R"({"at":5})", "at: "},
       }) {
    auto w = typedObject(r.raw, kSample);
    ASSERT_FALSE(w) << r.raw;
    // Only the start is compared: the key must be named, while the wording after it belongs to the
    // decoder of that kind.
    EXPECT_EQ(w.error().message().rfind(r.prefix, 0), 0u) << w.error().message();
  }
  EXPECT_FALSE(typedObject("[1]", kSample));
}

// A record read from its text, together with the text its values view.
struct sealedRead {
  // Held by pointer so that the string object keeps its address when a sealedRead is moved. A
  // short std::string stores its characters inside itself, so moving the string directly would
  // leave the views in wire dangling.
  std::unique_ptr<std::string> text;
  Expected<sealedWire> wire;
  explicit operator bool() const { return wire.ok(); }
  // Valid only after a failed read. The assertions below may stream it freely, because GoogleTest
  // evaluates the streamed message only when the assertion fails.
  const Error& error() const { return wire.error(); }
  sealedWire* operator->() { return &wire.value(); }
};

sealedRead sealed(const RecordSpec& r) {
  auto text = std::make_unique<std::string>(recordJSON(r));
  // The read has to come before text is moved into the result. The move then hands over the
  // pointer alone, and the views stay good.
  auto wire = readSealed(*text);
  return sealedRead{std::move(text), std::move(wire)};
}

TEST(ReadSealed, ConsistentRecordReseals) {
  RecordSpec r = defaultRecord(3);
  auto got = sealed(r);
  ASSERT_TRUE(got) << got.error().message();
  // The expected hash is computed by the test writer from the specification, not taken from the
  // text that was read.
  EXPECT_EQ(got->record.s("record_hash"), testing::sealsOf(r).record);
  EXPECT_EQ(got->intent.u("sequence"), 3u);
  EXPECT_EQ(got->intent.i("tier"), 2);
  EXPECT_TRUE(got->decision.b("allowed"));
}

TEST(ReadSealed, OptionalSealMembersAreCovered) {
  RecordSpec r = defaultRecord(1);
  r.intent["defers_intent_id"] = std::string("intent-0");
  r.intent["deferral_expires_at"] = TimeText{"2024-06-01T00:00:00Z", ""};
  r.intent["brokered"] = true;
  r.intent["execution_root_task_id"] = std::string("task-root");
  r.intent["execution_constraints_hash"] = sha256Hex("constraints");
  r.intent["human_free_approval"] = true;
  r.intent["human_free_approval_at"] = TimeText{"2024-05-01T08:00:00.25Z", ""};
  r.intent["budget_grant_id"] = std::string("budget-7");
  r.decision["defer"] = true;
  r.decision["requires_step_up"] = true;
  auto got = sealed(r);
  ASSERT_TRUE(got) << got.error().message();

  // A record whose stored seal left out one of those members no longer matches.
  RecordSpec without = r;
  // Only the stored intent seal comes from the record without brokered; the record written still
  // carries the member. Recomputing the seal over what was read therefore gives another hash,
  // which proves that the member is covered.
  without.intent.erase("brokered");
  RecordSpec stale = r;
  stale.intentHash = testing::sealsOf(without).intent;
  auto bad = sealed(stale);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "record/2 re-sealing mismatch (legacy encodings are unsupported)");
}

TEST(ReadSealed, InstantsSealInUTCWhateverOffsetTheyAreWrittenIn) {
  RecordSpec r = defaultRecord(1);
  r.record["sealed_at"] = TimeText{"2024-01-01T02:00:00.500+02:00", "2024-01-01T00:00:00.5Z"};
  r.intent["requested_at"] = TimeText{"2023-12-31T20:30:00-03:30", "2024-01-01T00:00:00Z"};
  auto got = sealed(r);
  EXPECT_TRUE(got) << got.error().message();
}

TEST(ReadSealed, EscapedTextSealsLikePlainText) {
  RecordSpec r = defaultRecord(1);
  std::string text = recordJSON(r);
  size_t at = text.find("\"actor-1\"");
  ASSERT_NE(at, std::string::npos);
  // The seals were computed before this edit, so the record passes only if sealing works on
  // decoded text. The length 9 is the seven characters of actor-1 and its two quotation marks.
  text.replace(at, 9, "\"actor\\u002d1\"");
  auto got = readSealed(text);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->intent.s("actor_id"), "actor-1");
}

TEST(ReadSealed, StoredSealsMustMatch) {
  const std::string other = sha256Hex("other");
  // Spoils one stored seal per round: intent, decision, then record. The replacement is itself a
  // proper digest, so it is the comparison that has to refuse it, and the message does not tell
  // which seal differed.
  for (int which = 0; which < 3; ++which) {
    RecordSpec r = defaultRecord(1);
    (which == 0 ? r.intentHash : which == 1 ? r.decisionHash : r.recordHash) = other;
    auto got = sealed(r);
    ASSERT_FALSE(got) << which;
    EXPECT_EQ(got.error().message(),
              "record/2 re-sealing mismatch (legacy encodings are unsupported)");
  }
}

TEST(ReadSealed, PublicEvaluationProfile) {
  struct row {
    const char* tombstone;
    const char* refs;
    const char* message;  // empty: accepted
  };
  // A null pointer leaves the member out. For the tombstone only absence or null passes, so even
  // false and {} are refused; external_refs may also be an empty array, with or without inner
  // space. The row with both members wrong fixes the order: the tombstone is reported first.
  for (const row& r : {
           row{nullptr, nullptr, ""},
           row{"null", "null", ""},
           row{"null", "[ ]", ""},
           row{nullptr, "[]", ""},
           row{R"({"reason":"x"})", nullptr,
               "unsupported record/2 tombstone in public evaluation profile"},
           row{"false", nullptr, "unsupported record/2 tombstone in public evaluation profile"},
           row{"{}", "{}", "unsupported record/2 tombstone in public evaluation profile"},
           row{nullptr, "{}", "unsupported record/2 external_refs in public evaluation profile"},
           row{nullptr, "[1]", "unsupported record/2 external_refs in public evaluation profile"},
           row{nullptr, "\"\"", "unsupported record/2 external_refs in public evaluation profile"},
       }) {
    RecordSpec spec = defaultRecord(1);
    if (r.tombstone) spec.intentExtra["tombstone"] = r.tombstone;
    if (r.refs) spec.intentExtra["external_refs"] = r.refs;
    auto got = sealed(spec);
    if (std::string(r.message).empty()) {
      EXPECT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), r.message);
    }
  }
}

TEST(ReadSealed, IdentityConstraintsAndEvaluatorInput) {
  struct row {
    std::string name;
    void (*change)(RecordSpec&);
    const char* message;  // empty: accepted
  };
  // Has the full 64 hexadecimal digits, so its upper-case letters are the only thing wrong with
  // it.
  const std::string upper = "ABCDEF" + sha256Hex("x").substr(6);
  // The changes are plain function pointers, which lambdas convert to only when they capture
  // nothing. A static variable can be used without capture.
  static std::string upperHash;
  upperHash = upper;
  const row rows[] = {
      {"no intent id", [](RecordSpec& r) { r.intent.erase("intent_id"); },
       "missing sealed record identity"},
      {"no tenant", [](RecordSpec& r) { r.intent["tenant_id"] = std::string(); },
       "missing sealed record identity"},
      {"no bundle id", [](RecordSpec& r) { r.record.erase("policy_bundle_id"); },
       "missing sealed record identity"},
      {"sequence 0", [](RecordSpec& r) { r.intent["sequence"] = uint64_t{0}; },
       "missing sealed record identity"},
      {"root without constraints",
       [](RecordSpec& r) { r.intent["execution_root_task_id"] = std::string("t"); },
       "invalid execution constraints commitment"},
      {"constraints without root",
       [](RecordSpec& r) { r.intent["execution_constraints_hash"] = sha256Hex("c"); },
       "invalid execution constraints commitment"},
      {"upper-case constraints",
       [](RecordSpec& r) {
         // The root is set too, since constraints without one are already refused by the row above
         // and the letter case would go untested.
         r.intent["execution_root_task_id"] = std::string("t");
         r.intent["execution_constraints_hash"] = upperHash;
       },
       "invalid execution constraints commitment"},
      {"upper-case bundle hash", [](RecordSpec& r) { r.record["policy_bundle_hash"] = upperHash; },
       "evaluator input/replay commitment mismatch"},
      {"bundle without input",
       [](RecordSpec& r) {
         r.record.erase("input_hash");
         r.record.erase("evaluator_input");
       },
       "evaluator input/replay commitment mismatch"},
      {"input of another payload",
       [](RecordSpec& r) { r.record["evaluator_input"] = std::string("changed"); },
       "evaluator input/replay commitment mismatch"},
      {"payload without input or bundle",
       [](RecordSpec& r) {
         r.record.erase("input_hash");
         r.record.erase("policy_bundle_hash");
       },
       "evaluator input/replay commitment mismatch"},
      {"no commitment at all",
       [](RecordSpec& r) {
         r.record.erase("input_hash");
         r.record.erase("policy_bundle_hash");
         r.record.erase("evaluator_input");
       },
       ""},
      {"empty payload with the digest of no bytes",
       [](RecordSpec& r) {
         // A payload left out counts as zero bytes, so it agrees with an input hash taken over no
         // bytes. Presence of the input is thus decided by its hash and not by the payload.
         r.record.erase("evaluator_input");
         r.record["input_hash"] = sha256Hex("");
       },
       ""},
  };
  for (const row& r : rows) {
    RecordSpec spec = defaultRecord(4);
    r.change(spec);
    auto got = sealed(spec);
    if (std::string(r.message).empty()) {
      EXPECT_TRUE(got) << r.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << r.name;
      EXPECT_EQ(got.error().message(), r.message) << r.name;
    }
  }
}

TEST(ReadSealed, ObjectShapeFaults) {
  RecordSpec extra = defaultRecord(1);
  // Extra members are given as raw JSON, so the quotation marks are part of the value.
  extra.intentExtra["note"] = "\"x\"";
  auto got = sealed(extra);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "unsupported wire fields: [note]");

  for (const char* seq : {"-1", "1.5"}) {
    RecordSpec r = defaultRecord(1);
    // Replaces the whole intent object. Its seal and the rest of the record are not what is
    // reported: the badly typed number is refused first, under its key.
    r.intentRaw = std::string(R"({"intent_id":"i","tenant_id":"t","sequence":)") + seq + "}";
    got = sealed(r);
    ASSERT_FALSE(got) << seq;
    EXPECT_EQ(got.error().message().rfind("sequence: ", 0), 0u) << got.error().message();
  }

  RecordSpec noDecision = defaultRecord(1);
  noDecision.decisionRaw = "null";
  got = sealed(noDecision);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "missing/null wire object");

  RecordSpec stray = defaultRecord(1);
  // This makes the record text itself malformed, so the answer is a syntax message and not the one
  // for a missing object.
  stray.intentRaw = "]";
  got = sealed(stray);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "unexpected JSON delimiter");
}

}  // namespace
}  // namespace vesk::evaluation
