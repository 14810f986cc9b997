/*
 * Turns the JSON text of one line into a reused record in a single pass. decodeExportLineText puts
 * a cursor on the line and hands its members to decodeLineMembers, which picks a read by the
 * member's position in a name table and passes nested objects and witnesses on to smaller decoders
 * built the same way. Syntax faults come back as the returned status, while values of a wrong type
 * are collected in lineDecoding and decoding goes on. A record goes through clearExportLine before
 * its next line, and through ownEntryTexts when its entry must outlive the text it was read from.
 */
#include "verifier/line_decoder.h"

#include <array>

#include "json/decode.h"
#include "json/value.h"
#include "util/scan.h"
#include "util/text.h"

namespace vesk {
namespace {

using json::Kind;

using json::FieldDecoder;
using json::RecordCursor;

// A name's position here is the k that decodeHead switches on, so names and cases must change
// together. The last name has no case of its own: "signature", at 7, is read by the default, and a
// name added after it would be read there too.
constexpr json::FieldTable kHeadFields({"algorithm", "log_id", "index", "root_hash", "tree_size",
                                        "signed_at", "pre_anchor", "signature"});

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

constexpr json::FieldTable kTimestampFields({"authority", "digest", "time", "token", "noop",
                                             "verified"});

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

// Same pairing of position and case as for the head; "key_holder", at 4, falls to the default.
constexpr json::FieldTable kWitnessFields({"witness_id", "public_key", "signature", "signed_at",
                                           "key_holder"});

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

// The names are the JSON spellings and need not match the fields': "authorised_by" fills
// AuthorizedBy.
constexpr json::FieldTable kTombstoneFields({"from_sequence", "to_sequence", "reason",
                                             "authorised_by", "policy_id", "record_count",
                                             "receipt_count", "removed_at"});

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
  RecordCursor& c = d.cursor();
  Kind k = c.peek();
  // Each way out of this function must consume the value, or the cursor would not stand at the
  // line's next member.
  if (k == Kind::Null) {
    c.skip();
    out.clear();
    return;
  }
  if (k != Kind::Array) {
    // The refusal is noted and the value passed over; witnesses read from an earlier repeated
    // member stay as they were.
    d.fail(json::fieldTypeError(k, "witnesses", "array"));
    return c.skip();
  }
  c.enterArray();
  // Counts the elements seen, apart from out.size(), which may still include witnesses of an
  // earlier member. With three left over and a new array of two, slots 0 and 1 are decoded over
  // and the third is cut off at the end.
  size_t n = 0;
  while (c.nextElement()) {
    if (n >= out.size()) out.emplace_back();
    // The slot is taken before the element's kind is known, so a null or refused element counts
    // too: [null, {}] gives two witnesses. Such an element leaves its slot as it was, which is an
    // empty witness unless an earlier member filled it.
    WitnessView& w = out[n++];
    Kind ik = c.peek();
    if (ik == Kind::Null) {
      c.skip();
      continue;
    }
    if (ik != Kind::Object) {
      d.fail(json::fieldTypeError(ik, "witnesses", "object"));
      c.skip();
      continue;
    }
    decodeWitness(d, w);
  }
  out.resize(n);
}

// An entry's text: a view of the line, or its decoded form in the line's room.
void entryText(FieldDecoder& d, exportLine& l, std::string_view& out, EntryText k,
               std::string_view field) {
  // The room is passed as a function, so that the array behind it is made only if a text really
  // has to be stored there.
  d.text(
      out, [&]() -> std::string& { return l.roomFor(k); }, field);
}

// The values are positions in kLineFields, so both lists must keep the same order. The members
// from kSignatureAlgorithm to kWitnesses must also stay together, because decodeLineMembers tests
// for them as one range.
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

constexpr json::FieldTable kLineFields({
    "type",        "tenant_id", "sequence",    "record_hash", "intent_id",    "actor_id",
    "capability",  "tier",      "allowed",     "grant_id",    "amount_minor", "amount_currency",
    "occurred_at", "linked_at", "tombstone",   "chain_hash",  "leaf",         "signature_algorithm",
    "schema",      "log_id",    "exported_at", "entry_count", "head",         "public_key",
    "pre_anchor",  "key_id",    "algorithm",   "timestamp",   "witnesses",    "amount_usd",
});

void decodeLineMembers(FieldDecoder& d, exportLine& l, lineDecoding& out) {
  // Each thread learns the order of the lines it decodes.
  thread_local json::FieldOrder<kLineFields.names.size()> order;
  EntryRef& e = l.Entry;
  // The field's read is inlined into the member loop, which saves a call and its frame for every
  // member of every line.
  d.members(
      kLineFields,
      [&](int k) __attribute__((always_inline)) {
        // Set before the value is read, so a null or a refused value sets it as well; that costs
        // at most a needless clearing. Positions 17 to 28 count, while "type" (0), the entry's
        // members (1 to 16) and "amount_usd" (29) do not.
        if (k >= kSignatureAlgorithm && k <= kWitnesses) l.HasOtherFields = true;
        switch (k) {
          case kType: {
            // A refused "type" member leaves the kind of the line unknown.
            Kind tk = d.cursor().peek();
            if (tk == Kind::String || tk == Kind::Null) return d.string(l.Type, "type");
            Error err = json::fieldTypeError(tk, "type", "string");
            // Recorded apart from the general refusal because that one may belong to an earlier
            // member. A later valid "type" does not undo it: {"type":1,"type":"entry"} leaves Type
            // as "entry" with typeErr set.
            if (!out.typeErr) out.typeErr = err;
            d.fail(std::move(err));
            return d.cursor().skip();
          }
          case kTenantID:
            return entryText(d, l, e.TenantID, kTenantText, "tenant_id");
          case kSequence:
            return d.uint64(e.Sequence, "sequence");
          case kRecordHash:
            return entryText(d, l, e.RecordHash, kRecordHashText, "record_hash");
          case kIntentID:
            return entryText(d, l, e.IntentID, kIntentText, "intent_id");
          case kActorID:
            return entryText(d, l, e.ActorID, kActorText, "actor_id");
          case kCapability:
            return entryText(d, l, e.Capability, kCapabilityText, "capability");
          case kTier:
            return d.int64(e.Tier, "tier");
          case kAllowed:
            return d.boolean(e.Allowed, "allowed");
          case kGrantID:
            return entryText(d, l, e.GrantID, kGrantText, "grant_id");
          case kAmountMinor:
            return d.int64(e.AmountMinor, "amount_minor");
          case kAmountCurrency:
            return entryText(d, l, e.AmountCurrency, kCurrencyText, "amount_currency");
          case kOccurredAt:
            // Besides the parsed time, the text as written is handed out through times, which
            // views the line and is not covered by ownEntryTexts.
            return d.time(e.OccurredAt, "occurred_at", &out.times.occurredAt);
          case kLinkedAt:
            return d.time(e.LinkedAt, "linked_at", &out.times.linkedAt);
          case kTombstone:
            return d.object(e.Tombstone, "tombstone", decodeTombstone);
          case kChainHash:
            return entryText(d, l, e.ChainHash, kChainHashText, "chain_hash");
          case kLeaf:
            return entryText(d, l, e.Leaf, kLeafText, "leaf");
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
            // Only the member's presence is noted; its value is skipped without a type check. The
            // flag lies outside the range that sets HasOtherFields, so clearExportLine resets it
            // for every line.
            l.HasAmountUSD = true;
            return d.cursor().skip();
        }
      },
      &order);
}

}  // namespace

// Must reset every field decoding can set, since an absent or null member leaves its field alone
// and would otherwise show the previous line's value.
void clearExportLine(exportLine& l) {
  l.Type.clear();
  EntryRef& e = l.Entry;
  // Dropping the views is enough: old texts may remain in the room, but nothing refers to them
  // until a new text is stored there.
  e.TenantID = {};
  e.Sequence = 0;
  e.RecordHash = {};
  e.IntentID = {};
  e.ActorID = {};
  e.Capability = {};
  e.Tier = 0;
  e.Allowed = false;
  e.GrantID = {};
  e.AmountMinor = 0;
  e.AmountCurrency = {};
  e.OccurredAt = Time{};
  e.LinkedAt = Time{};
  // Removed as a whole, because a tombstone still present would be decoded over and keep the
  // members the new one leaves out.
  e.Tombstone.reset();
  e.ChainHash = {};
  e.Leaf = {};
  l.HasAmountUSD = false;
  // Most lines are entries, and their slots held entries before: the header's and the anchor's
  // fields are left untouched unless a line set one of them.
  if (!l.HasOtherFields) return;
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
  l.HasOtherFields = false;
}

// Afterwards each non-empty entry text lies in l's room, so the line's text may go away. The
// strings sit behind a pointer, so moving l does not disturb the views either.
void ownEntryTexts(exportLine& l) {
  EntryRef& e = l.Entry;
  // Listed in the order of EntryText, since k picks both the view and its room; a swapped pair
  // would put two texts into each other's rooms.
  std::string_view* const views[kEntryTexts] = {&e.TenantID,       &e.RecordHash, &e.IntentID,
                                                &e.ActorID,        &e.Capability, &e.GrantID,
                                                &e.AmountCurrency, &e.ChainHash,  &e.Leaf};
  for (size_t k = 0; k < kEntryTexts; ++k) {
    std::string_view& v = *views[k];
    // An empty text needs no storage, so an entry without texts does not cause the room to be
    // made.
    if (v.empty()) continue;
    std::string& room = l.roomFor(static_cast<EntryText>(k));
    if (v.data() == room.data()) continue;  // decoded there already
    room.assign(v);
    // Taken after the assignment, which may move the string's storage.
    v = room;
  }
}

// The caller passes out already cleared: typeErr is written only when a refusal occurs, and the
// first one stays. The returned status has to be looked at first, since a line that fails may
// leave l partly filled and typeErr set.
Status decodeExportLineText(std::string_view line, exportLine& l, lineDecoding& out) {
  RecordCursor c(line);
  Kind k = c.peek();
  if (k != Kind::Object) {
    // Lines that are not objects are rare: check them whole first.
    if (auto err = json::validate(line)) return err;
    if (k == Kind::Null) return std::nullopt;
    Error e(strf("cannot decode JSON %s into an export line object", json::kindName(k).data()));
    // The text is valid JSON, so the call succeeds and the refusal goes into both places: the line
    // has no kind, and this is also its first error.
    out.typeErr = e;
    out.firstErr = e;
    return std::nullopt;
  }
  // Checked and decoded in one pass; on a syntax fault what was decoded is of no account.
  json::DecodeState st;
  FieldDecoder d(c, st);
  decodeLineMembers(d, l, out);
  // Tested before the refusals are handed over, so that a syntax fault outranks a wrong type met
  // earlier in the same line.
  if (c.fault()) return *c.fault();
  out.firstErr = std::move(st.first);
  // The cursor stops after the closing brace, so a second value on the line, as in {} {}, is
  // noticed only here.
  if (!c.atEnd()) return c.trailing();
  return std::nullopt;
}

}  // namespace vesk
