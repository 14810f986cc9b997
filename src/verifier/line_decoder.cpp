#include "verifier/line_decoder.h"

#include <array>

#include "json/decode.h"
#include "json/value.h"
#include "util/scan.h"
#include "util/text.h"

namespace vesk {
namespace {

using json::Kind;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Equality of two short texts, compared in place: member names and literals are a few bytes
// long, too short to be worth a call to memcmp.
bool sameShort(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A cursor that checks the JSON syntax of the text as it reads it. On the first fault it turns
// bad: every later step reads nothing, and the caller takes the JSON reader's message for the
// whole text. Values passed over are checked by the JSON reader itself.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool bad() const { return bad_; }
  // True when nothing but white space is left after the value read.
  bool atEnd() {
    skipSpace();
    return !bad_ && pos_ == s_.size();
  }

  // The kind of the next value (null once bad).
  Kind peek() {
    skipSpace();
    switch (at(pos_)) {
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
        if (at(pos_) == '-' || isDigit(at(pos_))) return Kind::Number;
        bad_ = true;
        return Kind::Null;
    }
  }

  // Reads a string value into out, decoded like the JSON reader does.
  void string(std::string& out) {
    skipSpace();
    if (bad_ || at(pos_) != '"') {
      bad_ = true;
      return;
    }
    size_t start = pos_ + 1;
    bool high = false;
    size_t end = start + plainStringPrefix(s_.data() + start, s_.size() - start, high);
    if (end < s_.size() && s_[end] == '"') {
      std::string_view body = s_.substr(start, end - start);
      if (!high || isValidUTF8(body)) {
        out.assign(body);
      } else {
        out = toValidUTF8(body);
      }
      pos_ = end + 1;
      return;
    }
    json::Reader r(s_.substr(pos_));
    if (r.readString(out)) {
      bad_ = true;
      return;
    }
    pos_ += r.offset();
  }

  // Reads a number's exact text.
  std::string_view number() {
    skipSpace();
    size_t start = pos_;
    if (at(pos_) == '-') ++pos_;
    if (at(pos_) == '0') {
      ++pos_;
    } else if (isDigit(at(pos_))) {
      while (isDigit(at(pos_))) ++pos_;
    } else {
      bad_ = true;
    }
    if (at(pos_) == '.') {
      ++pos_;
      if (!isDigit(at(pos_))) bad_ = true;
      while (isDigit(at(pos_))) ++pos_;
    }
    if (at(pos_) == 'e' || at(pos_) == 'E') {
      ++pos_;
      if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
      if (!isDigit(at(pos_))) bad_ = true;
      while (isDigit(at(pos_))) ++pos_;
    }
    if (bad_) return {};
    return s_.substr(start, pos_ - start);
  }

  bool boolean() {
    skipSpace();
    if (literal("true")) return true;
    if (!literal("false")) bad_ = true;
    return false;
  }

  // Skips one value of any kind, checked by the JSON reader at the depth it sits at.
  void skip() {
    skipSpace();
    if (bad_) return;
    if (literal("null")) return;
    json::Reader r(s_.substr(pos_), json::kMaxDepth - depth_);
    if (r.skipValue()) {
      bad_ = true;
      return;
    }
    pos_ += r.offset();
  }

  // Enters an object or array (the next value must be one).
  void enter() {
    skipSpace();
    if (bad_ || depth_ >= json::kMaxDepth || (at(pos_) != '{' && at(pos_) != '[')) {
      bad_ = true;
      return;
    }
    ++depth_;
    ++pos_;
  }

  // Steps to the next member of the object entered, reading its name; false at its end.
  bool nextMember(std::string& name, bool& first) {
    skipSpace();
    if (bad_) return false;
    if (at(pos_) == '}') {
      ++pos_;
      --depth_;
      return false;
    }
    if (!first) {
      if (at(pos_) != ',') return fault();
      ++pos_;
      skipSpace();
    }
    first = false;
    if (at(pos_) != '"') return fault();
    string(name);
    skipSpace();
    if (bad_ || at(pos_) != ':') return fault();
    ++pos_;
    return true;
  }

  // Steps to the next element of the array entered; false at its end.
  bool nextElement(bool& first) {
    skipSpace();
    if (bad_) return false;
    if (first && at(pos_) == ']') {
      ++pos_;
      --depth_;
      return false;
    }
    if (!first) {
      if (at(pos_) == ']') {
        ++pos_;
        --depth_;
        return false;
      }
      if (at(pos_) != ',') return fault();
      ++pos_;
    }
    first = false;
    return true;
  }

 private:
  // The byte at i, or NUL past the end (NUL is never valid JSON outside a checked string).
  char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  bool fault() {
    bad_ = true;
    return false;
  }
  bool literal(std::string_view word) {
    if (!sameShort(s_.substr(pos_, word.size()), word)) return false;
    pos_ += word.size();
    return true;
  }
  void skipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool bad_ = false;
};

Error typeMismatch(Kind k, std::string_view field, std::string_view want) {
  return Error(strf("cannot decode JSON %s into field %s of type %s", json::kindName(k).data(),
                    field, want));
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
    c_.enter();
    bool first = true;
    while (c_.nextMember(name_, first)) {
      int k = -1;
      for (size_t i = 0; i < N; ++i) {
        if (sameShort(fields[i], name_)) {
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
  Cursor c(line);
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
  // Checked and decoded in one pass; on a syntax fault the JSON reader gives the message for the
  // whole line (the first fault in it), and what was decoded is of no account.
  FieldDecoder d(c, out);
  decodeLineMembers(d, l, out);
  if (c.bad() || !c.atEnd()) {
    if (auto err = json::validate(line)) return err;
    // The cursor and the JSON reader accept the same text: a line one refuses and the other
    // accepts is a bug here, not a fault of the export.
    VESK_CHECK(!"the line decoder refused JSON the reader accepts");
  }
  return std::nullopt;
}

}  // namespace vesk
