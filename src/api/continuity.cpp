// Continuity across exports: both exports verified as the export mode verifies them, then their
// entries compared by sequence and leaf digest.
//
// Each export streams through the verifier as export mode reads it, which shows each entry as it
// goes: of the earlier export only each entry's sequence and leaf digest are kept, of the later
// one its tombstones too. Nothing else of either export is held.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "api/convert.h"
#include "api/memory_source.h"
#include "json/writer.h"
#include "model/findings.h"
#include "util/os_error.h"
#include "util/text.h"
#include "util/timepoint.h"
#include "verifier/normalize.h"
#include "verifier/verify.h"
#include "veskverify/veskverify.h"

namespace veskverify {

namespace {

using vesk::api::toPublic;

constexpr std::string_view kContinuitySchema = "vesk.continuity/1";

// One entry as the comparison needs it: its sequence and its verified leaf digest.
struct HeldEntry {
  uint64_t sequence = 0;
  std::array<uint8_t, 32> leaf{};
};

struct HeldTombstone {
  uint64_t sequence = 0;
  uint64_t from = 0;
  uint64_t to = 0;
  vesk::Time removedAt;
};

// One export: its result and, when it verified, its entries in sequence order.
struct Side {
  ExportResult result;
  std::vector<HeldEntry> entries;
  std::vector<HeldTombstone> tombstones;
};

// The leaf of a verified entry is the lower-case hex of its 32-byte digest (the chain check
// compares it with the recomputed digest's text), so it decodes to exactly 32 bytes.
std::array<uint8_t, 32> leafDigest(std::string_view hex) {
  std::array<uint8_t, 32> out{};
  if (auto bytes = vesk::hexDecode(hex); bytes && bytes->size() == out.size()) {
    std::copy(bytes->begin(), bytes->end(), out.begin());
  }
  return out;
}

// Verifies one export as it is read and, when it verified, keeps its entries (sequence and leaf;
// of the later export also its tombstones) in sequence order.
Side verifySide(vesk::ByteSource& src, const std::string& path, const TrustInputs& trust,
                bool keepTombstones) {
  Side side;
  auto observe = [&](const vesk::EntryView& e, std::string_view leaf) {
    side.entries.push_back(HeldEntry{e.Sequence, leafDigest(leaf)});
    if (keepTombstones && e.Tombstone) {
      const auto& t = *e.Tombstone;
      side.tombstones.push_back(
          HeldTombstone{e.Sequence, t.FromSequence, t.ToSequence, t.RemovedAt});
    }
  };
  auto verified = vesk::verifyExportObserved(src, vesk::kMaxExportBytes, trust.PublicKey,
                                             vesk::api::verifyOptions(trust), observe);
  if (verified) {
    side.result = toPublic(*verified);
    side.result.Path = path;
  } else {
    side.result = RefusedExportResult(path, toPublic(verified.error()));
  }
  if (!side.result.OK) {
    side.entries = {};
    side.tombstones = {};
    return side;
  }
  std::sort(side.entries.begin(), side.entries.end(),
            [](const HeldEntry& a, const HeldEntry& b) { return a.sequence < b.sequence; });
  return side;
}

Side verifyFile(const std::string& path, const TrustInputs& trust, bool keepTombstones) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Side side;
    const vesk::Error err = vesk::Error(vesk::strf("open %s: %s", path, vesk::osErrorText(errno)))
                                .withContext("open export");
    side.result = RefusedExportResult(path, toPublic(err));
    return side;
  }
  vesk::FdSource src(fd, path);
  Side side = verifySide(src, path, trust, keepTombstones);
  ::close(fd);
  return side;
}

Side verifyBytes(std::string_view data, const TrustInputs& trust, bool keepTombstones) {
  vesk::api::MemorySource src(data);
  return verifySide(src, "", trust, keepTombstones);
}

vesk::Time internalTime(const Time& t) {
  return vesk::Time{t.UnixSeconds, t.Nanos, t.OffsetSeconds};
}

bool before(const vesk::Time& a, const vesk::Time& b) {
  return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanos < b.nanos;
}

// The capped list of findings, under the verifier's error cap.
class FindingList {
 public:
  explicit FindingList(std::vector<std::string>& out) : out_(out) {}
  void add(std::string text) { vesk::appendCappedError(out_, std::move(text)); }

 private:
  std::vector<std::string>& out_;
};

bool holds(const std::vector<HeldEntry>& entries, uint64_t from, uint64_t to) {
  auto it = std::lower_bound(entries.begin(), entries.end(), from,
                             [](const HeldEntry& e, uint64_t s) { return e.sequence < s; });
  return it != entries.end() && it->sequence <= to;
}

bool holds(const std::vector<HeldEntry>& entries, uint64_t seq) {
  return holds(entries, seq, seq);
}

// Both exports verified: the same tenant and head order, then key, history, length, removals.
void compare(const Side& e, const Side& l, ContinuityResult& out, FindingList& found) {
  const ExportResult& er = e.result;
  const ExportResult& lr = l.result;
  bool unrelated = false;
  if (er.TenantID != lr.TenantID) {
    found.add(vesk::strf("tenant differs: earlier %s, later %s", vesk::quote(er.TenantID),
                         vesk::quote(lr.TenantID)));
    unrelated = true;
  }
  if (before(internalTime(lr.HeadSignedAt), internalTime(er.HeadSignedAt))) {
    found.add(
        vesk::strf("the later export's head was signed before the earlier export's: %s before %s",
                   FormatTime(lr.HeadSignedAt), FormatTime(er.HeadSignedAt)));
    unrelated = true;
  }
  if (unrelated) return;

  if (er.PublicKeyHex != lr.PublicKeyHex) {
    found.add(
        vesk::strf("log key changed: earlier %s, later %s", er.PublicKeyHex, lr.PublicKeyHex));
  }

  // Entries held by both, in one walk over the two sorted lists.
  uint64_t common = 0, differing = 0;
  std::optional<uint64_t> firstDiffering;
  for (size_t i = 0, j = 0; i < e.entries.size() && j < l.entries.size();) {
    if (e.entries[i].sequence < l.entries[j].sequence) {
      ++i;
    } else if (l.entries[j].sequence < e.entries[i].sequence) {
      ++j;
    } else {
      ++common;
      if (e.entries[i].leaf != l.entries[j].leaf) {
        ++differing;
        if (!firstDiffering) firstDiffering = e.entries[i].sequence;
      }
      ++i;
      ++j;
    }
  }
  const uint64_t earlierLast = er.LastSequence;
  out.CommonEntries = common;
  out.RemovedEntries = e.entries.size() - common;
  out.AppendedEntries = static_cast<uint64_t>(
      std::count_if(l.entries.begin(), l.entries.end(),
                    [&](const HeldEntry& x) { return x.sequence > earlierLast; }));

  if (firstDiffering) {
    found.add(
        vesk::strf("entry sequence %llu differs between the exports; %llu common entries differ",
                   static_cast<unsigned long long>(*firstDiffering),
                   static_cast<unsigned long long>(differing)));
  }
  if (lr.LastSequence < earlierLast) {
    found.add(vesk::strf("truncated: the later export ends at sequence %llu, the earlier at %llu",
                         static_cast<unsigned long long>(lr.LastSequence),
                         static_cast<unsigned long long>(earlierLast)));
  }

  const vesk::Time earlierSigned = internalTime(er.HeadSignedAt);
  for (const HeldTombstone& t : l.tombstones) {
    if (t.sequence <= earlierLast || !before(t.removedAt, earlierSigned)) continue;
    if (!holds(e.entries, t.from, t.to)) continue;
    found.add(vesk::strf(
        "backdated removal: tombstone at sequence %llu (removed %s) names %llu..%llu, which the "
        "earlier export signed at %s still held",
        static_cast<unsigned long long>(t.sequence), vesk::formatRFC3339(t.removedAt),
        static_cast<unsigned long long>(t.from), static_cast<unsigned long long>(t.to),
        FormatTime(er.HeadSignedAt)));
  }

  // Sequences up to the earlier export's last that only the later one holds, as maximal ranges.
  std::optional<std::pair<uint64_t, uint64_t>> run;
  auto flush = [&] {
    if (run) {
      found.add(vesk::strf("inserted into history: sequences %llu..%llu",
                           static_cast<unsigned long long>(run->first),
                           static_cast<unsigned long long>(run->second)));
    }
    run.reset();
  };
  for (const HeldEntry& x : l.entries) {
    if (x.sequence > earlierLast) break;
    if (holds(e.entries, x.sequence)) {
      flush();
    } else if (run && x.sequence == run->second + 1) {
      run->second = x.sequence;
    } else {
      flush();
      run = std::make_pair(x.sequence, x.sequence);
    }
  }
  flush();
}

void reportUnverified(const ExportResult& r, std::string_view which, FindingList& found) {
  if (r.OK) return;
  found.add(vesk::strf("%s export does not verify", which));
  for (const auto& err : r.Errors) found.add(vesk::strf("%s: %s", which, err));
}

ContinuityResult judge(Side earlier, Side later, const TrustInputs& trust) {
  ContinuityResult out;
  out.KeySource = trust.PublicKey.empty() ? "earlier_export" : "supplied";
  FindingList found(out.Errors);
  if (earlier.result.OK && later.result.OK) {
    compare(earlier, later, out, found);
  } else {
    reportUnverified(earlier.result, "earlier", found);
    reportUnverified(later.result, "later", found);
  }
  for (const auto& w : earlier.result.Warnings) out.Warnings.push_back("earlier: " + w);
  for (const auto& w : later.result.Warnings) out.Warnings.push_back("later: " + w);
  out.Continuous = out.Errors.empty() && earlier.result.OK && later.result.OK;
  out.Earlier = std::move(earlier.result);
  out.Later = std::move(later.result);
  return out;
}

void writeSide(vesk::json::Writer& w, const ExportResult& r) {
  w.beginObject();
  w.key("exported_at").time(internalTime(r.ExportedAt));
  w.key("first_sequence").unsignedInteger(r.FirstSequence);
  w.key("head_root").string(r.HeadRoot);
  w.key("head_tree_size").unsignedInteger(r.HeadTreeSize);
  w.key("last_sequence").unsignedInteger(r.LastSequence);
  w.key("path").string(r.Path);
  w.key("public_key_hex").string(r.PublicKeyHex);
  w.key("verdict").string(r.Verdict);
  w.endObject();
}

void writeTexts(vesk::json::Writer& w, const std::vector<std::string>& texts) {
  w.beginArray();
  for (const auto& t : texts) w.string(t);
  w.endArray();
}

}  // namespace

ContinuityResult VerifyContinuityFiles(const std::string& earlierPath, const std::string& laterPath,
                                       const TrustInputs& trust) {
  Side earlier = verifyFile(earlierPath, trust, false);
  Side later = verifyFile(laterPath, trust, true);
  return judge(std::move(earlier), std::move(later), trust);
}

ContinuityResult VerifyContinuityBytes(std::string_view earlierData, std::string_view laterData,
                                       const TrustInputs& trust) {
  Side earlier = verifyBytes(earlierData, trust, false);
  Side later = verifyBytes(laterData, trust, true);
  return judge(std::move(earlier), std::move(later), trust);
}

std::string ContinuityJSON(const ContinuityResult& result) {
  vesk::json::Writer w(0);
  w.beginObject();
  w.key("appended_entries").unsignedInteger(result.AppendedEntries);
  w.key("common_entries").unsignedInteger(result.CommonEntries);
  w.key("continuous").boolean(result.Continuous);
  w.key("earlier");
  writeSide(w, result.Earlier);
  w.key("errors");
  writeTexts(w, result.Errors);
  w.key("key_source").string(result.KeySource);
  w.key("later");
  writeSide(w, result.Later);
  w.key("removed_entries").unsignedInteger(result.RemovedEntries);
  w.key("schema").string(kContinuitySchema);
  w.key("warnings");
  writeTexts(w, result.Warnings);
  w.endObject();
  return w.take() + "\n";
}

}  // namespace veskverify
