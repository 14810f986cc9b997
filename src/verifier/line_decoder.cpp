#include "verifier/line_decoder.h"

#include <array>

#include "json/decode.h"
#include "json/value.h"
#include "util/scan.h"
#include "util/text.h"

namespace vesk {
namespace {

using json::Kind;

// Equality of two short texts, compared in place: member names and literals are a few bytes
// long, too short to be worth a call to memcmp.
bool sameShort(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The JSON cursor with the line decoder's error policy: the first syntax fault is kept and every
// later step reads nothing, so that decoding runs on to the end of the line without further
// checks. Reads happen in document order, so the fault kept is the first one in the line.
class LineCursor {
 public:
  explicit LineCursor(std::string_view s) : c_(s) {}

  const std::optional<Error>& fault() const { return fault_; }
  // True when nothing but white space is left after the value read.
  bool atEnd() { return !fault_ && c_.atEnd(); }
  Error trailing() const { return c_.trailing(); }

  // The kind of the next value (null once faulted, or when no value starts there: the skip that
  // follows reports that fault).
  Kind peek() {
    if (fault_) return Kind::Null;
    return c_.peek().value_or(Kind::Null);
  }
  void string(std::string& out) { keep(c_.readString(out)); }
  std::string_view number() {
    std::string_view n;
    keep(c_.readNumber(n));
    return n;
  }
  bool boolean() {
    bool b = false;
    keep(c_.readBool(b));
    return b;
  }
  void skip() { keep(c_.skipValue()); }
  void enterObject() { keep(c_.enterObject()); }
  void enterArray() { keep(c_.enterArray()); }
  // Steps to the next member of the object entered, giving its name; false at its end.
  bool nextMember(std::string_view& name) {
    if (fault_) return false;
    json::StringToken t;
    auto more = c_.nextMember(t);
    if (!more) return keep(more.error());
    if (!*more) return false;
    if (t.plain()) {
      name = t.body;
    } else {
      name_.clear();
      json::appendDecoded(t, name_);
      name = name_;
    }
    return true;
  }
  // Steps to the next element of the array entered; false at its end.
  bool nextElement() {
    if (fault_) return false;
    auto more = c_.nextElement();
    if (!more) return keep(more.error());
    return *more;
  }

 private:
  bool keep(Status st) {
    if (st && !fault_) fault_ = std::move(*st);
    return false;
  }

  json::Cursor c_;
  std::optional<Error> fault_;
  std::string name_;
};

Error typeMismatch(Kind k, std::string_view field, std::string_view want) {
  return Error(strf("cannot decode JSON %s into field %s of type %s", json::kindName(k).data(),
                    field, want));
}

// Decodes fields from the cursor, keeping the first refusal.
class FieldDecoder {
 public:
  FieldDecoder(LineCursor& c, lineDecoding& out) : c_(c), out_(out) {}

  void fail(Error e) {
    if (!out_.firstErr) out_.firstErr = std::move(e);
  }
  void typeError(Kind k, std::string_view field, std::string_view want) {
    fail(typeMismatch(k, field, want));
  }
  void numberError(std::string_view text, std::string_view field, std::string_view want) {
    fail(Error(strf("cannot decode number %s into field %s of type %s", text, field, want)));
  }
  // A value of the wrong kind is refused and passed over.
  bool expect(Kind want, std::string_view field, std::string_view wantName) {
    Kind k = c_.peek();
    if (k == Kind::Null) {
      c_.skip();
      return false;
    }
    if (k != want) {
      typeError(k, field, wantName);
      c_.skip();
      return false;
    }
    return true;
  }

  void string(std::string& out, std::string_view field) {
    if (expect(Kind::String, field, "string")) c_.string(out);
  }
  void uint64(uint64_t& out, std::string_view field) {
    if (!expect(Kind::Number, field, "uint64")) return;
    std::string_view text = c_.number();
    if (auto n = json::parseUint64(text)) {
      out = *n;
    } else {
      numberError(text, field, "uint64");
    }
  }
  void int64(int64_t& out, std::string_view field) {
    if (!expect(Kind::Number, field, "int64")) return;
    std::string_view text = c_.number();
    if (auto n = json::parseInt64(text)) {
      out = *n;
    } else {
      numberError(text, field, "int64");
    }
  }
  void boolean(bool& out, std::string_view field) {
    if (expect(Kind::Bool, field, "bool")) out = c_.boolean();
  }
  void time(Time& out, std::string_view field) {
    if (!expect(Kind::String, field, "date-time")) return;
    c_.string(scratch_);
    auto t = parseRFC3339(scratch_);
    if (!t) return fail(t.error());
    out = *t;
  }
  void bytes(Bytes& out, std::string_view field) {
    Kind k = c_.peek();
    if (k == Kind::Null) {
      c_.skip();
      out.clear();
      return;
    }
    if (k != Kind::String) {
      typeError(k, field, "base64 bytes");
      return c_.skip();
    }
    c_.string(scratch_);
    auto b = base64Decode(scratch_);
    if (!b) {
      return fail(Error(strf("illegal base64 data in field %s", field)));
    }
    out = std::move(*b);
  }

  // A nested object decodes over what an earlier repeated member left; a null removes it.
  template <typename T, typename F>
  void object(std::optional<T>& out, std::string_view field, F decodeMembers) {
    Kind k = c_.peek();
    if (k == Kind::Null) {
      c_.skip();
      out.reset();
      return;
    }
    if (k != Kind::Object) {
      typeError(k, field, "object");
      return c_.skip();
    }
    if (!out) out.emplace();
    decodeMembers(*this, *out);
  }

  // Calls f(fieldIndex) for each member of the object at the cursor, the cursor then at the
  // member's value; f must consume the value. Unknown members are skipped.
  template <size_t N, typename F>
  void members(const std::array<std::string_view, N>& fields, F f) {
    c_.enterObject();
    std::string_view name;
    while (c_.nextMember(name)) {
      int k = -1;
      for (size_t i = 0; i < N; ++i) {
        if (sameShort(fields[i], name)) {
          k = static_cast<int>(i);
          break;
        }
      }
      if (k < 0) k = json::matchField(name, fields);
      if (k < 0) {
        c_.skip();
      } else {
        f(k);
      }
    }
  }

  LineCursor& cursor() { return c_; }

 private:
  LineCursor& c_;
  lineDecoding& out_;
  std::string scratch_;
};

constexpr std::array<std::string_view, 8> kHeadFields = {"algorithm",  "log_id",    "index",
                                                         "root_hash",  "tree_size", "signed_at",
                                                         "pre_anchor", "signature"};

void decodeHead(FieldDecoder& d, TreeHead& h) {
  d.members(kHeadFields, [&](int k) {
    switch (k) {
      case 0:
        return d.string(h.Algorithm, "head.algorithm");
      case 1:
        return d.string(h.LogID, "head.log_id");
      case 2:
        return d.uint64(h.Index, "head.index");
      case 3:
        return d.string(h.RootHash, "head.root_hash");
      case 4:
        return d.uint64(h.TreeSize, "head.tree_size");
      case 5:
        return d.time(h.SignedAt, "head.signed_at");
      case 6:
        return d.boolean(h.PreAnchor, "head.pre_anchor");
      default:
        return d.bytes(h.Signature, "head.signature");
    }
  });
}

constexpr std::array<std::string_view, 6> kTimestampFields = {"authority", "digest", "time",
                                                              "token",     "noop",   "verified"};

void decodeTimestamp(FieldDecoder& d, TimestampView& t) {
  d.members(kTimestampFields, [&](int k) {
    switch (k) {
      case 0:
        return d.string(t.Authority, "timestamp.authority");
      case 1:
        return d.string(t.Digest, "timestamp.digest");
      case 2:
        return d.time(t.TimeAt, "timestamp.time");
      case 3:
        return d.bytes(t.Token, "timestamp.token");
      case 4:
        return d.boolean(t.Noop, "timestamp.noop");
      default:
        return d.string(t.Verified, "timestamp.verified");
    }
  });
}

constexpr std::array<std::string_view, 5> kWitnessFields = {"witness_id", "public_key", "signature",
                                                            "signed_at", "key_holder"};

void decodeWitness(FieldDecoder& d, WitnessView& w) {
  d.members(kWitnessFields, [&](int k) {
    switch (k) {
      case 0:
        return d.string(w.WitnessID, "witnesses.witness_id");
      case 1:
        return d.bytes(w.PublicKey, "witnesses.public_key");
      case 2:
        return d.bytes(w.Signature, "witnesses.signature");
      case 3:
        return d.time(w.SignedAt, "witnesses.signed_at");
      default:
        return d.string(w.KeyHolder, "witnesses.key_holder");
    }
  });
}

constexpr std::array<std::string_view, 8> kTombstoneFields = {
    "from_sequence", "to_sequence",  "reason",        "authorised_by",
    "policy_id",     "record_count", "receipt_count", "removed_at"};

void decodeTombstone(FieldDecoder& d, TombstoneView& t) {
  d.members(kTombstoneFields, [&](int k) {
    switch (k) {
      case 0:
        return d.uint64(t.FromSequence, "tombstone.from_sequence");
      case 1:
        return d.uint64(t.ToSequence, "tombstone.to_sequence");
      case 2:
        return d.string(t.Reason, "tombstone.reason");
      case 3:
        return d.string(t.AuthorizedBy, "tombstone.authorised_by");
      case 4:
        return d.string(t.PolicyID, "tombstone.policy_id");
      case 5:
        return d.uint64(t.RecordCount, "tombstone.record_count");
      case 6:
        return d.uint64(t.ReceiptCount, "tombstone.receipt_count");
      default:
        return d.time(t.RemovedAt, "tombstone.removed_at");
    }
  });
}

// An array decodes element by element over what an earlier repeated member left, then takes the
// new length; a null empties it.
void decodeWitnesses(FieldDecoder& d, std::vector<WitnessView>& out) {
  LineCursor& c = d.cursor();
  Kind k = c.peek();
  if (k == Kind::Null) {
    c.skip();
    out.clear();
    return;
  }
  if (k != Kind::Array) {
    d.fail(Error(strf("cannot decode JSON %s into field witnesses of type array",
                      json::kindName(k).data())));
    return c.skip();
  }
  c.enterArray();
  size_t n = 0;
  while (c.nextElement()) {
    if (n >= out.size()) out.emplace_back();
    WitnessView& w = out[n++];
    Kind ik = c.peek();
    if (ik == Kind::Null) {
      c.skip();
      continue;
    }
    if (ik != Kind::Object) {
      d.typeError(ik, "witnesses", "object");
      c.skip();
      continue;
    }
    decodeWitness(d, w);
  }
  out.resize(n);
}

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

constexpr std::array<std::string_view, 30> kLineFields = {
    "type",        "tenant_id", "sequence",    "record_hash", "intent_id",    "actor_id",
    "capability",  "tier",      "allowed",     "grant_id",    "amount_minor", "amount_currency",
    "occurred_at", "linked_at", "tombstone",   "chain_hash",  "leaf",         "signature_algorithm",
    "schema",      "log_id",    "exported_at", "entry_count", "head",         "public_key",
    "pre_anchor",  "key_id",    "algorithm",   "timestamp",   "witnesses",    "amount_usd",
};

void decodeLineMembers(FieldDecoder& d, exportLine& l, lineDecoding& out) {
  EntryView& e = l.Entry;
  d.members(kLineFields, [&](int k) {
    switch (k) {
      case kType: {
        // A refused "type" member leaves the kind of the line unknown.
        Kind tk = d.cursor().peek();
        if (tk == Kind::String || tk == Kind::Null) return d.string(l.Type, "type");
        Error err = typeMismatch(tk, "type", "string");
        if (!out.typeErr) out.typeErr = err;
        d.fail(std::move(err));
        return d.cursor().skip();
      }
      case kTenantID:
        return d.string(e.TenantID, "tenant_id");
      case kSequence:
        return d.uint64(e.Sequence, "sequence");
      case kRecordHash:
        return d.string(e.RecordHash, "record_hash");
      case kIntentID:
        return d.string(e.IntentID, "intent_id");
      case kActorID:
        return d.string(e.ActorID, "actor_id");
      case kCapability:
        return d.string(e.Capability, "capability");
      case kTier:
        return d.int64(e.Tier, "tier");
      case kAllowed:
        return d.boolean(e.Allowed, "allowed");
      case kGrantID:
        return d.string(e.GrantID, "grant_id");
      case kAmountMinor:
        return d.int64(e.AmountMinor, "amount_minor");
      case kAmountCurrency:
        return d.string(e.AmountCurrency, "amount_currency");
      case kOccurredAt:
        return d.time(e.OccurredAt, "occurred_at");
      case kLinkedAt:
        return d.time(e.LinkedAt, "linked_at");
      case kTombstone:
        return d.object(e.Tombstone, "tombstone", decodeTombstone);
      case kChainHash:
        return d.string(e.ChainHash, "chain_hash");
      case kLeaf:
        return d.string(e.Leaf, "leaf");
      case kSignatureAlgorithm:
        return d.string(l.SignatureAlgorithm, "signature_algorithm");
      case kSchema:
        return d.string(l.Schema, "schema");
      case kLogID:
        return d.string(l.LogID, "log_id");
      case kExportedAt:
        return d.time(l.ExportedAt, "exported_at");
      case kEntryCount:
        return d.uint64(l.EntryCount, "entry_count");
      case kHead:
        return d.object(l.Head, "head", decodeHead);
      case kPublicKey:
        return d.string(l.PublicKey, "public_key");
      case kPreAnchor:
        return d.boolean(l.PreAnchor, "pre_anchor");
      case kKeyID:
        return d.string(l.KeyID, "key_id");
      case kAlgorithm:
        return d.string(l.Algorithm, "algorithm");
      case kTimestamp:
        return d.object(l.Timestamp, "timestamp", decodeTimestamp);
      case kWitnesses:
        return decodeWitnesses(d, l.Witnesses);
      default:
        l.HasAmountUSD = true;
        return d.cursor().skip();
    }
  });
}

}  // namespace

void clearExportLine(exportLine& l) {
  l.Type.clear();
  EntryView& e = l.Entry;
  e.TenantID.clear();
  e.Sequence = 0;
  e.RecordHash.clear();
  e.IntentID.clear();
  e.ActorID.clear();
  e.Capability.clear();
  e.Tier = 0;
  e.Allowed = false;
  e.GrantID.clear();
  e.AmountMinor = 0;
  e.AmountCurrency.clear();
  e.OccurredAt = Time{};
  e.LinkedAt = Time{};
  e.Tombstone.reset();
  e.ChainHash.clear();
  e.Leaf.clear();
  l.SignatureAlgorithm.clear();
  l.Schema.clear();
  l.LogID.clear();
  l.ExportedAt = Time{};
  l.EntryCount = 0;
  l.Head.reset();
  l.PublicKey.clear();
  l.PreAnchor = false;
  l.KeyID.clear();
  l.Algorithm.clear();
  l.Timestamp.reset();
  l.Witnesses.clear();
  l.HasAmountUSD = false;
}

Status decodeExportLineText(std::string_view line, exportLine& l, lineDecoding& out) {
  LineCursor c(line);
  Kind k = c.peek();
  if (k != Kind::Object) {
    // Lines that are not objects are rare: check them whole first.
    if (auto err = json::validate(line)) return err;
    if (k == Kind::Null) return std::nullopt;
    Error e(strf("cannot decode JSON %s into an export line object", json::kindName(k).data()));
    out.typeErr = e;
    out.firstErr = e;
    return std::nullopt;
  }
  // Checked and decoded in one pass; on a syntax fault what was decoded is of no account.
  FieldDecoder d(c, out);
  decodeLineMembers(d, l, out);
  if (c.fault()) return *c.fault();
  if (!c.atEnd()) return c.trailing();
  return std::nullopt;
}

}  // namespace vesk
