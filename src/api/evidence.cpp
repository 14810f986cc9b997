/*
 * Rereads the later export, places the entries named by the break points in both trees, and writes
 * the conflicts with their proofs as one JSON text. evidenceJSON drives it: readLater gathers the
 * head, the leaf digests and the wanted lines, EarlierPlaces turns sequences into leaf positions,
 * and pathsTo computes proofs and compares their roots with the heads. Nothing is written until
 * these steps have succeeded. The export may have changed since it was judged, so a mismatch in
 * the second reading ends in the error from changedWhileAudited.
 */
#include "api/evidence.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "checkpoint/format.h"
#include "hash/merkle.h"
#include "json/writer.h"
#include "model/head.h"
#include "util/text.h"
#include "verifier/chain.h"
#include "verifier/reread.h"

namespace vesk::api {

namespace {

// A leaf of a tree, where it stands in it, and the path that puts it under the tree's root.
struct PlacedLeaf {
  uint64_t sequence = 0;
  std::string leaf;  // its digest text
  // Zero-based index among the tree's leaves; it differs from sequence wherever sequences skip
  // numbers or do not start at 0.
  size_t position = 0;
  // Empty until evidenceJSON copies it from the result of pathsTo, which needs the whole list of
  // leaves.
  std::vector<hash::Digest> path;
};

// An entry of the later export as its line states it, placed in the later tree.
struct PlacedLine {
  PlacedLeaf placed;
  std::string line;      // the line as the export states it, without surrounding white space
  std::string preimage;  // the canonical bytes its leaf digests
};

// The later export read again: its published head, each entry's leaf digest for the tree, and
// the entries asked for by sequence.
struct LaterTree {
  std::optional<TreeHead> head;
  // One digest per entry in export order, so an index here is a leaf position.
  std::vector<hash::Digest> leaves;
  std::map<uint64_t, PlacedLine> wanted;
};

Error changedWhileAudited() {
  return Error("the export changed while it was audited");
}

// Streams the export once, keeping a digest for each entry but the line and preimage only of the
// requested sequences. The callback can return only a bool, so its own errors leave through
// failed, which is looked at after the reader's error. A requested sequence that never appears is
// no error here; evidenceJSON checks for it.
Expected<LaterTree> readLater(ByteSource& src, const std::set<uint64_t>& sequences) {
  LaterTree out;
  entryPrep p;
  Status failed;
  auto err = forEachExportLine(src, 0, [&](decodedLine& d) {
    if (d.line.Type == "header") {
      if (d.line.Head) out.head = *d.line.Head;
      return true;
    }
    if (d.line.Type != "entry") return true;
    const EntryRef& e = d.line.Entry;
    prepareEntry(e, p, std::nullopt, true, d.found.times);
    if (!p.built) {
      failed = changedWhileAudited();
      return false;
    }
    // The first entry with a wanted sequence is kept; a later duplicate still adds its leaf below
    // but does not replace the record.
    if (sequences.count(e.Sequence) && !out.wanted.count(e.Sequence)) {
      PlacedLine& w = out.wanted[e.Sequence];
      w.placed.sequence = e.Sequence;
      w.placed.leaf.assign(p.leaf, sizeof p.leaf);
      // Taken before this entry's own digest is pushed, so the size equals the index it is about
      // to get.
      w.placed.position = out.leaves.size();
      w.line = std::string(d.text);
      if (auto bad = preimage(e, w.preimage)) {
        failed = *bad;
        return false;
      }
    }
    out.leaves.push_back(p.node);
    return true;
  });
  if (err) return err->withContext("read the export again");
  if (failed) return *failed;
  return out;
}

// Where each sequence of the checkpoint stands among its leaves, in order.
class EarlierPlaces {
 public:
  explicit EarlierPlaces(const veskverify::Checkpoint& c) : c_(c) {}

  // The place of sequence s, when the checkpoint holds it.
  std::optional<size_t> of(uint64_t s) const {
    size_t before = 0;
    for (const auto& run : c_.Sequences) {
      // Comparing the offset s - run.First with Count avoids computing First + Count, which could
      // overflow. With runs {First 1, Count 3} and {First 7, Count 2}, sequence 8 has offset 1
      // after 3 earlier leaves, so its place is 4.
      if (s >= run.First && s - run.First < run.Count) return before + (s - run.First);
      before += run.Count;
    }
    return std::nullopt;
  }
  // The last sequence held below s and the first held above it, each with its place.
  std::pair<std::optional<std::pair<uint64_t, size_t>>, std::optional<std::pair<uint64_t, size_t>>>
  around(uint64_t s) const {
    // Needs runs in ascending order, each with Count of at least 1. For runs {1, 3} and {7, 2} and
    // s = 5, the first run ends at 3, giving below = (3, place 2), and the second starts past s,
    // giving above = (7, place 3). Below is empty when s precedes the first run, above when s
    // follows the last.
    std::optional<std::pair<uint64_t, size_t>> below, above;
    size_t before = 0;
    for (const auto& run : c_.Sequences) {
      if (run.First > s) {
        above.emplace(run.First, before);
        break;
      }
      const uint64_t last = run.First + (run.Count - 1);
      if (last < s) {
        below.emplace(last, before + run.Count - 1);
      } else {  // the run holds s: not an insertion after all
        // Both neighbours come back empty, so evidenceJSON writes no insertion for s.
        return {};
      }
      before += run.Count;
    }
    return {below, above};
  }

 private:
  const veskverify::Checkpoint& c_;
};

// The paths of the leaves at the places asked for, checked to lead to root.
Expected<std::map<size_t, std::vector<hash::Digest>>> pathsTo(
    const std::vector<hash::Digest>& leaves, const std::set<size_t>& places,
    const std::string& root) {
  std::map<size_t, std::vector<hash::Digest>> out;
  for (size_t at : places) {
    // The places and the leaves can come from separate data, so the index is tested before a proof
    // is built from it.
    if (at >= leaves.size()) return changedWhileAudited();
    hash::InclusionProof proof = hash::inclusionProof(leaves, at);
    // The proof carries the root computed from these leaves; comparing it ties the path to the
    // published head. With no places asked for, no root is compared here.
    if (hash::hexDigest(proof.root) != root) return changedWhileAudited();
    out[at] = std::move(proof.path);
  }
  return out;
}

void writeHead(json::Writer& w, const TreeHead& h, std::string_view source) {
  w.beginObject();
  w.key("payload").string(HeadPayload(h));
  w.key("signature").string(hexEncode(h.Signature));
  w.key("source").string(source);
  w.endObject();
}

// A placed leaf's members, keys in ascending order; an entry's line and preimage among them.
void writePlaced(json::Writer& w, const PlacedLeaf& l, const PlacedLine* entry = nullptr) {
  w.beginObject();
  w.key("leaf").string(l.leaf);
  if (entry) w.key("line").string(entry->line);
  w.key("position").unsignedInteger(l.position);
  if (entry) w.key("preimage").string(entry->preimage);
  w.key("proof").beginArray();
  for (const auto& node : l.path) w.string(hash::hexDigest(node));
  w.endArray();
  w.key("sequence").unsignedInteger(l.sequence);
  w.endObject();
}

void writeLeaf(json::Writer& w, const PlacedLeaf& l) {
  writePlaced(w, l);
}

void writeLine(json::Writer& w, const PlacedLine& l) {
  writePlaced(w, l.placed, &l);
}

}  // namespace

// Each conflict needs its entries on both sides: a break point whose sequence the checkpoint
// cannot place yields no conflict object, while one absent from the later export fails the whole
// call.
Expected<std::string> evidenceJSON(const veskverify::Checkpoint& earlier, ByteSource& later,
                                   const BreakPoints& points, const EvidenceFacts& facts) {
  std::set<uint64_t> laterWanted;
  if (points.rewritten) laterWanted.insert(*points.rewritten);
  if (points.backdated) laterWanted.insert(points.backdated->first);
  if (points.inserted) laterWanted.insert(*points.inserted);
  auto read = readLater(later, laterWanted);
  if (!read) return read.error();
  LaterTree& lt = *read;
  // The head must count exactly the entries just read and carry the root that was judged, or the
  // evidence would describe another export than the findings do.
  if (!lt.head || lt.head->TreeSize != lt.leaves.size() || lt.head->RootHash != facts.laterRoot) {
    return changedWhileAudited();
  }
  for (uint64_t s : laterWanted) {
    if (!lt.wanted.count(s)) return changedWhileAudited();
  }

  // The earlier leaves the conflicts name.
  const EarlierPlaces places(earlier);
  std::map<uint64_t, PlacedLeaf> earlierWanted;
  // Keyed by sequence, so a leaf named by two conflicts is stored once and gets one path.
  auto wantEarlier = [&](uint64_t s, size_t at) {
    PlacedLeaf& l = earlierWanted[s];
    l.sequence = s;
    l.position = at;
    l.leaf = hexEncode(earlier.Leaves.at(at).data(), earlier.Leaves.at(at).size());
  };
  std::optional<uint64_t> rewrittenBefore;
  if (points.rewritten) {
    if (auto at = places.of(*points.rewritten)) {
      wantEarlier(*points.rewritten, *at);
      rewrittenBefore = *points.rewritten;
    }
  }
  std::optional<uint64_t> heldBefore;
  if (points.backdated) {
    if (auto at = places.of(points.backdated->second)) {
      wantEarlier(points.backdated->second, *at);
      heldBefore = points.backdated->second;
    }
  }
  std::optional<uint64_t> below, above;
  if (points.inserted) {
    auto [b, a] = places.around(*points.inserted);
    // The comma keeps both actions under the if: below and above are set only when their leaf has
    // been recorded.
    if (b) wantEarlier(b->first, b->second), below = b->first;
    if (a) wantEarlier(a->first, a->second), above = a->first;
  }

  // Each leaf's path, checked against its head's root.
  std::vector<hash::Digest> earlierLeaves;
  earlierLeaves.reserve(earlier.Leaves.size());
  for (const auto& leaf : earlier.Leaves) {
    // The tree digests the hex text of a leaf, not its raw bytes, and it is the same text that
    // wantEarlier puts in the evidence.
    earlierLeaves.push_back(hash::leafDigest(hexEncode(leaf.data(), leaf.size())));
  }
  std::set<size_t> earlierAt, laterAt;
  for (const auto& [s, l] : earlierWanted) earlierAt.insert(l.position);
  for (const auto& [s, l] : lt.wanted) laterAt.insert(l.placed.position);
  auto earlierPaths = pathsTo(earlierLeaves, earlierAt, earlier.Head.RootHash);
  // Replaces the error from pathsTo, which speaks of the export, since here the mismatch lies
  // within the checkpoint.
  if (!earlierPaths) return Error("the checkpoint's leaves do not lead to its root");
  auto laterPaths = pathsTo(lt.leaves, laterAt, lt.head->RootHash);
  if (!laterPaths) return laterPaths.error();
  // Both lookups find an entry, because the position sets were filled from these same two maps.
  for (auto& [s, l] : earlierWanted) l.path = (*earlierPaths)[l.position];
  for (auto& [s, l] : lt.wanted) l.placed.path = (*laterPaths)[l.placed.position];

  const TreeHead earlierHead = checkpoint::treeHead(earlier.Head);
  json::Writer w(2);
  w.beginObject();
  // Keys in this and the nested objects are written in ascending order by the sequence of calls; a
  // new key has to go in its sorted place.
  w.key("conflicts").beginArray();
  if (rewrittenBefore) {
    w.beginObject();
    w.key("earlier");
    writeLeaf(w, earlierWanted[*rewrittenBefore]);
    w.key("kind").string("rewritten");
    w.key("later");
    writeLine(w, lt.wanted[*rewrittenBefore]);
    w.key("sequence").unsignedInteger(*rewrittenBefore);
    w.endObject();
  }
  // Depends on the two head indexes alone, not on points, so it can be the only conflict in the
  // file.
  if (lt.head->Index < earlierHead.Index) {
    w.beginObject().key("kind").string("truncated").endObject();
  }
  if (heldBefore) {
    w.beginObject();
    w.key("earlier");
    writeLeaf(w, earlierWanted[*heldBefore]);
    w.key("kind").string("backdated_removal");
    w.key("tombstone");
    writeLine(w, lt.wanted[points.backdated->first]);
    w.endObject();
  }
  // An insertion needs a held sequence after it; past the last one, an entry is an ordinary
  // append. Before the first one there is no lower neighbour, and previous is null.
  if (above) {
    w.beginObject();
    w.key("earlier").beginObject();
    w.key("next");
    writeLeaf(w, earlierWanted[*above]);
    w.key("previous");
    if (below) {
      writeLeaf(w, earlierWanted[*below]);
    } else {
      w.null();
    }
    w.endObject();
    w.key("kind").string("inserted");
    w.key("later");
    writeLine(w, lt.wanted[*points.inserted]);
    w.endObject();
  }
  w.endArray();
  w.key("earlier_head");
  writeHead(w, earlierHead, "checkpoint");
  w.key("export").beginObject();
  w.key("path").string(facts.exportPath);
  w.key("sha256").string(facts.exportSHA256);
  w.key("size").unsignedInteger(facts.exportSize);
  w.endObject();
  w.key("findings").beginArray();
  for (const auto& f : facts.findings) w.string(f);
  w.endArray();
  w.key("later_head");
  writeHead(w, *lt.head, "export");
  w.key("public_key").string(earlier.PublicKeyHex);
  w.key("schema").string(kEvidenceSchema);
  w.key("tenant_id").string(earlier.TenantID);
  w.key("tool").string(facts.tool);
  w.key("written_at").time(facts.writtenAt);
  w.endObject();
  return w.take() + "\n";
}

std::string evidenceName(const Time& at, uint64_t earlierSize, uint64_t laterSize) {
  std::string when;
  // Dropping the separators turns a time such as 12:34:56 into 123456, and leaves no colon, which
  // Windows does not allow in file names.
  for (char c : formatRFC3339UTC(at, false)) {
    if (c != '-' && c != ':') when.push_back(c);
  }
  return strf("%s-%llu-%llu.json", when, static_cast<unsigned long long>(earlierSize),
              static_cast<unsigned long long>(laterSize));
}

}  // namespace vesk::api
