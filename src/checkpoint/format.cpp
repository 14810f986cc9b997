/*
 * Turns a checkpoint into one byte stream and back. On the way out a single field walk drives two
 * sinks: a counter that yields the total length, then a buffered writer that hashes what it emits
 * and appends the digest. On the way in the schema line and length come first, then the fields,
 * decoded while their bytes are hashed, then the digest; only once that matches are field faults,
 * shape and the signed head judged. The reader spells out the field order itself, so it and the
 * writer's walk must change together.
 */
#include "checkpoint/format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "hash/digest.h"
#include "hash/merkle.h"
#include "hash/sha256_lanes.h"
#include "model/head.h"
#include "util/text.h"
#include "util/timepoint.h"

namespace vesk::checkpoint {

namespace {

using veskverify::Checkpoint;
using veskverify::KeySource;
using veskverify::Leaf;
using veskverify::Verdict;

constexpr size_t kDigestBytes = 32;
constexpr size_t kKeyHexBytes = 64;
constexpr size_t kSignatureBytes = 64;
// Used on both sides: checkShape refuses a shorter warning, and the reader relies on it to bound
// the warning count. Lowering it loosens that bound.
constexpr size_t kShortestWarning = 12;
// The schema line and the length: what a reader takes before it knows where the digest starts.
constexpr size_t kLeadBytes = kSchema.size() + 1 + 8;

// Any other value becomes 0, a code that keySourceOf does not accept; checkShape uses this round
// trip to refuse it.
uint8_t keySourceCode(KeySource k) {
  return k == KeySource::Supplied ? 1 : k == KeySource::Embedded ? 2 : 0;
}

std::optional<KeySource> keySourceOf(uint8_t code) {
  if (code == 1) return KeySource::Supplied;
  if (code == 2) return KeySource::Embedded;
  return std::nullopt;
}

// The verdicts of an export that verified: the only ones a checkpoint records.
constexpr Verdict kPassingVerdicts[] = {Verdict::OkWithGaps, Verdict::OkWithShreddedFields,
                                        Verdict::Pass, Verdict::Consistent};

// Goes by the text and looks only among the passing verdicts, so a failing verdict's text gives
// nullopt just as an unknown word does.
std::optional<Verdict> verdictOf(std::string_view text) {
  for (Verdict v : kPassingVerdicts) {
    if (veskverify::VerdictText(v) == text) return v;
  }
  return std::nullopt;
}

bool isLowerHex(std::string_view s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

Error refusal(std::string_view name, std::string_view what) {
  return wrapf(ErrRefused, name.empty() ? std::string(what) : strf("%s: %s", name, what));
}

// The one order of the fields, walked by the writer and by the sizer alike.
template <typename Out>
void fields(const Checkpoint& c, Out& out) {
  out.raw(kSchema);
  out.raw("\n");
  // The length counts the whole file, from the schema line through the digest. The sink supplies
  // it: the sizer holds 0 here, which still takes 8 bytes, so the count comes out right.
  out.u64(out.length);
  out.text(c.TenantID);
  out.text(c.LogID);
  out.text(c.PublicKeyHex);
  out.u8(keySourceCode(c.KeySource));
  const veskverify::SignedHead& h = c.Head;
  out.text(h.Algorithm);
  out.text(h.LogID);
  out.u64(h.Index);
  out.text(h.RootHash);
  out.u64(h.TreeSize);
  out.text(formatRFC3339(fromPublic(h.SignedAt)));
  out.u8(h.PreAnchor ? 1 : 0);
  out.text(asText(h.Signature));
  out.text(c.ExportPath);
  out.u64(c.ExportSize);
  // Written as 32 raw bytes without a length prefix. The dereference needs ExportSHA256 to be
  // valid hexadecimal already, which checkShape establishes.
  out.raw(asText(*hexDecode(c.ExportSHA256)));
  out.text(formatRFC3339(fromPublic(c.ExportedAt)));
  out.u64(c.FirstSequence);
  out.u64(c.LastSequence);
  out.text(veskverify::VerdictText(c.Verdict));
  out.u32(static_cast<uint32_t>(c.Warnings.size()));
  for (const auto& w : c.Warnings) out.text(w);
  out.text(c.Tool);
  out.text(formatRFC3339(fromPublic(c.MadeAt)));
  // Both counts come before the runs and the leaves, so a reader can hold them against the bytes
  // left before it stores any item.
  out.u64(c.Leaves.size());
  out.u64(c.Sequences.size());
  for (const auto& run : c.Sequences) {
    out.u64(run.First);
    out.u64(run.Count);
  }
  out.leaves(c.Leaves);
}

// Counts the bytes the fields take.
struct Sizer {
  uint64_t length = 0;  // unknown while counting
  uint64_t n = 0;
  void raw(std::string_view b) { n += b.size(); }
  void u8(uint8_t) { n += 1; }
  void u32(uint32_t) { n += 4; }
  void u64(uint64_t) { n += 8; }
  // Four bytes of length prefix, then the text, matching Writer::text. Each method here must add
  // exactly what its namesake in Writer writes, or the declared length will be wrong.
  void text(std::string_view t) { n += 4 + t.size(); }
  void leaves(const std::deque<Leaf>& l) { n += l.size() * sizeof(Leaf); }
};

// Writes the fields in pieces, hashing everything it writes; the first write error stops it.
class Writer {
 public:
  static constexpr size_t kPiece = 256 * 1024;

  // Only a reference to the write function is kept, so it must outlive the Writer.
  Writer(uint64_t length, const std::function<Status(std::string_view)>& write)
      : length(length), write_(write) {
    buf_.reserve(kPiece);
  }

  const uint64_t length;

  void raw(std::string_view b) {
    if (err_) return;
    // Flushing first keeps the output in order: a block larger than kPiece bypasses the buffer and
    // must not overtake bytes still waiting in it.
    if (buf_.size() + b.size() > kPiece) flush();
    if (b.size() > kPiece) {
      sha_.update(b);
      if (!err_) err_ = write_(b);
      return;
    }
    buf_.append(b);
  }
  void u8(uint8_t v) { raw(std::string_view(reinterpret_cast<const char*>(&v), 1)); }
  void u32(uint32_t v) { fixed(v, 4); }
  void u64(uint64_t v) { fixed(v, 8); }
  void text(std::string_view t) {
    u32(static_cast<uint32_t>(t.size()));
    raw(t);
  }
  // Leaves go out back to back, 32 bytes each with no prefix, since the entry count already tells
  // where they end.
  void leaves(const std::deque<Leaf>& l) {
    for (const Leaf& leaf : l)
      raw(std::string_view(reinterpret_cast<const char*>(leaf.data()), 32));
  }

  // Writes the digest of everything written and what is left in the buffer.
  Status finish() {
    flush();
    if (err_) return err_;
    // The digest goes straight to write_ rather than through raw, because it must not be part of
    // what it covers.
    const hash::Digest d = sha_.final();
    return write_(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  }

 private:
  void fixed(uint64_t v, int bytes) {
    char b[8];
    // Most significant byte first: the value 258 in 4 bytes becomes 0, 0, 1, 2.
    // FieldReader::number reverses this.
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
    raw(std::string_view(b, static_cast<size_t>(bytes)));
  }
  void flush() {
    if (err_ || buf_.empty()) return;
    sha_.update(buf_);
    // Once a write fails, err_ stays set; raw and flush then do nothing, and finish returns that
    // first error instead of writing a digest.
    err_ = write_(buf_);
    buf_.clear();
  }

  const std::function<Status(std::string_view)>& write_;
  std::string buf_;
  hash::Sha256 sha_;
  Status err_;
};

// The stream ended before the length the file declares.
const Sentinel ErrCut{"cut short"};

// A checkpoint's bytes in order, taken from the source through a buffer; every byte before
// where the digest starts is hashed as it is taken.
class Input {
 public:
  static constexpr size_t kBuffer = 64 * 1024;

  explicit Input(ByteSource& src) : src_(src), buf_(std::make_unique<char[]>(kBuffer)) {}

  uint64_t position() const { return pos_; }
  // The bytes at and after `end` are not hashed: the digest starts there.
  void hashUpTo(uint64_t end) { hashEnd_ = end; }

  // Takes exactly n bytes into out: ErrCut when the stream ends first, or the read's error.
  Status take(char* out, size_t n) {
    while (n > 0) {
      // The buffer is refilled only when it is used up, so fill may overwrite it from the start.
      // One take can span several fills, and a failed one leaves position() at the bytes really
      // taken.
      if (at_ == held_) VESK_RETURN_IF_ERROR(fill());
      const size_t k = std::min(n, held_ - at_);
      consume(buf_.get() + at_, k);
      if (out) {
        std::memcpy(out, buf_.get() + at_, k);
        out += k;
      }
      at_ += k;
      n -= k;
    }
    return std::nullopt;
  }
  // Takes n bytes and drops them.
  Status skip(uint64_t n) {
    while (n > 0) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, kBuffer));
      // A null out drops the bytes but still sends them through consume, so skipped bytes are
      // counted and hashed like the others.
      VESK_RETURN_IF_ERROR(take(nullptr, k));
      n -= k;
    }
    return std::nullopt;
  }
  // Whether the stream has no byte left; a byte found is taken.
  Expected<bool> atEnd() {
    if (at_ < held_) return false;
    Status err = fill();
    if (err && err->is(ErrCut)) return true;
    if (err) return *err;
    return false;
  }
  hash::Digest digest() { return sha_.final(); }

 private:
  Status fill() {
    auto got = src_.read(buf_.get(), kBuffer);
    if (!got) return got.error();
    // A read of zero bytes is taken as the end of the stream. Turning it into ErrCut lets take
    // report a short file, while atEnd reads the same error as the expected end.
    if (*got == 0) return Error(ErrCut);
    at_ = 0;
    held_ = *got;
    return std::nullopt;
  }
  void consume(const char* p, size_t k) {
    // Only the part before hashEnd_ is hashed. With hashEnd_ at 100, pos_ at 90 and 20 bytes
    // taken, the first 10 are hashed while pos_ moves to 110.
    if (pos_ < hashEnd_) {
      sha_.update(std::string_view(p, static_cast<size_t>(std::min<uint64_t>(k, hashEnd_ - pos_))));
    }
    pos_ += k;
  }

  ByteSource& src_;
  std::unique_ptr<char[]> buf_;
  size_t at_ = 0, held_ = 0;
  uint64_t pos_ = 0;
  // No limit until the length is known, so the schema line and the length, which are taken before
  // hashUpTo is called, are in the digest as well.
  uint64_t hashEnd_ = UINT64_MAX;
  hash::Sha256 sha_;
};

// A fault of the file's fields, found before its digest was checked: a damaged file is reported
// as damaged, so the digest's verdict comes first.
struct FieldFault {
  std::string what;
};

// Reads the fields after the length, up to where the digest starts (`end`), into c. A read error
// or a cut stream stops it at once; a field out of place is a FieldFault, after which nothing
// more is read.
class FieldReader {
 public:
  FieldReader(Input& in, uint64_t end) : in_(in), end_(end) {}

  // The first read error or cut (which end the reading), or none; fault() tells a field fault.
  Status readAll(Checkpoint& c);
  const std::optional<FieldFault>& fault() const { return fault_; }

 private:
  // Does not wrap as long as the position stays at or below end_. takeRaw keeps it there by
  // refusing a field larger than what is left.
  uint64_t left() const { return end_ - in_.position(); }
  bool faulty() const { return fault_.has_value() || readErr_.has_value(); }
  void setFault(std::string what) {
    // The first fault stands. Later checks in readAll may run on the zero or empty values a failed
    // read gives, and their complaints are dropped here.
    if (!faulty()) fault_ = FieldFault{std::move(what)};
  }
  bool takeRaw(char* out, size_t n, std::string_view field) {
    if (faulty()) return false;
    // Tested before the read, so a field that claims too much becomes a fault and never eats into
    // the digest.
    if (n > left()) {
      setFault(strf("%s needs %zu bytes, %llu remain before the digest", field, n,
                    static_cast<unsigned long long>(left())));
      return false;
    }
    readErr_ = in_.take(out, n);
    return !readErr_;
  }
  uint64_t number(int bytes, std::string_view field) {
    // A failed read gives 0, a value a field may also hold, so callers look at faulty() where the
    // difference matters.
    char b[8] = {};
    if (!takeRaw(b, static_cast<size_t>(bytes), field)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(b[i]);
    return v;
  }
  uint64_t u64(std::string_view field) { return number(8, field); }
  uint32_t u32(std::string_view field) { return static_cast<uint32_t>(number(4, field)); }
  uint8_t u8(std::string_view field) { return static_cast<uint8_t>(number(1, field)); }
  std::string text(std::string_view field) {
    const uint32_t n = u32(field);
    if (faulty()) return {};
    // The size is held against both the fixed limit and the bytes left before the string is
    // allocated, so a damaged length cannot cause a large allocation.
    if (n > kMaxTextBytes) {
      setFault(strf("%s is %u bytes, more than the %u a text may hold", field, n, kMaxTextBytes));
      return {};
    }
    if (n > left()) {
      setFault(strf("%s is %u bytes, %llu remain before the digest", field, n,
                    static_cast<unsigned long long>(left())));
      return {};
    }
    std::string out(n, '\0');
    takeRaw(out.data(), n, field);
    return out;
  }
  veskverify::Time time(std::string_view field) {
    const std::string t = text(field);
    if (faulty()) return {};
    // Only the one text a time is written as: the file holds nothing its writer would not write.
    Time parsed;
    bool canonical = false;
    if (!readRFC3339(t, parsed, canonical) || !canonical) {
      setFault(strf("%s %s is not an RFC 3339 time as this program writes it", field, quote(t)));
      return {};
    }
    return publicTime(parsed);
  }
  // A count of items of at least `each` bytes, no more than the bytes left can hold.
  uint64_t count(std::string_view field, uint64_t n, uint64_t each) {
    if (faulty()) return 0;
    // Dividing avoids the overflow that n * each could have in the test. With 100 bytes left and
    // 16 for each item, 6 is the largest count accepted and 7 is a fault.
    if (n > left() / each) {
      setFault(strf("%s %llu needs %llu bytes or more, %llu remain before the digest", field,
                    static_cast<unsigned long long>(n), static_cast<unsigned long long>(n) * each,
                    static_cast<unsigned long long>(left())));
      return 0;
    }
    return n;
  }

  Input& in_;
  uint64_t end_;
  Status readErr_;
  std::optional<FieldFault> fault_;
};

Status FieldReader::readAll(Checkpoint& c) {
  c.TenantID = text("tenant_id");
  c.LogID = text("log_id");
  c.PublicKeyHex = text("public key");
  const uint8_t source = u8("key source");
  // After an earlier failure source is 0 and lands in the else branch, where setFault keeps the
  // earlier cause.
  if (auto k = keySourceOf(source)) {
    c.KeySource = *k;
  } else {
    setFault(strf("key source %u is neither 1 (supplied) nor 2 (embedded)", source));
  }
  veskverify::SignedHead& h = c.Head;
  h.Algorithm = text("head algorithm");
  h.LogID = text("head log_id");
  h.Index = u64("head index");
  h.RootHash = text("head root_hash");
  h.TreeSize = u64("head tree_size");
  h.SignedAt = time("head signed_at");
  const uint8_t pre = u8("head pre_anchor");
  if (pre > 1) setFault(strf("head pre_anchor is %u, neither 0 nor 1", pre));
  h.PreAnchor = pre == 1;
  const std::string sig = text("head signature");
  h.Signature.assign(sig.begin(), sig.end());
  c.ExportPath = text("export path");
  c.ExportSize = u64("export size");
  char sha[kDigestBytes];
  if (takeRaw(sha, sizeof sha, "export sha256")) {
    c.ExportSHA256 = hexEncode(reinterpret_cast<const uint8_t*>(sha), sizeof sha);
  }
  c.ExportedAt = time("exported_at");
  c.FirstSequence = u64("first_sequence");
  c.LastSequence = u64("last_sequence");
  const std::string verdict = text("verdict");
  if (auto v = verdictOf(verdict)) {
    c.Verdict = *v;
  } else if (!faulty()) {
    setFault(strf("verdict %s is not that of an export that verified", quote(verdict)));
  }
  // A warning held takes a string (32 bytes) beside its text: counted at 16 bytes or more each
  // (no warning is shorter than 12 characters), they take at most twice the bytes they come in.
  const uint64_t warnings = count("warning count", u32("warning count"), 4 + kShortestWarning);
  // Stops at the first fault or read error, so a bad text does not leave the loop adding empty
  // warnings up to the declared count.
  for (uint64_t i = 0; i < warnings && !faulty(); ++i) c.Warnings.push_back(text("warning"));
  c.Tool = text("tool");
  c.MadeAt = time("made_at");
  const uint64_t n = u64("entry count");
  // A run is two 8-byte numbers. As count caps r at left() / 16, the subtraction of r * 16 that
  // follows cannot wrap. With 100 bytes left and 2 runs, 68 remain for leaves, so at most 2 leaves
  // of 32 bytes are accepted.
  const uint64_t r = count("run count", u64("run count"), 16);
  // Both counts are checked against the bytes left before anything is taken for them.
  if (!faulty() && n > (left() - r * 16) / sizeof(Leaf)) {
    setFault(strf("entry count %llu needs %llu bytes of leaves, %llu remain before the digest",
                  static_cast<unsigned long long>(n),
                  static_cast<unsigned long long>(n) * sizeof(Leaf),
                  static_cast<unsigned long long>(left() - r * 16)));
  }
  for (uint64_t i = 0; i < r && !faulty(); ++i) {
    veskverify::SequenceRun run;
    run.First = u64("run");
    run.Count = u64("run");
    c.Sequences.push_back(run);
  }
  for (uint64_t i = 0; i < n && !faulty(); ++i) {
    Leaf& leaf = c.Leaves.emplace_back();
    takeRaw(reinterpret_cast<char*>(leaf.data()), leaf.size(), "leaf");
  }
  // The fields must end exactly where the digest starts. Bytes in between would be covered by the
  // digest but belong to no field.
  if (!faulty() && left() != 0) {
    setFault(strf("%llu bytes follow the leaves before the digest",
                  static_cast<unsigned long long>(left())));
  }
  // Only a read error or a cut is returned. A field fault leaves this empty, so the caller goes on
  // to check the digest before it looks at fault().
  return readErr_;
}

// Whether the runs are the leaves' sequences: rising, apart, none empty, as many as the leaves.
Status checkRuns(const Checkpoint& c) {
  uint64_t total = 0;
  for (size_t i = 0; i < c.Sequences.size(); ++i) {
    const auto& run = c.Sequences[i];
    uint64_t last = 0;
    // The zero test comes first because Count - 1 would wrap. A run with First 5 and Count 3
    // covers 5, 6 and 7, so its last sequence is 5 + 3 - 1 = 7.
    if (run.Count == 0 || __builtin_add_overflow(run.First, run.Count - 1, &last)) {
      return Error(
          strf("sequence run %zu (first %llu, count %llu) is empty or past the largest "
               "sequence",
               i, static_cast<unsigned long long>(run.First),
               static_cast<unsigned long long>(run.Count)));
    }
    if (i > 0) {
      const auto& prev = c.Sequences[i - 1];
      if (run.First <= prev.First + prev.Count) {
        return Error(
            strf("sequence run %zu starts at %llu, not above the run before it, which "
                 "ends at %llu",
                 i, static_cast<unsigned long long>(run.First),
                 static_cast<unsigned long long>(prev.First + prev.Count - 1)));
      }
    }
    if (__builtin_add_overflow(total, run.Count, &total)) return Error("sequence runs overflow");
  }
  // Refusing empty leaves also protects what follows: a total that equals a non-zero leaf count
  // means there is at least one run, so front() and back() are valid.
  if (total != c.Leaves.size() || c.Leaves.empty()) {
    return Error(strf("the sequence runs hold %llu entries, the leaves %zu",
                      static_cast<unsigned long long>(total), c.Leaves.size()));
  }
  const auto& last = c.Sequences.back();
  if (c.FirstSequence != c.Sequences.front().First ||
      c.LastSequence != last.First + last.Count - 1) {
    return Error(strf("first and last sequence %llu..%llu are not those of the runs",
                      static_cast<unsigned long long>(c.FirstSequence),
                      static_cast<unsigned long long>(c.LastSequence)));
  }
  return std::nullopt;
}

}  // namespace

// Copies field by field into the type that VerifyTreeHead takes; signedHead is the inverse. A
// field added to the head must be added to both, or it is lost in conversion.
TreeHead treeHead(const veskverify::SignedHead& h) {
  TreeHead t;
  t.Algorithm = h.Algorithm;
  t.LogID = h.LogID;
  t.Index = h.Index;
  t.RootHash = h.RootHash;
  t.TreeSize = h.TreeSize;
  t.SignedAt = fromPublic(h.SignedAt);
  t.PreAnchor = h.PreAnchor;
  t.Signature = h.Signature;
  return t;
}

veskverify::SignedHead signedHead(const TreeHead& t) {
  veskverify::SignedHead h;
  h.Algorithm = t.Algorithm;
  h.LogID = t.LogID;
  h.Index = t.Index;
  h.RootHash = t.RootHash;
  h.TreeSize = t.TreeSize;
  h.SignedAt = publicTime(t.SignedAt);
  h.PreAnchor = t.PreAnchor;
  h.Signature = t.Signature;
  return h;
}

namespace {

// writeRFC3339 returns 0 for a time it cannot write. Testing that here means a checkpoint that
// passes checkShape has only times that fields() can write.
bool formattable(const veskverify::Time& t) {
  char buf[kRFC3339Room];
  return writeRFC3339(fromPublic(t), buf) != 0;
}

}  // namespace

// Serves both directions: encode requires it to pass, and read turns its message into a refusal.
// It tests form and agreement between fields; whether the leaves hash to the signed root is left
// to checkHead.
Status checkShape(const Checkpoint& c) {
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"tenant_id", &c.TenantID}, {"export path", &c.ExportPath}, {"tool", &c.Tool}};
  for (const auto& [name, t] : texts) {
    if (t->size() > kMaxTextBytes) return Error(strf("%s is over %u bytes", name, kMaxTextBytes));
  }
  for (const auto& w : c.Warnings) {
    if (w.size() > kMaxTextBytes) return Error(strf("a warning is over %u bytes", kMaxTextBytes));
    if (w.size() < kShortestWarning) {
      return Error(strf("warning %s is shorter than %zu bytes", quote(w), kShortestWarning));
    }
  }
  // The warning count is written in 4 bytes, so a larger one would be truncated.
  if (c.Warnings.size() > UINT32_MAX) return Error("too many warnings");
  if (c.LogID != hash::DeriveLogID(c.TenantID)) {
    return Error(
        strf("log_id %s is not the one tenant_id %s derives", quote(c.LogID), quote(c.TenantID)));
  }
  if (c.Head.LogID != c.LogID) {
    return Error(strf("head log_id %s is not the log's %s", quote(c.Head.LogID), quote(c.LogID)));
  }
  if (!isLowerHex(c.PublicKeyHex, kKeyHexBytes)) {
    return Error("public key is not 64 lower-case hexadecimal digits");
  }
  if (!keySourceOf(keySourceCode(c.KeySource))) {
    return Error("key source is neither supplied nor embedded");
  }
  if (auto err = RefuseUnknownHeadAlgorithm(c.Head.Algorithm)) {
    return err->withContext("head algorithm");
  }
  if (!isLowerHex(c.Head.RootHash, 64)) {
    return Error("head root_hash is not 64 lower-case hexadecimal digits");
  }
  if (c.Head.Signature.size() != kSignatureBytes) {
    return Error(
        strf("head signature is %zu bytes, not %zu", c.Head.Signature.size(), kSignatureBytes));
  }
  // fields() and checkHead dereference hexDecode without testing it, which is sound only after
  // this check and the one on the public key.
  if (!isLowerHex(c.ExportSHA256, 64)) {
    return Error("export sha256 is not 64 lower-case hexadecimal digits");
  }
  if (!formattable(c.Head.SignedAt) || !formattable(c.ExportedAt) || !formattable(c.MadeAt)) {
    return Error("a time is outside the years 0 to 9999 or its offset is out of range");
  }
  if (!verdictOf(veskverify::VerdictText(c.Verdict))) {
    return Error(strf("verdict %s is not that of an export that verified",
                      quote(veskverify::VerdictText(c.Verdict))));
  }
  VESK_RETURN_IF_ERROR(checkRuns(c));
  // Runs 1 to 3 and 5 to 6 hold 5 entries, so the head must have tree_size 5 and index 6. The two
  // differ whenever sequences are skipped or do not start at 1, so neither can stand in for the
  // other.
  if (c.Head.TreeSize != c.Leaves.size() || c.Head.Index != c.LastSequence) {
    return Error(
        strf("head tree_size %llu and index %llu are not the %zu entries up to sequence "
             "%llu",
             static_cast<unsigned long long>(c.Head.TreeSize),
             static_cast<unsigned long long>(c.Head.Index), c.Leaves.size(),
             static_cast<unsigned long long>(c.LastSequence)));
  }
  return std::nullopt;
}

// The tree hashes the 64 hexadecimal characters of a leaf behind kLeafPrefix, not its 32 raw
// bytes. Ten leaves make two groups of four and two single ones; both paths must give the same
// digest for the same leaf, and they add in leaf order.
std::string rootOfLeaves(const std::deque<Leaf>& leaves) {
  hash::MerkleTree::Builder tree;
  tree.keepBlocksOnly();
  char hex[4][64];
  size_t i = 0;
  // Four leaves hashed at once keep the SHA round instruction busy.
  for (; i + 4 <= leaves.size(); i += 4) {
    std::string_view texts[4][2];
    for (size_t l = 0; l < 4; ++l) {
      hash::hexDigest(leaves[i + l], hex[l]);
      // These views point into hex, which the next round overwrites, so the four digests have to
      // be computed within this one.
      texts[l][0] = hash::kLeafPrefix;
      texts[l][1] = std::string_view(hex[l], 64);
    }
    for (const hash::Digest& d : hash::sha256Four(texts[0], texts[1], texts[2], texts[3])) {
      tree.add(d);
    }
  }
  for (; i < leaves.size(); ++i) {
    hash::hexDigest(leaves[i], hex[0]);
    tree.add(hash::leafDigest(std::string_view(hex[0], 64)));
  }
  return tree.finish().root();
}

// Ties the leaves to the key in two steps: they must hash to the head's root, and the head must
// carry a valid signature. It needs checkShape first, since it decodes PublicKeyHex without
// testing the result.
Status checkHead(const Checkpoint& c) {
  const std::string root = rootOfLeaves(c.Leaves);
  if (root != c.Head.RootHash) {
    return Error(strf("the Merkle root of its leaves is %s, its head's root_hash %s", root,
                      c.Head.RootHash));
  }
  // The list of accepted algorithms is just the one the head names; checkShape has already refused
  // a name that is not known.
  const std::string algorithms[] = {c.Head.Algorithm};
  if (auto err = VerifyTreeHead(treeHead(c.Head), *hexDecode(c.PublicKeyHex), algorithms)) {
    return err->withContext("its head's signature does not verify under its key");
  }
  return std::nullopt;
}

// Runs the same walk as encode without writing. The digest is added by hand because fields() does
// not include it.
uint64_t encodedSize(const Checkpoint& c) {
  Sizer s;
  fields(c, s);
  return s.n + kDigestBytes;
}

Status encode(const Checkpoint& c, const std::function<Status(std::string_view)>& write) {
  // A badly formed checkpoint is the caller's mistake here, not an error value, so callers have to
  // pass one that satisfies checkShape.
  VESK_CHECK(!checkShape(c));
  // The length stands near the start of the file, so the whole size has to be counted before the
  // first byte is written.
  Writer w(encodedSize(c), write);
  fields(c, w);
  return w.finish();
}

Expected<Checkpoint> read(ByteSource& src, std::string_view name) {
  Input in(src);
  // The schema line comes first: a file of another schema is named as such, whatever follows.
  char lead[kLeadBytes];
  const Status leadErr = in.take(lead, kLeadBytes);
  // A cut is held back for now, since a short file of some other kind should be refused for its
  // schema rather than its length. Other read errors are returned as they are.
  if (leadErr && !leadErr->is(ErrCut)) return *leadErr;
  // After a cut only the first position() bytes of lead were filled, so the view must not reach
  // past them.
  const std::string_view got(lead, std::min<uint64_t>(in.position(), kLeadBytes));
  const std::string_view line = got.substr(0, got.find('\n'));
  if (line.substr(0, kSchemaFamily.size()) != kSchemaFamily) {
    return refusal(name, strf("not a checkpoint: it does not start with %s", kSchemaFamily));
  }
  if (line != kSchema) {
    return refusal(name, strf("unknown schema %s, this reader knows %s", quote(line.substr(0, 64)),
                              quote(kSchema)));
  }
  if (leadErr) return refusal(name, "cut short: it ends inside its length");

  uint64_t length = 0;
  for (size_t i = kSchema.size() + 1; i < kLeadBytes; ++i) {
    length = (length << 8) | static_cast<uint8_t>(lead[i]);
  }
  // The lower bound also guards the arithmetic that follows: digestAt is at least kLeadBytes, so
  // neither its subtraction nor the reader's left() starts out below zero.
  if (length > kMaxFileBytes || length < kLeadBytes + kDigestBytes) {
    return refusal(name, strf("it declares a length of %llu bytes, outside %zu to %llu",
                              static_cast<unsigned long long>(length), kLeadBytes + kDigestBytes,
                              static_cast<unsigned long long>(kMaxFileBytes)));
  }
  auto cut = [&](uint64_t held) {
    return refusal(
        name, strf("cut short: it holds %llu bytes of the %llu it declares",
                   static_cast<unsigned long long>(held), static_cast<unsigned long long>(length)));
  };
  auto longer = [&] {
    return refusal(
        name, strf("bytes follow the %llu it declares", static_cast<unsigned long long>(length)));
  };
  // A source that knows its size is refused before the fields are read. Without a hint the same
  // two refusals come later, from ErrCut and from atEnd.
  if (auto size = src.sizeHint()) {
    if (*size < length) return cut(*size);
    if (*size > length) return longer();
  }

  const uint64_t digestAt = length - kDigestBytes;
  // Has to be set before more is taken, because a single take could otherwise hash bytes of the
  // digest itself.
  in.hashUpTo(digestAt);
  Checkpoint c;
  FieldReader fields(in, digestAt);
  Status err = fields.readAll(c);
  // Nothing is left to skip after a clean read. After a field fault this runs over the rest of the
  // fields, so that the digest can still be checked over all of them.
  if (!err) err = in.skip(digestAt - in.position());
  hash::Digest stated{};
  if (!err) err = in.take(reinterpret_cast<char*>(stated.data()), stated.size());
  if (err) return err->is(ErrCut) ? cut(in.position()) : *err;
  auto end = in.atEnd();
  if (!end) return end.error();
  if (!*end) return longer();

  if (in.digest() != stated) {
    return refusal(name, "its digest does not match its contents: the file is damaged");
  }
  // A fault reported here is in a file whose digest matches, so it was written that way and not
  // damaged afterwards.
  if (fields.fault()) return refusal(name, fields.fault()->what);
  if (auto shape = checkShape(c)) return refusal(name, shape->message());
  // Comes last because it hashes every leaf and depends on the forms that checkShape has just
  // established.
  if (auto head = checkHead(c)) return refusal(name, head->message());
  return c;
}

}  // namespace vesk::checkpoint
