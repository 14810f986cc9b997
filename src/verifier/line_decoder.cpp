#include "verifier/line_decoder.h"

#include <array>

#include "json/decode.h"
#include "json/value.h"
#include "util/text.h"

namespace vesk {
namespace {

using json::Kind;

bool isNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A cursor over text that is known to be one valid JSON value: it never meets a syntax error.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  Kind peek() {
    skipSpace();
    switch (s_[pos_]) {
      case '{':
        return Kind::Object;
      case '[':
        return Kind::Array;
      case '"':
        return Kind::String;
      case 't':
      case 'f':
        return Kind::Bool;
      case 'n':
        return Kind::Null;
      default:
        return Kind::Number;
    }
  }

  // Reads a string value into out, decoded like the JSON reader does.
  void string(std::string& out) {
    skipSpace();
    size_t start = pos_ + 1;
    size_t end = start;
    unsigned char high = 0;
    for (;; ++end) {
      auto c = static_cast<unsigned char>(s_[end]);
      if (c == '"' || c == '\\') break;
      high |= c;
    }
    if (s_[end] == '"') {
      std::string_view body = s_.substr(start, end - start);
      if (high < 0x80 || isValidUTF8(body)) {
        out.assign(body);
      } else {
        out = toValidUTF8(body);
      }
      pos_ = end + 1;
      return;
    }
    json::Reader r(s_.substr(pos_));
    (void)r.readString(out);
    pos_ += r.offset();
  }

  std::string_view number() {
    skipSpace();
    size_t start = pos_;
    while (pos_ < s_.size() && isNumberChar(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  bool boolean() {
    skipSpace();
    bool v = s_[pos_] == 't';
    pos_ += v ? 4 : 5;
    return v;
  }

  // Skips one value of any kind.
  void skip() {
    skipSpace();
    char c = s_[pos_];
    if (c == '"') {
      skipString();
    } else if (c == '{' || c == '[') {
      size_t depth = 0;
      do {
        char d = s_[pos_];
        if (d == '"') {
          skipString();
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') --depth;
        ++pos_;
      } while (depth > 0);
    } else if (c == 't' || c == 'n') {
      pos_ += 4;
    } else if (c == 'f') {
      pos_ += 5;
    } else {
      (void)number();
    }
  }

  // Enters an object or array (the next value must be one).
  void enter() {
    skipSpace();
    ++pos_;
  }

  // Steps to the next member of the object entered, reading its name; false at its end.
  bool nextMember(std::string& name, bool& first) {
    skipSpace();
    if (!first && s_[pos_] == ',') ++pos_;
    skipSpace();
    if (s_[pos_] == '}') {
      ++pos_;
      return false;
    }
    first = false;
    string(name);
    skipSpace();
    ++pos_;  // ':'
    return true;
  }

  // Steps to the next element of the array entered; false at its end.
  bool nextElement(bool& first) {
    skipSpace();
    if (!first && s_[pos_] == ',') ++pos_;
    skipSpace();
    if (s_[pos_] == ']') {
      ++pos_;
      return false;
    }
    first = false;
    return true;
  }

  // The raw text of the next value, skipped.
  std::string_view raw() {
    skipSpace();
    size_t start = pos_;
    skip();
    return s_.substr(start, pos_ - start);
  }

 private:
  void skipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }
  void skipString() {
    ++pos_;
    while (s_[pos_] != '"') pos_ += s_[pos_] == '\\' ? 2 : 1;
    ++pos_;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

Error typeMismatch(Kind k, std::string_view field, std::string_view want) {
  return Error(strf("cannot decode JSON %s into field %.*s of type %.*s", json::kindName(k).data(),
                    static_cast<int>(field.size()), field.data(), static_cast<int>(want.size()),
                    want.data()));
}

// Decodes fields from the cursor, keeping the first refusal.
class FieldDecoder {
 public:
  FieldDecoder(Cursor& c, lineDecoding& out) : c_(c), out_(out) {}

  void fail(Error e) {
    if (!out_.firstErr) out_.firstErr = std::move(e);
  }
  void typeError(Kind k, std::string_view field, std::string_view want) {
    fail(typeMismatch(k, field, want));
  }
  void numberError(std::string_view text, std::string_view field, std::string_view want) {
    fail(Error(strf("cannot decode number %.*s into field %.*s of type %.*s",
                    static_cast<int>(text.size()), text.data(), static_cast<int>(field.size()),
                    field.data(), static_cast<int>(want.size()), want.data())));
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
      return fail(Error(
          strf("illegal base64 data in field %.*s", static_cast<int>(field.size()), field.data())));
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
    c_.enter();
    bool first = true;
    while (c_.nextMember(name_, first)) {
      int k = -1;
      for (size_t i = 0; i < N; ++i) {
        if (fields[i] == name_) {
          k = static_cast<int>(i);
          break;
        }
      }
      if (k < 0) k = json::matchField(name_, fields);
      if (k < 0) {
        c_.skip();
      } else {
        f(k);
      }
    }
  }

  Cursor& cursor() { return c_; }

 private:
  Cursor& c_;
  lineDecoding& out_;
  std::string scratch_;
  std::string name_;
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
  Cursor& c = d.cursor();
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
  c.enter();
  bool first = true;
  size_t n = 0;
  while (c.nextElement(first)) {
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
  if (auto err = json::validate(line)) return err;
  Cursor c(line);
  Kind k = c.peek();
  if (k == Kind::Null) return std::nullopt;
  if (k != Kind::Object) {
    Error e(strf("cannot decode JSON %s into an export line object", json::kindName(k).data()));
    out.typeErr = e;
    out.firstErr = e;
    return std::nullopt;
  }
  FieldDecoder d(c, out);
  decodeLineMembers(d, l, out);
  return std::nullopt;
}

}  // namespace vesk
