#include "verifier/chain.h"

#include <charconv>
#include <cstring>

#include "hash/canonical.h"
#include "hash/sha256_lanes.h"
#include "model/errors.h"
#include "model/head.h"
#include "verifier/result.h"

namespace vesk {
namespace {

// A string longer than this is written in parts of about this many bytes, so that the canonical
// form of a long string (up to six times its length) never has to be held whole.
constexpr size_t kTextPart = 64 * 1024;

// Where a part of s may end at or before `end` (> from) so that the parts' canonical forms join
// into that of s: at a byte that starts a character, or after three continuation bytes, where no
// character can still be open.
size_t partEnd(std::string_view s, size_t from, size_t end) {
  auto continuation = [&](size_t k) { return (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  for (size_t k = end; k > from && k + 3 >= end; --k) {
    if (!continuation(k)) return k;
  }
  return end;
}

// The canonical string of value, written in parts when it is long; flush may take what out holds
// after each part.
template <typename Flush>
void appendCanonicalText(std::string& out, std::string_view value, Flush& flush) {
  if (value.size() <= kTextPart) {
    hash::writeCanonicalString(out, value);
    return;
  }
  out += '"';
  for (size_t from = 0; from < value.size();) {
    const size_t end =
        value.size() - from <= kTextPart ? value.size() : partEnd(value, from, from + kTextPart);
    const size_t at = out.size();
    hash::writeCanonicalString(out, value.substr(from, end - from));
    out.pop_back();    // the part's closing quotation mark
    out.erase(at, 1);  // and its opening one
    flush(out);
    from = end;
  }
  out += '"';
}

// The two ways a preimage is written, with the same operations: appended to a string, a long text
// in parts that flush may hand to the hash; or, when every text is short, straight into room made
// for the longest form the entry can take.
template <typename Flush>
struct StringOut {
  std::string& out;
  Flush& flush;

  void raw(std::string_view s) { out += s; }
  void text(std::string_view s) { appendCanonicalText(out, s, flush); }
  // A point in time, from its canonical text when that is known.
  void time(const Time& t, std::string_view canonical) {
    out += '"';
    if (canonical.empty()) {
      appendRFC3339(out, t);
    } else {
      out += canonical;
    }
    out += '"';
  }
  template <typename T>
  void number(T v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
};

// Copies the n bytes at s to w as blocks that overlap rather than through a call: an entry's
// texts are mostly short, and a call per text costs more than the copy.
inline void copyText(char* w, const char* s, size_t n) {
  auto block = [&](size_t at, auto width) {
    constexpr size_t kWidth = decltype(width)::value;
    char b[kWidth];
    std::memcpy(b, s + at, kWidth);
    std::memcpy(w + at, b, kWidth);
  };
  if (n > 64) {
    std::memcpy(w, s, n);
  } else if (n > 32) {
    block(0, std::integral_constant<size_t, 16>{});
    block(16, std::integral_constant<size_t, 16>{});
    block(n - 32, std::integral_constant<size_t, 16>{});
    block(n - 16, std::integral_constant<size_t, 16>{});
  } else if (n >= 16) {
    block(0, std::integral_constant<size_t, 16>{});
    block(n - 16, std::integral_constant<size_t, 16>{});
  } else if (n >= 8) {
    block(0, std::integral_constant<size_t, 8>{});
    block(n - 8, std::integral_constant<size_t, 8>{});
  } else if (n >= 4) {
    block(0, std::integral_constant<size_t, 4>{});
    block(n - 4, std::integral_constant<size_t, 4>{});
  } else if (n > 0) {
    w[0] = s[0];
    w[n / 2] = s[n / 2];
    w[n - 1] = s[n - 1];
  }
}

struct RawOut {
  char* w;

  void raw(std::string_view s) {
    copyText(w, s.data(), s.size());
    w += s.size();
  }
  [[gnu::always_inline]] void text(std::string_view s) {
    if (canonicalPlainPrefix(s.data(), s.size()) < s.size()) return escapedText(s);
    *w++ = '"';
    raw(s);
    *w++ = '"';
  }
  [[gnu::noinline]] void escapedText(std::string_view s) {
    // Written to a string that each thread keeps, so that a text with escapes costs no
    // allocation.
    thread_local std::string escaped;
    escaped.clear();
    hash::writeCanonicalString(escaped, s);
    raw(escaped);
  }
  void time(const Time& t, std::string_view canonical) {
    *w++ = '"';
    if (!canonical.empty()) {
      raw(canonical);
    } else if (const size_t n = writeRFC3339(t, w)) {
      w += n;
    } else {
      std::string text;
      appendRFC3339(text, t);
      raw(text);
    }
    *w++ = '"';
  }
  template <typename T>
  void number(T v) {
    w = std::to_chars(w, w + 24, v).ptr;
  }
};

// Entries whose texts take more than this are appended piece by piece instead of written into
// room made beforehand: the room kept for every entry in flight stays a few KiB, and a long text
// can be written in parts.
constexpr size_t kRoomyTexts = 2048;
// The room: each text byte may take six in canonical form (\u00XX), and the names, numbers,
// points in time and punctuation of an entry with a tombstone take well under 1 KiB.
constexpr size_t kPreimageRoom = 6 * kRoomyTexts + 1024;

// One member each: its name (with the comma before it, where one goes) and its value.
template <typename Out>
[[gnu::always_inline]] inline void textMember(Out& o, std::string_view key,
                                              std::string_view value) {
  o.raw(key);
  o.text(value);
}
template <typename Out, typename T>
[[gnu::always_inline]] inline void numberMember(Out& o, std::string_view key, T value) {
  o.raw(key);
  o.number(value);
}
template <typename Out>
[[gnu::always_inline]] inline void timeMember(Out& o, std::string_view key, const Time& t,
                                              std::string_view canonical) {
  o.raw(key);
  o.time(t, canonical);
}

// The entry's members in canonical form: in byte order of their keys, amount and currency and
// the tombstone left out when empty, points in time in the offset they carry.
template <typename Out>
void writeMembers(const EntryRef& e, Out& o, const EntryTimeTexts& times) {
  textMember(o, "{\"actor_id\":", e.ActorID);
  o.raw(e.Allowed ? ",\"allowed\":true" : ",\"allowed\":false");
  if (!e.AmountCurrency.empty()) textMember(o, ",\"amount_currency\":", e.AmountCurrency);
  if (e.AmountMinor != 0) numberMember(o, ",\"amount_minor\":", e.AmountMinor);
  textMember(o, ",\"capability\":", e.Capability);
  textMember(o, ",\"grant_id\":", e.GrantID);
  textMember(o, ",\"intent_id\":", e.IntentID);
  timeMember(o, ",\"linked_at\":", e.LinkedAt, times.linkedAt);
  timeMember(o, ",\"occurred_at\":", e.OccurredAt, times.occurredAt);
  textMember(o, ",\"record_hash\":", e.RecordHash);
  numberMember(o, ",\"sequence\":", e.Sequence);
  textMember(o, ",\"tenant_id\":", e.TenantID);
  numberMember(o, ",\"tier\":", e.Tier);
  if (e.Tombstone) {
    const TombstoneView& t = *e.Tombstone;
    textMember(o, ",\"tombstone\":{\"authorised_by\":", t.AuthorizedBy);
    numberMember(o, ",\"from_sequence\":", t.FromSequence);
    if (!t.PolicyID.empty()) textMember(o, ",\"policy_id\":", t.PolicyID);
    textMember(o, ",\"reason\":", t.Reason);
    if (t.ReceiptCount != 0) numberMember(o, ",\"receipt_count\":", t.ReceiptCount);
    if (t.RecordCount != 0) numberMember(o, ",\"record_count\":", t.RecordCount);
    timeMember(o, ",\"removed_at\":", t.RemovedAt, {});
    numberMember(o, ",\"to_sequence\":", t.ToSequence);
    o.raw("}");
  }
  o.raw("}");
}

// The leaf digest of an entry whose preimage was not built: that of the empty leaf text.
const hash::Digest& unbuiltLeaf() {
  static const hash::Digest d = hash::leafDigest("");
  return d;
}

// Writes the entry's preimage to out; flush(out) may take and empty what out holds whenever a long
// text has been written.
template <typename Flush>
Status writePreimage(const EntryRef& e, std::string& out, Flush& flush,
                     const EntryTimeTexts& times = {}) {
  if (!hasFourDigitYear(e.OccurredAt) || !hasFourDigitYear(e.LinkedAt) ||
      (e.Tombstone && !hasFourDigitYear(e.Tombstone->RemovedAt))) {
    return Error("hash: unsupported type entryPreimage: year outside of range [0,9999]");
  }
  size_t texts = e.ActorID.size() + e.AmountCurrency.size() + e.Capability.size() +
                 e.GrantID.size() + e.IntentID.size() + e.RecordHash.size() + e.TenantID.size();
  if (e.Tombstone) {
    texts += e.Tombstone->AuthorizedBy.size() + e.Tombstone->PolicyID.size() +
             e.Tombstone->Reason.size();
  }
  if (texts > kRoomyTexts) {
    StringOut<Flush> o{out, flush};
    writeMembers(e, o, times);
    return std::nullopt;
  }
  // Written on the stack, where the room is warm in the cache from the entry before, and copied
  // once.
  char room[kPreimageRoom];
  RawOut o{room};
  writeMembers(e, o, times);
  out.append(room, static_cast<size_t>(o.w - room));
  return std::nullopt;
}

// Hands what out holds to the hash once it passes a part's length.
struct HashParts {
  hash::Sha256& h;
  bool used = false;
  void operator()(std::string& out) {
    if (out.size() < kTextPart) return;
    h.update(out);
    out.clear();
    used = true;
  }
};

struct KeepWhole {
  void operator()(std::string&) {}
};

}  // namespace

Status preimage(const EntryRef& e, std::string& out) {
  KeepWhole whole;
  return writePreimage(e, out, whole);
}

Status preimage(const EntryView& e, std::string& out) {
  return preimage(refOf(e), out);
}

// The first finding becomes the chain error and the rest follow it into a result that keeps
// kMaxErrors errors and then one truncation line: findings past that many change nothing, and are
// not even written.
bool ChainBuilder::full() const {
  return errs_.size() > kMaxErrors;
}

void ChainBuilder::finding(std::string text) {
  if (!full()) errs_.push_back(std::move(text));
}

void prepareEntry(const EntryRef& e, entryPrep& p, std::optional<std::string_view> from,
                  bool withNode, const EntryTimeTexts& times) {
  writeEntry(e, p, from, times);
  hashEntry(p);
  if (withNode) leafNode(p);
}

void writeEntry(const EntryRef& e, entryPrep& p, std::optional<std::string_view> from,
                const EntryTimeTexts& times) {
  p.pre.clear();
  p.speculated = false;
  p.hashed = true;
  hash::Sha256 leaf;
  HashParts parts{leaf};
  if (auto err = writePreimage(e, p.pre, parts, times)) {
    p.built = false;
    p.streamed = false;
    p.error = err->message();
    p.node = unbuiltLeaf();
    return;
  }
  p.built = true;
  p.streamed = parts.used;
  if (p.streamed) {
    // A long preimage is not kept: the chain link writes it again when its turn comes.
    leaf.update(p.pre);
    p.pre.clear();
    hash::hexDigest(leaf.final(), p.leaf);
    return;
  }
  p.hashed = false;
  if (from && from->size() <= sizeof p.linkFrom) {
    p.speculated = true;
    p.linkFromSize = from->size();
    // A missing link is an empty view, possibly of no text at all.
    if (!from->empty()) std::memcpy(p.linkFrom, from->data(), from->size());
  }
}

namespace {

// The messages an entry written but not hashed needs hashed: its leaf, and its link computed
// ahead (a previous link's text, one zero byte, the preimage).
struct EntryMessages {
  explicit EntryMessages(const entryPrep& p)
      : leaf{p.pre},
        link{std::string_view(p.linkFrom, p.linkFromSize), std::string_view("\0", 1), p.pre} {}
  std::string_view leaf[1];
  std::string_view link[3];
};

void takeDigests(entryPrep& p, const hash::Digest& leaf, const hash::Digest& link) {
  hash::hexDigest(leaf, p.leaf);
  hash::hexDigest(link, p.link);
  p.hashed = true;
}

}  // namespace

void hashEntry(entryPrep& p) {
  if (p.hashed) return;
  if (p.speculated) {
    // The leaf and the link hash the same preimage and depend on nothing of each other: hashed
    // together they cost little more than one of them.
    const EntryMessages m(p);
    const auto digests = hash::sha256Pair(m.leaf, m.link);
    takeDigests(p, digests[0], digests[1]);
    return;
  }
  hash::hexDigest(hash::sha256(p.pre), p.leaf);
  p.hashed = true;
}

void hashEntries(entryPrep& a, entryPrep& b) {
  if (a.hashed || b.hashed || !a.speculated || !b.speculated) {
    hashEntry(a);
    hashEntry(b);
    return;
  }
  const EntryMessages ma(a), mb(b);
  const auto digests = hash::sha256Four(ma.leaf, ma.link, mb.leaf, mb.link);
  takeDigests(a, digests[0], digests[1]);
  takeDigests(b, digests[2], digests[3]);
}

void leafNode(entryPrep& p) {
  if (p.built) p.node = hash::leafDigest(std::string_view(p.leaf, 64));
}

void leafNodes(entryPrep& a, entryPrep& b) {
  VESK_CHECK(a.built && b.built);
  const std::string_view first[] = {hash::kLeafPrefix, std::string_view(a.leaf, 64)};
  const std::string_view second[] = {hash::kLeafPrefix, std::string_view(b.leaf, 64)};
  const auto digests = hash::sha256Pair(first, second);
  a.node = digests[0];
  b.node = digests[1];
}

void leafNodes(entryPrep& a, entryPrep& b, entryPrep& c, entryPrep& d) {
  entryPrep* const preps[4] = {&a, &b, &c, &d};
  std::string_view texts[4][2];
  for (int l = 0; l < 4; ++l) {
    VESK_CHECK(preps[l]->built);
    texts[l][0] = hash::kLeafPrefix;
    texts[l][1] = std::string_view(preps[l]->leaf, 64);
  }
  const auto digests = hash::sha256Four(texts[0], texts[1], texts[2], texts[3]);
  for (int l = 0; l < 4; ++l) preps[l]->node = digests[l];
}

void ChainBuilder::add(const EntryRef& e) {
  prepareEntry(e, prep_);
  add(e, prep_);
}

void ChainBuilder::holdLines() {
  tree_.keepBlocksOnly();
  held_ = std::make_unique<HeldLines>();
}

void ChainBuilder::holdLeaf(const hash::Digest& node, std::string_view line) {
  tree_.add(node, held_->add(line));
  if (tree_.size() % hash::MerkleTree::kBlockLeaves == 0 && !held_->finishBlock()) {
    tree_.keepLastBlock();
  }
}

void ChainBuilder::add(const EntryRef& e, const entryPrep& p, uint64_t from,
                       std::string_view line) {
  const size_t i = tree_.size();
  lastSeq_ = e.Sequence;
  if (e.TenantID.empty() && !full()) finding(strf("entry %zu: missing tenant_id", i));
  if (i > 0 && prevSeq_ >= e.Sequence && !full()) {
    finding(strf("entry %zu: sequence %llu does not follow %llu", i,
                 static_cast<unsigned long long>(e.Sequence),
                 static_cast<unsigned long long>(prevSeq_)));
  }
  VESK_CHECK(p.hashed);
  if (!p.built) {
    finding(strf("entry %zu: %s", i, p.error));
    addLeaf(p.node, from, line);
    return;
  }
  // The chain follows recomputed links, so one forged link is reported once and later entries
  // are compared with what their predecessors really hash to. A link computed ahead from the
  // stated previous link stands when that is the recomputed one; otherwise it is computed here.
  const std::string_view prev = havePrev_ ? std::string_view(prev_, 64) : hash::kGenesis;
  char chain[64];
  if (p.speculated && std::string_view(p.linkFrom, p.linkFromSize) == prev) {
    std::memcpy(chain, p.link, 64);
  } else if (p.streamed) {
    hash::Sha256 h;
    h.update(prev);
    h.update(std::string_view("\0", 1));
    HashParts parts{h};
    part_.clear();
    // Cannot fail: the same entry's preimage was written when it was prepared.
    VESK_CHECK(!writePreimage(e, part_, parts));
    h.update(part_);
    part_.clear();
    hash::hexDigest(h.final(), chain);
  } else {
    hash::hexDigest(hash::chainDigest(prev, p.pre), chain);
  }
  const std::string_view chainText(chain, 64), leafText(p.leaf, 64);
  if (!full()) {
    const unsigned long long seq = e.Sequence;
    if (e.ChainHash.empty()) {
      finding(strf("entry %zu (sequence %llu): missing chain_hash", i, seq));
    } else if (e.ChainHash != chainText) {
      finding(strf("entry %zu (sequence %llu): chain hash is %s, recomputed %s", i, seq,
                   e.ChainHash, chainText));
    }
    if (e.Leaf.empty()) {
      finding(strf("entry %zu (sequence %llu): missing leaf", i, seq));
    } else if (e.Leaf != leafText) {
      finding(
          strf("entry %zu (sequence %llu): leaf is %s, recomputed %s", i, seq, e.Leaf, leafText));
    }
  }
  addLeaf(p.node, from, line);
  std::memcpy(prev_, chain, 64);
  havePrev_ = true;
  prevSeq_ = e.Sequence;
}

chainState ChainBuilder::finish(const TreeHead& head, const Bytes& pubKey,
                                std::span<const std::string> algorithms) {
  chainState st;
  if (!pubKey.empty()) st.sigErr = VerifyTreeHead(head, pubKey, algorithms);
  const size_t n = tree_.size();
  if (n == 0) {
    st.chainErr = Error(ErrEmptyLog);
    st.rootErr = wrapf(ErrRoot, "no entries to recompute the head root from");
    return st;
  }
  if (!errs_.empty()) {
    st.chainErr = wrapf(ErrChain, errs_.front());
    st.entryErrors.assign(std::make_move_iterator(errs_.begin() + 1),
                          std::make_move_iterator(errs_.end()));
    errs_.clear();
  }
  st.tree = tree_.finish();
  st.recomputed = st.tree.root();
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  if (head.TreeSize != n) {
    st.rootErr =
        wrapf(ErrRoot, strf("head tree_size is %llu, export has %zu entries", u(head.TreeSize), n));
  } else if (st.recomputed != head.RootHash) {
    st.rootErr =
        wrapf(ErrRoot, strf("head root is %s, recomputed %s", head.RootHash, st.recomputed));
  } else if (head.Index != lastSeq_) {
    st.rootErr = wrapf(ErrRoot, strf("head index is %llu, last entry sequence is %llu",
                                     u(head.Index), u(lastSeq_)));
  }
  return st;
}

chainState checkChain(const std::vector<EntryView>& entries, const TreeHead& head,
                      const Bytes& pubKey, std::span<const std::string> algorithms) {
  ChainBuilder b;
  for (const EntryView& e : entries) b.add(refOf(e));
  return b.finish(head, pubKey, algorithms);
}

}  // namespace vesk
