/*
 * Turns loaded export records into text so that a test can compare a whole load with one string.
 * dump walks the full record tree through a JSON writer, while the describe overloads chain calls
 * on a Fields builder that drops empty values, and outcome joins those descriptions or renders the
 * error in their place. The overloads for nested records stand before those of the records that
 * hold them, since each must be declared before it is called. The helpers at the end build
 * expected error texts and ask the reference checker about lines that are not JSON.
 */
#pragma once
// Loaded exports shown as text for comparison with values written out by hand: every field
// (dump), or only the fields that differ from an empty record, as "key=value" in the order of the
// export format (describe, outcome); and what the line tests share: the header line they load
// lines behind, the texts of the decoder's refusals, and the separate JSON checker's message for
// a line that is not JSON.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/cursor.h"
#include "json/writer.h"
#include "model/errors.h"
#include "model/export.h"
#include "support/json_reference.h"
#include "util/error.h"

namespace vesk::testing {

// Every field of a loaded export, as text.
inline std::string dump(const ExportFile& exp) {
  // One outer array holds the header's fields, then an array for each entry and each anchor. It is
  // opened with the header and closed just before the text is taken.
  json::Writer w;
  // Raw bytes need not be valid text, so they go into the JSON as base64.
  auto bytes = [&](const Bytes& b) { w.string(base64Encode(b)); };
  // Shared by the header and the anchors, so a tree head has the same shape in both places.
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
    // An absent tombstone is written as null, so it differs in the text from one that is present
    // with all its fields empty. The anchor's timestamp below follows the same rule.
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
    // Witnesses follow the timestamp directly in the anchor's array, one array each, so an anchor
    // without witnesses simply ends there.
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

// A text in double quotes: printable ASCII as it is (with \" and \\), every other byte as \xNN.
inline std::string show(std::string_view s) {
  std::string out = "\"";
  // The loop variable is unsigned on purpose. As a signed char, a byte such as 0xef would be
  // negative and %02x would print it sign-extended instead of as two digits.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      // The escape takes four characters and the terminating zero, so it fits.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "\"";
}

inline std::string showBytes(const Bytes& b) {
  std::string out;
  for (uint8_t c : b) {
    // Two hex digits and the terminating zero need three of the four bytes.
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// The fields of a record that differ from their empty value, as "key=value" in the order of the
// format, between braces.
class Fields {
 public:
  Fields& text(std::string_view key, const std::string& v) {
    // Quoting through show keeps a value that holds spaces or braces distinct from the text around
    // it, and makes control bytes visible when a comparison fails.
    return v.empty() ? *this : add(key, "=" + show(v));
  }
  Fields& uint(std::string_view key, uint64_t v) {
    return v == 0 ? *this : add(key, "=" + std::to_string(v));
  }
  Fields& sint(std::string_view key, int64_t v) {
    // Only zero is left out, so a negative value is shown with its sign.
    return v == 0 ? *this : add(key, "=" + std::to_string(v));
  }
  // A false flag leaves no trace, so the text cannot tell a field given as false from one that was
  // not given.
  Fields& flag(std::string_view key, bool v) { return v ? add(key, "=true") : *this; }
  Fields& time(std::string_view key, const Time& t) {
    const Time zero;
    // All three parts are compared, not just the instant, so a time at the zero instant with
    // another offset still appears in the text.
    if (t.seconds == zero.seconds && t.nanos == zero.nanos && t.offset == zero.offset) return *this;
    return add(key, "=" + formatRFC3339(t));
  }
  Fields& bytes(std::string_view key, const Bytes& b) {
    return b.empty() ? *this : add(key, "=" + showBytes(b));
  }
  // A nested record, shown when present (an optional one) or when not empty (a plain one).
  Fields& nested(std::string_view key, const std::string& braces, bool present) {
    // The braces follow the key without an equals sign. A present but empty tombstone gives
    // tombstone{}, an absent one gives nothing, and a plain record passes false so that it
    // vanishes when empty.
    return present || braces != "{}" ? add(key, braces) : *this;
  }
  Fields& list(std::string_view key, const std::vector<std::string>& items) {
    if (items.empty()) return *this;
    std::string all;
    // Items are separated by one space, with none before the first, so two witnesses give
    // witnesses[{...} {...}].
    for (const auto& i : items) all += (all.empty() ? "" : " ") + i;
    return add(key, "[" + all + "]");
  }
  std::string str() const { return "{" + out_ + "}"; }

 private:
  Fields& add(std::string_view key, const std::string& shown) {
    // The separator is added only once something has been written, so skipped fields leave no
    // double or leading spaces.
    if (!out_.empty()) out_ += ' ';
    out_ += std::string(key) + shown;
    return *this;
  }
  std::string out_;
};

inline std::string describe(const TreeHead& h) {
  return Fields()
      .text("algorithm", h.Algorithm)
      .text("log_id", h.LogID)
      .uint("index", h.Index)
      .text("root_hash", h.RootHash)
      .uint("tree_size", h.TreeSize)
      .time("signed_at", h.SignedAt)
      .flag("pre_anchor", h.PreAnchor)
      .bytes("signature", h.Signature)
      .str();
}

inline std::string describe(const TimestampView& t) {
  return Fields()
      .text("authority", t.Authority)
      .text("digest", t.Digest)
      .time("time", t.TimeAt)
      .bytes("token", t.Token)
      .flag("noop", t.Noop)
      .text("verified", t.Verified)
      .str();
}

inline std::string describe(const WitnessView& w) {
  return Fields()
      .text("witness_id", w.WitnessID)
      .bytes("public_key", w.PublicKey)
      .bytes("signature", w.Signature)
      .time("signed_at", w.SignedAt)
      .text("key_holder", w.KeyHolder)
      .str();
}

inline std::string describe(const TombstoneView& t) {
  return Fields()
      .uint("from_sequence", t.FromSequence)
      .uint("to_sequence", t.ToSequence)
      .text("reason", t.Reason)
      .text("authorised_by", t.AuthorizedBy)
      .text("policy_id", t.PolicyID)
      .uint("record_count", t.RecordCount)
      .uint("receipt_count", t.ReceiptCount)
      .time("removed_at", t.RemovedAt)
      .str();
}

inline std::string describe(const HeaderView& h) {
  return "header" + Fields()
                        .text("signature_algorithm", h.SignatureAlgorithm)
                        .text("schema", h.Schema)
                        .text("log_id", h.LogID)
                        .text("tenant_id", h.TenantID)
                        .time("exported_at", h.ExportedAt)
                        .uint("entry_count", h.EntryCount)
                        .nested("head", describe(h.Head), false)
                        .text("public_key", h.PublicKey)
                        .flag("pre_anchor", h.PreAnchor)
                        .str();
}

inline std::string describe(const EntryView& e) {
  return "entry" + Fields()
                       .text("tenant_id", e.TenantID)
                       .uint("sequence", e.Sequence)
                       .text("record_hash", e.RecordHash)
                       .text("intent_id", e.IntentID)
                       .text("actor_id", e.ActorID)
                       .text("capability", e.Capability)
                       .sint("tier", e.Tier)
                       .flag("allowed", e.Allowed)
                       .text("grant_id", e.GrantID)
                       .sint("amount_minor", e.AmountMinor)
                       .text("amount_currency", e.AmountCurrency)
                       .time("occurred_at", e.OccurredAt)
                       .time("linked_at", e.LinkedAt)
                       .nested("tombstone", e.Tombstone ? describe(*e.Tombstone) : "{}",
                               e.Tombstone.has_value())
                       .text("chain_hash", e.ChainHash)
                       .text("leaf", e.Leaf)
                       .str();
}

inline std::string describe(const AnchorView& a) {
  // The witnesses are described first because list takes finished strings. One with no fields set
  // still shows as {}, so their number can be read from the text.
  std::vector<std::string> witnesses;
  for (const auto& w : a.Witnesses) witnesses.push_back(describe(w));
  return "anchor" + Fields()
                        .nested("head", describe(a.Head), false)
                        .text("key_id", a.KeyID)
                        .text("algorithm", a.Algorithm)
                        .nested("timestamp", a.Timestamp ? describe(*a.Timestamp) : "{}",
                                a.Timestamp.has_value())
                        .list("witnesses", witnesses)
                        .str();
}

// What a load gave: the header's, entries' and anchors' descriptions, or the kind of the error
// ("malformed" or "schema") and its text behind the sentinel's.
inline std::string outcome(const Expected<ExportFile>& got) {
  if (!got) {
    const Error& e = got.error();
    // An error that matches neither sentinel leaves s null and is reported as unexpected, so it
    // cannot pass for one of the two known kinds.
    const Sentinel* s = e.is(ErrSchema) ? &ErrSchema : e.is(ErrMalformed) ? &ErrMalformed : nullptr;
    if (!s) return "unexpected error: " + e.message();
    const std::string prefix = std::string(s->text) + ": ";
    std::string text = e.message();
    // With a start position of 0, rfind matches only at the beginning of the text. A message
    // without the sentinel's prefix is therefore kept whole.
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    return std::string(s == &ErrSchema ? "schema: " : "malformed: ") + text;
  }
  std::string out = describe(got->Header);
  for (const auto& e : got->Entries) out += " " + describe(e);
  for (const auto& a : got->Anchors) out += " " + describe(a);
  return out;
}

// The record text below is what describe gives for this line, so a change to one needs the same
// change in the other. The type is not among the fields described.
inline const std::string kHeader =
    R"({"type":"header","schema":"vesk.export/v3","tenant_id":"t","entry_count":1})";
inline const std::string kHeaderRecord =
    R"(header{schema="vesk.export/v3" tenant_id="t" entry_count=1})";

inline std::string_view trimmed(std::string_view s) {
  // This set also holds \v and \f, which JSON does not count as whitespace. The result is a view
  // into the argument, empty if all of it is space, and must not outlive the text it points to.
  const std::string_view space = " \t\r\n\v\f";
  while (!s.empty() && space.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && space.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// The reference checker's message for a line that is not one JSON value, or nullopt.
inline std::optional<std::string> notJSON(std::string_view line) {
  // The fault is looked for in the trimmed text, so the message has to be built from that same
  // view.
  line = trimmed(line);
  auto fault = testing::referenceJsonFault(line, json::kMaxDepth);
  if (!fault) return std::nullopt;
  return testing::referenceJsonMessage(line, *fault);
}

// Used when a value has the wrong JSON type: kind string, field tier and want int give "cannot
// decode JSON string into field tier of type int".
inline std::string mismatch(std::string_view kind, std::string_view field, std::string_view want) {
  return "cannot decode JSON " + std::string(kind) + " into field " + std::string(field) +
         " of type " + std::string(want);
}
// Used when the value is a number that the field cannot take; here the number's own text is quoted
// instead of its JSON type.
inline std::string badNumber(std::string_view text, std::string_view field, std::string_view want) {
  return "cannot decode number " + std::string(text) + " into field " + std::string(field) +
         " of type " + std::string(want);
}
inline const std::string kLegacyAmount = "legacy amount_usd is not valid in vesk.export/v2";
inline const std::string kReplacement = "\\xef\\xbf\\xbd";  // U+FFFD as show() writes it

}  // namespace vesk::testing
