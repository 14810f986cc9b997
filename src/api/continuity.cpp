// Continuity across exports: both exports verified as the export mode verifies them, then their
// entries compared by sequence and leaf digest.
//
// Each export streams through the verifier as export mode reads it, which shows each entry as it
// goes, up to the first entry at fault: of the earlier export each entry's sequence and leaf
// digest are kept; the later export's entries are compared with them as they pass, keeping only
// what can become a finding.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <optional>

#include "api/bridge.h"
#include "api/checkpoint_maker.h"
#include "api/continuity_parts.h"
#include "checkpoint/format.h"
#include "json/writer.h"
#include "model/findings.h"
#include "util/os_error.h"
#include "util/text.h"
#include "util/timepoint.h"
#include "verifier/entry_index.h"
#include "verifier/normalize.h"
#include "verifier/verify.h"
#include "veskverify/veskverify.h"

namespace veskverify {

namespace {

constexpr std::string_view kContinuitySchema = "vesk.continuity/1";

// The earlier export's entries as the comparison needs them, in file order: their sequences,
// which rise strictly (kept as runs while they rise by one, as the verifier keeps them), and
// their verified leaf digests (a deque grows without copying what it holds).
struct HeldEntries {
  vesk::SequenceList sequences;
  std::deque<Leaf> leaves;

  size_t size() const { return sequences.size(); }
  bool empty() const { return sequences.size() == 0; }
};

// What the later export's entries show against the earlier export's, gathered as they stream.
// Only what can become a finding is kept, and no more of it than the findings' cap can show.
struct LaterSummary {
  uint64_t common = 0, differing = 0, appended = 0;
  std::optional<uint64_t> firstDiffering;
  std::vector<std::string> backdated;
  std::optional<std::pair<uint64_t, uint64_t>> firstBackdated;  // tombstone, first entry held
  std::vector<std::pair<uint64_t, uint64_t>> inserted;          // maximal ranges, in sequence order
  bool runOpen = false;  // whether inserted.back() may still grow
};

// One export: its result, whether it was refused, and, of an earlier export that verified, its
// entries; of a later export, its entries' summary. The earlier side may come from a checkpoint.
struct Side {
  ExportResult result;
  bool refused = false;  // could not be opened, read or admitted
  HeldEntries entries;
  LaterSummary later;
  veskverify::EarlierKind kind = veskverify::EarlierKind::Export;
};

// The leaf of a verified entry is the lower-case hex of its 32-byte digest (the chain check
// compares it with the recomputed digest's text), so it decodes to exactly 32 bytes.
Leaf leafDigest(std::string_view hex) {
  return vesk::api::leafOf(hex);
}

// The first sequence from `from` to `to` that the entries hold.
std::optional<uint64_t> firstHeld(const HeldEntries& entries, uint64_t from, uint64_t to) {
  const size_t k = entries.sequences.lowerBound(from);
  if (k < entries.size() && entries.sequences.at(k) <= to) return entries.sequences.at(k);
  return std::nullopt;
}

// Verifies one export as it is read, showing each entry to observe, into side's result; the
// entries of an export that did not verify are dropped. With a maker (made over src), the export
// is read through it and its checkpoint made in the same reading into *made, when it verified.
void verifyThrough(vesk::ByteSource& src, vesk::api::CheckpointMaker* maker,
                   const std::string& path, const TrustInputs& trust,
                   const vesk::EntryObserver& observe, Side& side,
                   std::optional<Checkpoint>* made) {
  const vesk::EntryObserver seen =
      maker ? vesk::EntryObserver([&](const vesk::EntryRef& x, std::string_view leaf) {
        maker->entry(x, leaf);
        observe(x, leaf);
      })
            : observe;
  auto verified =
      vesk::verifyExportObserved(maker ? maker->source() : src, vesk::kMaxExportBytes,
                                 trust.PublicKey, vesk::api::verifyOptions(trust), seen,
                                 maker ? maker->headerObserver() : vesk::HeaderObserver{});
  if (verified) {
    side.result = std::move(*verified);
    side.result.Path = path;
  } else {
    side.result = RefusedExportResult(
        path, vesk::api::publicError(ErrorKind::ExportUnreadable, verified.error()));
    side.refused = true;
  }
  if (!side.result.OK) side.entries = {};
  if (maker && made && side.result.OK) *made = maker->finish(side.result, path);
}

// verifyThrough, making the export's checkpoint (through a maker of its own) only with made.
void verifySide(vesk::ByteSource& src, const std::string& path, const TrustInputs& trust,
                const vesk::EntryObserver& observe, Side& side,
                std::optional<Checkpoint>* made = nullptr) {
  std::optional<vesk::api::CheckpointMaker> maker;
  if (made) maker.emplace(src);
  verifyThrough(src, maker ? &*maker : nullptr, path, trust, observe, side, made);
}

// The earlier side from the checkpoint of the earlier export, read from path (empty for bytes):
// what the export's verification recorded, its entries taken from the checkpoint.
Side checkpointSide(Checkpoint&& c, const std::string& path, const TrustInputs& trust) {
  Side side;
  side.kind = veskverify::EarlierKind::Checkpoint;
  side.result = vesk::api::earlierFromCheckpoint(c, trust);
  side.result.Path = path;
  if (!side.result.OK) return side;
  for (const SequenceRun& run : c.Sequences) {
    for (uint64_t k = 0; k < run.Count; ++k) side.entries.sequences.push_back(run.First + k);
  }
  side.entries.leaves = std::move(c.Leaves);
  return side;
}

// An export file as open(2) left it: its descriptor, or -1 and why it could not be opened.
struct OpenedFile {
  int fd = -1;
  int openErrno = 0;
};

OpenedFile openExport(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return {fd, fd < 0 ? errno : 0};
}

// Streams the export file at path, as openExport left it, into side through observe, and closes
// it; with made, also makes its checkpoint.
void streamFile(const OpenedFile& file, const std::string& path, const TrustInputs& trust,
                const vesk::EntryObserver& observe, Side& side,
                std::optional<Checkpoint>* made = nullptr) {
  if (file.fd < 0) {
    const vesk::Error err =
        vesk::Error(vesk::strf("open %s: %s", path, vesk::osErrorText(file.openErrno)))
            .withContext("open export");
    side.result =
        RefusedExportResult(path, vesk::api::publicError(ErrorKind::ExportUnreadable, err));
    side.refused = true;
    return;
  }
  vesk::FdSource src(file.fd, path);
  verifySide(src, path, trust, observe, side, made);
  ::close(file.fd);
}

// Whether the file open as fd is the one at path (through any symbolic link or other name) and is
// not a regular file: a pipe, say, whose bytes one reading takes, so that opening it a second time
// would wait for a writer that never comes.
bool sameStream(int fd, const std::string& path) {
  struct stat opened {
  }, named{};
  if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino && !S_ISREG(opened.st_mode);
}

// A stream whose first bytes were taken to tell what it holds: gives them again, then the rest.
class PrefixedSource : public vesk::ByteSource {
 public:
  PrefixedSource(std::string first, vesk::ByteSource& rest)
      : first_(std::move(first)), rest_(rest) {}
  vesk::Expected<size_t> read(char* buf, size_t n) override {
    if (at_ == first_.size()) return rest_.read(buf, n);
    const size_t k = std::min(n, first_.size() - at_);
    std::copy_n(first_.data() + at_, k, buf);
    at_ += k;
    return k;
  }

 private:
  std::string first_;
  size_t at_ = 0;
  vesk::ByteSource& rest_;
};

// The first bytes of the open file, as many as tell a checkpoint (fewer at its end or on a read
// error, which the reading proper meets again): of a regular file read in place, so that the
// verification may read it again at any offset; of a stream taken from it.
std::string firstBytes(int fd, bool regular) {
  std::string out(vesk::checkpoint::kSchemaFamily.size(), '\0');
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = regular
                          ? ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got))
                          : ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// Adds one entry of the later export to the summary against the earlier export's entries.
void summarize(const Side& e, const vesk::EntryRef& x, std::string_view leaf, LaterSummary& sum) {
  const size_t keep = vesk::kMaxErrors + 1;
  const uint64_t earlierLast = e.entries.empty() ? 0 : e.entries.sequences.back();
  const uint64_t s = x.Sequence;
  if (s > earlierLast) {
    ++sum.appended;
    sum.runOpen = false;
    if (!x.Tombstone || sum.backdated.size() >= keep) return;
    const auto& t = *x.Tombstone;
    const auto held = firstHeld(e.entries, t.FromSequence, t.ToSequence);
    if (t.RemovedAt.before(vesk::fromPublic(e.result.HeadSignedAt)) && held) {
      if (!sum.firstBackdated) sum.firstBackdated.emplace(s, *held);
      sum.backdated.push_back(vesk::strf(
          "backdated removal: tombstone at sequence %llu (removed %s) names %llu..%llu, which "
          "the earlier export signed at %s still held",
          static_cast<unsigned long long>(s), vesk::formatRFC3339(t.RemovedAt),
          static_cast<unsigned long long>(t.FromSequence),
          static_cast<unsigned long long>(t.ToSequence), FormatTime(e.result.HeadSignedAt)));
    }
    return;
  }
  const size_t k = e.entries.sequences.lowerBound(s);
  if (k < e.entries.size() && e.entries.sequences.at(k) == s) {
    ++sum.common;
    if (e.entries.leaves[k] != leafDigest(leaf)) {
      ++sum.differing;
      if (!sum.firstDiffering) sum.firstDiffering = s;
    }
    sum.runOpen = false;
  } else if (sum.runOpen && s == sum.inserted.back().second + 1) {
    sum.inserted.back().second = s;
  } else if (sum.inserted.size() < keep) {
    sum.inserted.emplace_back(s, s);
    sum.runOpen = true;
  } else {
    sum.runOpen = false;
  }
}

// Verifies the earlier export, keeping its entries. stream(observe, side) streams it.
// The verifier shows entries only up to the first at fault, so those kept rise strictly.
template <typename Stream>
Side streamEarlier(Stream&& stream) {
  Side e;
  stream(
      [&](const vesk::EntryRef& x, std::string_view leaf) {
        e.entries.sequences.push_back(x.Sequence);
        e.entries.leaves.push_back(leafDigest(leaf));
      },
      e);
  return e;
}

// Verifies the later export, summarising its entries against the earlier side's.
template <typename Stream>
Side streamLater(const Side& e, Stream&& stream) {
  Side l;
  stream([&](const vesk::EntryRef& x, std::string_view leaf) { summarize(e, x, leaf, l.later); },
         l);
  return l;
}

// The capped list of findings, under the verifier's error cap.
class FindingList {
 public:
  explicit FindingList(std::vector<std::string>& out) : out_(out) {}
  void add(std::string text) { vesk::appendCappedError(out_, std::move(text)); }

 private:
  std::vector<std::string>& out_;
};

// Both exports verified: the same tenant and head order, then key, history, length, removals.
void compare(const Side& e, const Side& l, ContinuityResult& out, FindingList& found) {
  const ExportResult& er = e.result;
  const ExportResult& lr = l.result;
  const bool otherTenant = er.TenantID != lr.TenantID;
  const bool signedFirst =
      vesk::fromPublic(lr.HeadSignedAt).before(vesk::fromPublic(er.HeadSignedAt));
  if (otherTenant) {
    found.add(vesk::strf("tenant differs: earlier %s, later %s", vesk::quote(er.TenantID),
                         vesk::quote(lr.TenantID)));
  }
  if (signedFirst) {
    found.add(
        vesk::strf("the later export's head was signed before the earlier export's: %s before %s",
                   FormatTime(lr.HeadSignedAt), FormatTime(er.HeadSignedAt)));
  }
  if (otherTenant || signedFirst) {
    out.WhyNotCompared =
        otherTenant ? NotCompared::DifferentTenants : NotCompared::LaterHeadSignedFirst;
    return;
  }
  out.Compared = true;

  if (er.PublicKeyHex != lr.PublicKeyHex) {
    found.add(
        vesk::strf("log key changed: earlier %s, later %s", er.PublicKeyHex, lr.PublicKeyHex));
  }
  const LaterSummary& sum = l.later;
  out.CommonEntries = sum.common;
  out.RemovedEntries = e.entries.size() - sum.common;
  out.AppendedEntries = sum.appended;
  if (sum.firstDiffering) {
    found.add(
        vesk::strf("entry sequence %llu differs between the exports; %llu common entries differ",
                   static_cast<unsigned long long>(*sum.firstDiffering),
                   static_cast<unsigned long long>(sum.differing)));
  }
  if (lr.LastSequence < er.LastSequence) {
    found.add(vesk::strf("truncated: the later export ends at sequence %llu, the earlier at %llu",
                         static_cast<unsigned long long>(lr.LastSequence),
                         static_cast<unsigned long long>(er.LastSequence)));
  }
  for (const std::string& b : sum.backdated) found.add(b);
  for (const auto& [from, to] : sum.inserted) {
    found.add(vesk::strf("inserted into history: sequences %llu..%llu",
                         static_cast<unsigned long long>(from),
                         static_cast<unsigned long long>(to)));
  }
}

// Why exports, not both of which verified, were not compared: one that was read and does not
// verify is evidence and comes first, then one that could not be read; the earlier before the
// later.
NotCompared whyUnjudged(const Side& earlier, const Side& later) {
  if (!earlier.result.OK && !earlier.refused) return NotCompared::EarlierFails;
  if (!later.result.OK && !later.refused) return NotCompared::LaterFails;
  return earlier.refused ? NotCompared::EarlierUnreadable : NotCompared::LaterUnreadable;
}

// One line for each export that could not be read or does not verify, all before the errors of
// either, so that the cap cannot hide that the later export failed too; then each export's own
// errors.
void reportUnverified(const Side& earlier, const Side& later, FindingList& found) {
  const std::pair<const Side*, std::string_view> sides[] = {{&earlier, "earlier"},
                                                            {&later, "later"}};
  for (const auto& [side, which] : sides) {
    if (side->result.OK) continue;
    found.add(vesk::strf(
        side->refused ? "%s export could not be read" : "%s export does not verify", which));
  }
  for (const auto& [side, which] : sides) {
    for (const auto& err : side->result.Errors) found.add(vesk::strf("%s: %s", which, err));
  }
}

ContinuityResult judge(Side earlier, Side later, const TrustInputs& trust) {
  ContinuityResult out;
  out.EarlierKind = earlier.kind;
  out.KeySource = trust.PublicKey.empty() ? KeySource::EarlierExport : KeySource::Supplied;
  out.EarlierRefused = earlier.refused;
  out.LaterRefused = later.refused;
  FindingList found(out.Errors);
  if (earlier.result.OK && later.result.OK) {
    compare(earlier, later, out, found);
  } else {
    out.WhyNotCompared = whyUnjudged(earlier, later);
    reportUnverified(earlier, later, found);
  }
  for (const auto& w : earlier.result.Warnings) out.Warnings.push_back("earlier: " + w);
  for (const auto& w : later.result.Warnings) out.Warnings.push_back("later: " + w);
  out.Continuous = out.Errors.empty() && earlier.result.OK && later.result.OK;
  out.Earlier = std::move(earlier.result);
  out.Later = std::move(later.result);
  return out;
}

// One side's object; the earlier side's names its kind.
void writeSide(vesk::json::Writer& w, const ExportResult& r,
               std::optional<veskverify::EarlierKind> kind = std::nullopt) {
  w.beginObject();
  w.key("exported_at").time(vesk::fromPublic(r.ExportedAt));
  w.key("first_sequence").unsignedInteger(r.FirstSequence);
  w.key("head_root").string(r.HeadRoot);
  w.key("head_signed_at").time(vesk::fromPublic(r.HeadSignedAt));
  w.key("head_tree_size").unsignedInteger(r.HeadTreeSize);
  if (kind) w.key("kind").string(EarlierKindText(*kind));
  w.key("last_sequence").unsignedInteger(r.LastSequence);
  w.key("path").string(r.Path);
  w.key("public_key_hex").string(r.PublicKeyHex);
  w.key("tenant_id").string(r.TenantID);
  w.key("verdict").string(VerdictText(r.Verdict));
  w.endObject();
}

void writeTexts(vesk::json::Writer& w, const std::vector<std::string>& texts) {
  w.beginArray();
  for (const auto& t : texts) w.string(t);
  w.endArray();
}

// The earlier side from the file at path, open as `file`: its checkpoint when its first bytes
// say it is one (an error when it cannot be read or is refused), else its export, streamed.
Expected<Side> earlierSide(const OpenedFile& file, const std::string& path,
                           const TrustInputs& trust) {
  if (file.fd < 0) {
    return streamEarlier([&](const vesk::EntryObserver& observe, Side& side) {
      streamFile(file, path, trust, observe, side);
    });
  }
  struct stat st {};
  const bool regular = ::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode);
  const std::string first = firstBytes(file.fd, regular);
  vesk::FdSource fd(file.fd, path);
  PrefixedSource replayed(regular ? std::string() : first, fd);
  vesk::ByteSource& src = regular ? static_cast<vesk::ByteSource&>(fd) : replayed;
  Expected<Side> out = Side{};
  if (first == vesk::checkpoint::kSchemaFamily) {
    auto read = vesk::checkpoint::read(src, path);
    out = read ? Expected<Side>(checkpointSide(std::move(*read), path, trust))
               : Expected<Side>(vesk::api::checkpointReadError(read.error()));
  } else {
    out = streamEarlier([&](const vesk::EntryObserver& observe, Side& side) {
      verifySide(src, path, trust, observe, side);
    });
  }
  ::close(file.fd);
  return out;
}

Expected<ContinuityAdvance> compareFiles(const std::string& earlierPath,
                                         const std::string& laterPath, const TrustInputs& trust,
                                         bool makeLater) {
  const OpenedFile first = openExport(earlierPath);
  if (first.fd >= 0 && sameStream(first.fd, laterPath)) {
    ::close(first.fd);
    return Error{ErrorKind::Usage, "the earlier and the later export name the same pipe"};
  }
  auto earlier = earlierSide(first, earlierPath, trust);
  if (!earlier) return earlier.error();
  std::optional<Checkpoint> made;
  Side later = streamLater(*earlier, [&](const vesk::EntryObserver& observe, Side& side) {
    streamFile(openExport(laterPath), laterPath, trust, observe, side, makeLater ? &made : nullptr);
  });
  ContinuityAdvance out;
  out.Result = judge(std::move(*earlier), std::move(later), trust);
  if (out.Result.Continuous) out.Later = std::move(made);
  return out;
}

}  // namespace

Expected<ContinuityResult> VerifyContinuityFiles(const std::string& earlierPath,
                                                 const std::string& laterPath,
                                                 const TrustInputs& trust) {
  auto compared = compareFiles(earlierPath, laterPath, trust, false);
  if (!compared) return compared.error();
  return std::move(compared->Result);
}

Expected<ContinuityAdvance> AdvanceContinuityFiles(const std::string& earlierPath,
                                                   const std::string& laterPath,
                                                   const TrustInputs& trust) {
  return compareFiles(earlierPath, laterPath, trust, true);
}

ContinuityResult VerifyContinuityBytes(std::string_view earlierData, std::string_view laterData,
                                       const TrustInputs& trust) {
  auto fromMemory = [&](std::string_view data) {
    return [&trust, data](const vesk::EntryObserver& observe, Side& side) {
      vesk::MemorySource src(data);
      verifySide(src, "", trust, observe, side);
    };
  };
  Side earlier = streamEarlier(fromMemory(earlierData));
  Side later = streamLater(earlier, fromMemory(laterData));
  return judge(std::move(earlier), std::move(later), trust);
}

ContinuityResult VerifyContinuityFromCheckpoint(Checkpoint earlier, std::string_view laterData,
                                                const TrustInputs& trust) {
  Side e = checkpointSide(std::move(earlier), "", trust);
  Side l = streamLater(e, [&](const vesk::EntryObserver& observe, Side& side) {
    vesk::MemorySource src(laterData);
    verifySide(src, "", trust, observe, side);
  });
  return judge(std::move(e), std::move(l), trust);
}

std::string ContinuityJSON(const ContinuityResult& result) {
  vesk::json::Writer w(0);
  vesk::api::writeContinuity(w, result);
  return w.take() + "\n";
}

}  // namespace veskverify

namespace vesk::api {

void writeContinuity(json::Writer& w, const veskverify::ContinuityResult& result) {
  using veskverify::writeSide;
  using veskverify::writeTexts;
  w.beginObject();
  w.key("appended_entries").unsignedInteger(result.AppendedEntries);
  w.key("common_entries").unsignedInteger(result.CommonEntries);
  w.key("compared").boolean(result.Compared);
  w.key("continuous").boolean(result.Continuous);
  w.key("earlier");
  writeSide(w, result.Earlier, result.EarlierKind);
  w.key("errors");
  writeTexts(w, result.Errors);
  w.key("key_source").string(KeySourceText(result.KeySource));
  w.key("later");
  writeSide(w, result.Later);
  w.key("removed_entries").unsignedInteger(result.RemovedEntries);
  w.key("schema").string(veskverify::kContinuitySchema);
  w.key("warnings");
  writeTexts(w, result.Warnings);
  w.endObject();
}

veskverify::ContinuityAdvance advanceFromCheckpoint(
    veskverify::Checkpoint earlier, const std::string& earlierName, CheckpointMaker& later,
    const std::string& laterPath, const veskverify::TrustInputs& trust, BreakPoints* points) {
  std::vector<std::pair<veskverify::Checkpoint, std::string>> one;
  one.emplace_back(std::move(earlier), earlierName);
  CheckpointsAdvance both = advanceFromCheckpoints(std::move(one), later, laterPath, trust, points);
  veskverify::ContinuityAdvance out;
  out.Result = std::move(both.Results.front());
  if (out.Result.Continuous) out.Later = std::move(both.Later);
  return out;
}

CheckpointsAdvance advanceFromCheckpoints(
    std::vector<std::pair<veskverify::Checkpoint, std::string>> earlier, CheckpointMaker& later,
    const std::string& laterPath, const veskverify::TrustInputs& trust, BreakPoints* points) {
  using veskverify::Side;
  std::vector<Side> sides;
  for (auto& [c, name] : earlier) {
    sides.push_back(veskverify::checkpointSide(std::move(c), name, trust));
  }
  std::vector<veskverify::LaterSummary> seen(sides.size());
  CheckpointsAdvance out;
  Side l;
  veskverify::verifyThrough(
      later.source(), &later, laterPath, trust,
      [&](const EntryRef& x, std::string_view leaf) {
        for (size_t k = 0; k < sides.size(); ++k) veskverify::summarize(sides[k], x, leaf, seen[k]);
      },
      l, &out.Later);
  if (points && !seen.empty()) {
    const veskverify::LaterSummary& sum = seen.front();
    points->rewritten = sum.firstDiffering;
    points->backdated = sum.firstBackdated;
    if (!sum.inserted.empty()) points->inserted = sum.inserted.front().first;
  }
  for (size_t k = 0; k < sides.size(); ++k) {
    // Each comparison takes the later export's result whole; the last takes it without a copy.
    Side laterSide;
    if (k + 1 == sides.size()) {
      laterSide = std::move(l);
    } else {
      laterSide.result = l.result;
      laterSide.refused = l.refused;
    }
    laterSide.later = std::move(seen[k]);
    out.Results.push_back(veskverify::judge(std::move(sides[k]), std::move(laterSide), trust));
  }
  return out;
}

}  // namespace vesk::api
