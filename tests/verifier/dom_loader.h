/*
 * Turns export text, one JSON object to a line, into an ExportFile. LoadExportReader parses each
 * line that is not blank, reads its type first, and then decodes the object into a fresh domLine,
 * from which the header, entry or anchor branch moves out what it needs. Within a line the
 * decoders share a DecodeState that keeps the first failure, so members after a bad one are still
 * decoded. The header has to come first, because entries are checked against its schema. The first
 * refused line ends the load with an error and no partial result.
 */
#pragma once
// The export loader as first written, over a tree of JSON values built by json::parse and the
// record decoders of json/decode.h: the reference that the direct line decoder is compared with.

#include <array>

#include "json/decode.h"
#include "json/value.h"
#include "model/errors.h"
#include "verifier/loader.h"

namespace vesk::reference {

namespace {

using json::DecodeState;
using json::Kind;
using json::Value;

// Every line of every kind decodes into this one record, so every known key is type-checked on
// every line, whatever the line's kind.
struct domLine {
  std::string Type;
  // Also receives the tenant_id of a header line, which LoadExportReader then moves into the
  // header.
  EntryView Entry;
  std::string SignatureAlgorithm, Schema, LogID;
  Time ExportedAt;
  uint64_t EntryCount = 0;
  // Optional so that a line without a head can be told from one with an empty head; the branches
  // copy it only when present.
  std::optional<TreeHead> Head;
  std::string PublicKey;
  // The line's own pre_anchor, separate from the member of the same name inside head.
  bool PreAnchor = false;
  std::string KeyID, Algorithm;
  std::optional<TimestampView> Timestamp;
  std::vector<WitnessView> Witnesses;
  std::optional<std::string> AmountUSD;  // raw JSON text of "amount_usd", absent when missing
};

// The values are positions in kLineFields, so the two lists must keep the same order: kSequence is
// 2 and "sequence" is the third name. A name added to one list alone shifts the cases after it
// onto the wrong fields.
enum LineField {
  kType,
  kTenantID,
  kSequence,
  kRecordHash,
  kIntentID,
  kActorID,
  kCapability,
  kTier,
  kAllowed,
  kGrantID,
  kAmountMinor,
  kAmountCurrency,
  kOccurredAt,
  kLinkedAt,
  kTombstone,
  kChainHash,
  kLeaf,
  kSignatureAlgorithm,
  kSchema,
  kLogID,
  kExportedAt,
  kEntryCount,
  kHead,
  kPublicKey,
  kPreAnchor,
  kKeyID,
  kAlgorithm,
  kTimestamp,
  kWitnesses,
  kAmountUSD,
};

// The size is written out, and a list with too few names would still compile with empty names at
// the end, so change the 30 together with the list.
constexpr std::array<std::string_view, 30> kLineFields = {
    "type",        "tenant_id", "sequence",    "record_hash", "intent_id",    "actor_id",
    "capability",  "tier",      "allowed",     "grant_id",    "amount_minor", "amount_currency",
    "occurred_at", "linked_at", "tombstone",   "chain_hash",  "leaf",         "signature_algorithm",
    "schema",      "log_id",    "exported_at", "entry_count", "head",         "public_key",
    "pre_anchor",  "key_id",    "algorithm",   "timestamp",   "witnesses",    "amount_usd",
};

// Only builds the error; the callers hand it to the DecodeState, which lets decoding go on.
Error objectTypeError(const Value& v, std::string_view field) {
  return Error(strf("cannot decode JSON %s into field %s of type object",
                    std::string(json::kindName(v.kind)), field));
}

// A nested object decodes over what an earlier repeated member left (members it does not name
// keep their values); a null removes it.
template <typename T, typename F>
void decodeOptionalObject(const Value& v, std::optional<T>& out, DecodeState& st,
                          std::string_view field, F decodeInto) {
  if (v.kind == Kind::Null) {
    out.reset();
    return;
  }
  // A value of the wrong kind is recorded and leaves out as it was.
  if (v.kind != Kind::Object) return st.fail(objectTypeError(v, field));
  // Creates the object only when there is none yet. After
  // {"head":{"index":1},"head":{"tree_size":2}} the head has index 1 and tree size 2, where a
  // fresh object would lose the index.
  if (!out) out.emplace();
  decodeInto(v, *out, st);
}

// The case numbers are positions in kFields, so a name may only move together with its case.
// Members are taken in document order, and a name that matches nothing falls to the default and is
// ignored.
void decodeHead(const Value& obj, TreeHead& h, DecodeState& st) {
  static constexpr std::array<std::string_view, 8> kFields = {
      "algorithm", "log_id",    "index",      "root_hash",
      "tree_size", "signed_at", "pre_anchor", "signature"};
  for (const auto& m : obj.members) {
    const Value& v = m.value;
    switch (json::matchField(m.name, kFields)) {
      case 0:
        json::decodeString(v, h.Algorithm, st, "head.algorithm");
        break;
      case 1:
        json::decodeString(v, h.LogID, st, "head.log_id");
        break;
      case 2:
        json::decodeUint64(v, h.Index, st, "head.index");
        break;
      case 3:
        json::decodeString(v, h.RootHash, st, "head.root_hash");
        break;
      case 4:
        json::decodeUint64(v, h.TreeSize, st, "head.tree_size");
        break;
      case 5:
        json::decodeTime(v, h.SignedAt, st, "head.signed_at");
        break;
      case 6:
        json::decodeBool(v, h.PreAnchor, st, "head.pre_anchor");
        break;
      case 7:
        json::decodeBytes(v, h.Signature, st, "head.signature");
        break;
      default:
        break;
    }
  }
}

// Works as decodeHead does, with its own name table; the dotted name passed to each call is only
// there to tell the decoder which field it is filling.
void decodeTimestamp(const Value& obj, TimestampView& t, DecodeState& st) {
  static constexpr std::array<std::string_view, 6> kFields = {"authority", "digest", "time",
                                                              "token",     "noop",   "verified"};
  for (const auto& m : obj.members) {
    const Value& v = m.value;
    switch (json::matchField(m.name, kFields)) {
      case 0:
        json::decodeString(v, t.Authority, st, "timestamp.authority");
        break;
      case 1:
        json::decodeString(v, t.Digest, st, "timestamp.digest");
        break;
      case 2:
        json::decodeTime(v, t.TimeAt, st, "timestamp.time");
        break;
      case 3:
        json::decodeBytes(v, t.Token, st, "timestamp.token");
        break;
      case 4:
        json::decodeBool(v, t.Noop, st, "timestamp.noop");
        break;
      case 5:
        // Read as a string, unlike the boolean noop beside it.
        json::decodeString(v, t.Verified, st, "timestamp.verified");
        break;
      default:
        break;
    }
  }
}

// Fills one element of the witness list. The field names carry no index, so they do not say which
// witness a bad value belongs to.
void decodeWitness(const Value& obj, WitnessView& w, DecodeState& st) {
  static constexpr std::array<std::string_view, 5> kFields = {
      "witness_id", "public_key", "signature", "signed_at", "key_holder"};
  for (const auto& m : obj.members) {
    const Value& v = m.value;
    switch (json::matchField(m.name, kFields)) {
      case 0:
        json::decodeString(v, w.WitnessID, st, "witnesses.witness_id");
        break;
      case 1:
        // Decoded to bytes here, while the public_key of a header line stays a string.
        json::decodeBytes(v, w.PublicKey, st, "witnesses.public_key");
        break;
      case 2:
        json::decodeBytes(v, w.Signature, st, "witnesses.signature");
        break;
      case 3:
        json::decodeTime(v, w.SignedAt, st, "witnesses.signed_at");
        break;
      case 4:
        json::decodeString(v, w.KeyHolder, st, "witnesses.key_holder");
        break;
      default:
        break;
    }
  }
}

// Members that are missing leave their fields alone, so a count not given in a new tombstone stays
// at its initial value.
void decodeTombstone(const Value& obj, TombstoneView& t, DecodeState& st) {
  static constexpr std::array<std::string_view, 8> kFields = {
      "from_sequence", "to_sequence",  "reason",        "authorised_by",
      "policy_id",     "record_count", "receipt_count", "removed_at"};
  for (const auto& m : obj.members) {
    const Value& v = m.value;
    switch (json::matchField(m.name, kFields)) {
      case 0:
        json::decodeUint64(v, t.FromSequence, st, "tombstone.from_sequence");
        break;
      case 1:
        json::decodeUint64(v, t.ToSequence, st, "tombstone.to_sequence");
        break;
      case 2:
        json::decodeString(v, t.Reason, st, "tombstone.reason");
        break;
      case 3:
        // The JSON name has an s where the field has a z; the entry preimage uses the same JSON
        // spelling, so the two must stay alike.
        json::decodeString(v, t.AuthorizedBy, st, "tombstone.authorised_by");
        break;
      case 4:
        json::decodeString(v, t.PolicyID, st, "tombstone.policy_id");
        break;
      case 5:
        json::decodeUint64(v, t.RecordCount, st, "tombstone.record_count");
        break;
      case 6:
        json::decodeUint64(v, t.ReceiptCount, st, "tombstone.receipt_count");
        break;
      case 7:
        json::decodeTime(v, t.RemovedAt, st, "tombstone.removed_at");
        break;
      default:
        break;
    }
  }
}

// An array decodes element by element over what an earlier repeated member left, then takes the
// new length; a null empties it.
void decodeWitnesses(const Value& v, std::vector<WitnessView>& out, DecodeState& st) {
  if (v.kind == Kind::Null) {
    out.clear();
    return;
  }
  if (v.kind != Kind::Array) {
    return st.fail(Error(strf("cannot decode JSON %s into field witnesses of type array",
                              std::string(json::kindName(v.kind)))));
  }
  for (size_t i = 0; i < v.items.size(); ++i) {
    // Adds a blank element only past the current end; a lower index decodes over the witness left
    // by an earlier array.
    if (i >= out.size()) out.emplace_back();
    const Value& item = v.items[i];
    // A null element is no failure: its slot keeps what it held, which is a blank witness if it
    // was just added.
    if (item.kind == Kind::Null) continue;
    if (item.kind != Kind::Object) {
      st.fail(objectTypeError(item, "witnesses"));
      // Goes on so that the elements after a bad one are still decoded; the recorded failure
      // refuses the line in the end.
      continue;
    }
    decodeWitness(item, out[i], st);
  }
  // Can only shrink the list, since the loop has already grown it far enough. With two witnesses
  // from an earlier array and one in this one, the second is dropped here.
  out.resize(v.items.size());
}

// Decodes a whole line. Returns the first refusal; every member is still decoded.
Status decodeExportLine(const Value& obj, domLine& l) {
  DecodeState st;
  // A null line decodes to nothing without an error, but LoadExportReader does not get this far
  // with one: decodeType gives it an empty type, which is refused.
  if (obj.kind == Kind::Null) return std::nullopt;
  if (obj.kind != Kind::Object) {
    return Error(strf("cannot decode JSON %s into an export line object",
                      std::string(json::kindName(obj.kind))));
  }
  EntryView& e = l.Entry;
  for (const auto& m : obj.members) {
    const Value& v = m.value;
    // The switch does not look at the line's type, so a known member that belongs to another kind
    // of line is still decoded and can still refuse this one.
    switch (json::matchField(m.name, kLineFields)) {
      case kType:
        json::decodeString(v, l.Type, st, "type");
        break;
      case kTenantID:
        json::decodeString(v, e.TenantID, st, "tenant_id");
        break;
      case kSequence:
        json::decodeUint64(v, e.Sequence, st, "sequence");
        break;
      case kRecordHash:
        json::decodeString(v, e.RecordHash, st, "record_hash");
        break;
      case kIntentID:
        json::decodeString(v, e.IntentID, st, "intent_id");
        break;
      case kActorID:
        json::decodeString(v, e.ActorID, st, "actor_id");
        break;
      case kCapability:
        json::decodeString(v, e.Capability, st, "capability");
        break;
      case kTier:
        json::decodeInt64(v, e.Tier, st, "tier");
        break;
      case kAllowed:
        json::decodeBool(v, e.Allowed, st, "allowed");
        break;
      case kGrantID:
        json::decodeString(v, e.GrantID, st, "grant_id");
        break;
      case kAmountMinor:
        json::decodeInt64(v, e.AmountMinor, st, "amount_minor");
        break;
      case kAmountCurrency:
        json::decodeString(v, e.AmountCurrency, st, "amount_currency");
        break;
      case kOccurredAt:
        json::decodeTime(v, e.OccurredAt, st, "occurred_at");
        break;
      case kLinkedAt:
        json::decodeTime(v, e.LinkedAt, st, "linked_at");
        break;
      case kTombstone:
        decodeOptionalObject(v, e.Tombstone, st, "tombstone", decodeTombstone);
        break;
      case kChainHash:
        json::decodeString(v, e.ChainHash, st, "chain_hash");
        break;
      case kLeaf:
        json::decodeString(v, e.Leaf, st, "leaf");
        break;
      case kSignatureAlgorithm:
        json::decodeString(v, l.SignatureAlgorithm, st, "signature_algorithm");
        break;
      case kSchema:
        json::decodeString(v, l.Schema, st, "schema");
        break;
      case kLogID:
        json::decodeString(v, l.LogID, st, "log_id");
        break;
      case kExportedAt:
        json::decodeTime(v, l.ExportedAt, st, "exported_at");
        break;
      case kEntryCount:
        json::decodeUint64(v, l.EntryCount, st, "entry_count");
        break;
      case kHead:
        decodeOptionalObject(v, l.Head, st, "head", decodeHead);
        break;
      case kPublicKey:
        json::decodeString(v, l.PublicKey, st, "public_key");
        break;
      case kPreAnchor:
        json::decodeBool(v, l.PreAnchor, st, "pre_anchor");
        break;
      case kKeyID:
        json::decodeString(v, l.KeyID, st, "key_id");
        break;
      case kAlgorithm:
        json::decodeString(v, l.Algorithm, st, "algorithm");
        break;
      case kTimestamp:
        decodeOptionalObject(v, l.Timestamp, st, "timestamp", decodeTimestamp);
        break;
      case kWitnesses:
        decodeWitnesses(v, l.Witnesses, st);
        break;
      case kAmountUSD:
        // Takes the raw text with no type check, so the member cannot fail, and being present is
        // enough to set the optional, even with a null value.
        l.AmountUSD = std::string(v.raw);
        break;
      default:
        break;
    }
  }
  return st.first;
}

// Decodes only the "type" member of a line that is valid JSON.
Expected<std::string> decodeType(const Value& obj) {
  // Reading the type apart from the rest lets an unknown type or a misplaced line be reported
  // ahead of a bad value elsewhere: {"type":"x","tier":"y"} is refused for its type, and its tier
  // is not decoded.
  std::string type;
  if (obj.kind == Kind::Null) return type;
  if (obj.kind != Kind::Object) {
    return Error(strf("cannot decode JSON %s into an export line object",
                      std::string(json::kindName(obj.kind))));
  }
  DecodeState st;
  // Hides the enumerator of the same name inside this function; the 0 compared below is the
  // position in this one-name list.
  static constexpr std::array<std::string_view, 1> kType = {"type"};
  for (const auto& m : obj.members) {
    if (json::matchField(m.name, kType) == 0) json::decodeString(m.value, type, st, "type");
  }
  if (st.first) return *st.first;
  return type;
}

// The sentinel gives the class of the error, ErrMalformed or ErrSchema, and the text adds the line
// number and the detail.
Error lineError(const Sentinel& s, size_t lineNo, std::string_view detail) {
  return wrapf(s, strf("line %zu: %s", lineNo, detail));
}

}  // namespace

inline Expected<ExportFile> LoadExportReader(std::string_view data) {
  ExportFile exp;
  bool sawHeader = false;
  LineReader lines(data);
  std::string_view line;
  size_t lineNo = 0;
  while (lines.next(line)) {
    // Counted before blank lines are skipped, so the number in an error is the line's place in the
    // input.
    ++lineNo;
    line = trimSpace(line);
    if (line.empty()) continue;
    auto parsed = json::parse(line);
    if (!parsed) return lineError(ErrMalformed, lineNo, parsed.error().message());
    const Value& obj = *parsed;
    auto type = decodeType(obj);
    if (!type) return lineError(ErrMalformed, lineNo, type.error().message());
    if (type->empty()) return lineError(ErrMalformed, lineNo, "missing type discriminator");
    if (*type == "header") {
      if (sawHeader) return lineError(ErrMalformed, lineNo, "duplicate header");
      // A new record for each line, so that no member carries over from the line before.
      domLine l;
      if (auto err = decodeExportLine(obj, l)) {
        return lineError(ErrMalformed, lineNo, err->message());
      }
      HeaderView& h = exp.Header;
      h.SignatureAlgorithm = std::move(l.SignatureAlgorithm);
      h.Schema = std::move(l.Schema);
      h.LogID = std::move(l.LogID);
      h.TenantID = std::move(l.Entry.TenantID);
      h.ExportedAt = l.ExportedAt;
      h.EntryCount = l.EntryCount;
      h.PublicKey = std::move(l.PublicKey);
      h.PreAnchor = l.PreAnchor;
      // A header without a head leaves the default one in place.
      if (l.Head) h.Head = std::move(*l.Head);
      sawHeader = true;
    } else if (*type == "entry") {
      if (!sawHeader) return lineError(ErrMalformed, lineNo, "header must be the first line");
      const std::string& schema = exp.Header.Schema;
      // Checked before the entry is decoded, so an unsupported schema is reported even if the
      // entry also has a bad value.
      if (schema != kSchemaV2 && schema != kSchemaV3) {
        return lineError(ErrSchema, lineNo,
                         strf("%s; re-export as %s", quote(schema), kSchemaV3.data()));
      }
      domLine l;
      // The failure is held back until amount_usd has been looked at. An entry with both
      // amount_usd and a bad tier therefore gets ErrSchema, and this works because
      // decodeExportLine does not stop at the first bad member.
      Status err = decodeExportLine(obj, l);
      if (l.AmountUSD) {
        return lineError(ErrSchema, lineNo,
                         strf("legacy amount_usd is not valid in %s", kSchemaV2.data()));
      }
      if (err) return lineError(ErrMalformed, lineNo, err->message());
      // Entries are kept in file order; their sequence numbers and hashes are not checked here.
      exp.Entries.push_back(std::move(l.Entry));
    } else if (*type == "anchor") {
      if (!sawHeader) return lineError(ErrMalformed, lineNo, "header must be the first line");
      domLine l;
      if (auto err = decodeExportLine(obj, l)) {
        return lineError(ErrMalformed, lineNo, err->message());
      }
      AnchorView a;
      if (l.Head) a.Head = std::move(*l.Head);
      a.KeyID = std::move(l.KeyID);
      a.Algorithm = std::move(l.Algorithm);
      // Moved as an optional, so an anchor without a timestamp stays without one, while a missing
      // head becomes a default head.
      a.Timestamp = std::move(l.Timestamp);
      a.Witnesses = std::move(l.Witnesses);
      exp.Anchors.push_back(std::move(a));
    } else {
      return lineError(ErrMalformed, lineNo, strf("unknown line type %s", quote(*type)));
    }
  }
  // The loop also ends when the reader gives up on a line that is too long, so this has to be
  // asked before the input counts as read. It comes before the header check, so an overlong first
  // line is reported as such and not as a missing header.
  if (lines.failed()) {
    return wrapf(ErrMalformed, strf("read export: %s", std::string(kLineTooLong)));
  }
  // Reached when the input is empty or has only blank lines, since any other line either is a
  // header or has already been refused.
  if (!sawHeader) return wrapf(ErrMalformed, "no header line");
  return exp;
}

}  // namespace vesk::reference
