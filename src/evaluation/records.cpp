/*
 * Binds a record sidecar one to one to an export whose header and entries were shown to an
 * ExportFacts beforehand. That object is built on the sidecar text first, its observers then see
 * the export, and VerifyRecords compares the two last. VerifyRecords stores the rows in tables
 * keyed by seal and compares receipts and entries only once all lines are in, so a receipt may
 * stand before its record.
 */
#include "evaluation/records.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "evaluation/facts.h"
#include "evaluation/intake.h"
#include "evaluation/rows.h"
#include "evaluation/wire.h"
#include "model/export.h"
#include "util/file_hint.h"
#include "util/text.h"
#include "verifier/loader.h"

namespace vesk::evaluation {

// Works on the text alone and does not ask the file system, so a link before ".." is not resolved.
// "/a/./b/../c//" becomes "/a/c", and "a/.." becomes ".".
std::string cleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    std::string_view el = path.substr(start, i - start);
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A ".." takes back the named element before it. With none to take back, it is dropped under
      // a root ("/../a" is "/a") and kept in a relative path, where "../../a" stays as it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  if (out.empty()) out = ".";
  return out;
}

Expected<std::string> ReadRecordsFile(std::string_view path) {
  std::string abs(path);
  if (abs.empty() || abs[0] != '/') {
    std::string cwd;
    cwd.resize(4096);
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) return osError("getwd", ".", errno);
      cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    abs = cwd + "/" + abs;
  }
  abs = cleanPath(abs);
  // The path is absolute here, so a slash is found. For "/a" it is at 0 and the directory must be
  // given as "/", since the text before the slash is empty.
  size_t slash = abs.rfind('/');
  std::string dir = slash == 0 ? "/" : abs.substr(0, slash);
  std::string name = abs.substr(slash + 1);
  if (name.empty()) name = "/";  // the file-system root itself: refused as unsafe
  return readRegular(dir, name);
}

namespace {

const FieldGroup kHeaderFields[2] = {
    {WireKind::S, "type schema binds log_id tenant_id"},
    {WireKind::U, "entry_count"},
};

// The most lines the line reader can find in data.
size_t lineBound(std::string_view data) {
  // Bytes after the last newline may form a line too, hence the start at 1: "a\nb" gives 2, and
  // "a\nb\n" gives 3, one too many but still a bound.
  size_t n = 1;
  const char* p = data.data();
  const char* end = p + data.size();
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!nl) break;
    ++n;
    p = static_cast<const char*>(nl) + 1;
  }
  return n;
}

// The keys are views, so the arena that holds the rows' texts must outlive the tables. The indexes
// hold positions, not pointers, which stay right when the vectors grow and move.
struct sidecarTables {
  std::vector<recordFacts> records;
  std::unordered_map<std::string_view, uint32_t> recordIndex;
  std::vector<receiptFacts> receipts;  // in file order, the order they are checked in
  std::unordered_map<std::string_view, uint32_t> receiptIndex;
};

// Enters a row into the tables, refusing a second record or receipt for one seal and a row that
// disagrees with its own line.
Status storeRow(const sidecarRow& row, sidecarTables& t) {
  if (row.isRecord) {
    if (t.recordIndex.count(row.key)) return Error("duplicate sidecar record");
    if (row.record.recordHash != row.key || row.sequence != row.record.sequence) {
      return Error("sidecar record wrapper mismatch");
    }
    t.recordIndex.emplace(row.key, static_cast<uint32_t>(t.records.size()));
    t.records.push_back(row.record);
    return std::nullopt;
  }
  if (t.receiptIndex.count(row.key)) return Error("duplicate sidecar receipt");
  if (row.receipt.recordHash != row.key) return Error("receipt record hash mismatch");
  t.receiptIndex.emplace(row.key, static_cast<uint32_t>(t.receipts.size()));
  t.receipts.push_back(row.receipt);
  return std::nullopt;
}

// The count is compared twice, with the number the export's header states and with the number of
// entries seen, so an export header that miscounts its own entries fails here too.
Status checkHeader(std::string_view line, const ExportFacts& exp) {
  auto h = typedObject(line, kHeaderFields);
  if (!h) return h.error();
  const HeaderView& eh = exp.header();
  bool same = h->s("type") == "header" && h->s("schema") == kRecordsSchema &&
              h->s("binds") == eh.Schema && h->s("log_id") == eh.LogID &&
              h->s("tenant_id") == eh.TenantID && h->u("entry_count") == eh.EntryCount &&
              h->u("entry_count") == exp.entryCount();
  if (!same) return Error("sidecar header/export identity or count mismatch");
  return std::nullopt;
}

Status checkReceipts(const sidecarTables& t) {
  for (const receiptFacts& receipt : t.receipts) {
    auto it = t.recordIndex.find(receipt.recordHash);
    if (it == t.recordIndex.end()) return Error("orphan sidecar receipt");
    const recordFacts& rec = t.records[it->second];
    if (receipt.sequence != rec.sequence || receipt.intentID != rec.intentID ||
        receipt.tenantID != rec.tenantID) {
      return Error("receipt identity mismatch");
    }
    const std::pair<std::string_view, std::string_view> commitments[] = {
        {receipt.policyBundleHash, rec.policyBundleHash},
        {receipt.inputHash, rec.inputHash},
        {receipt.engineVersion, rec.engineVersion},
    };
    for (const auto& [given, sealed] : commitments) {
      // An empty commitment claims nothing and is passed over; a given one must equal the sealed
      // value.
      if (!given.empty() && given != sealed) return Error("receipt replay commitment mismatch");
    }
  }
  return std::nullopt;
}

// True when the fields the export carries for an entry equal its sealed
// record's own.
bool projectionMatches(const entryFacts& e, const recordFacts& rec, std::string_view grant) {
  // An entry without a receipt is compared with an empty grant, so it must name none itself. A
  // tombstone does not match, whatever its other fields.
  return e.tenantID == rec.tenantID && e.sequence == rec.sequence && e.intentID == rec.intentID &&
         e.actorID == rec.actorID && e.capability == rec.capability && e.tier == rec.tier &&
         e.allowed == rec.allowed && e.amountMinor == rec.amountMinor &&
         e.amountCurrency == rec.amountCurrency && e.occurredAt.sameInstant(rec.sealedAt) &&
         e.grantID == grant && !e.tombstone;
}

// Needs as many entries as records, which the caller has checked. Each entry must hit a record
// that no earlier entry took, so with 3 of each, three hits leave no record unbound.
Status bindEntries(const ExportFacts& exp, const sidecarTables& t) {
  std::vector<bool> matched(t.records.size());
  for (const entryFacts& e : exp.entries()) {
    auto it = t.recordIndex.find(e.recordHash);
    if (it == t.recordIndex.end() || matched[it->second]) {
      return Error("export record missing or repeated in sidecar binding");
    }
    matched[it->second] = true;
    auto receipt = t.receiptIndex.find(e.recordHash);
    std::string_view grant =
        receipt == t.receiptIndex.end() ? std::string_view() : t.receipts[receipt->second].grantID;
    if (!projectionMatches(e, t.records[it->second], grant)) {
      return Error(strf("sidecar/export projection mismatch at sequence %llu",
                        static_cast<unsigned long long>(e.sequence)));
    }
  }
  return std::nullopt;
}

}  // namespace

ExportFacts::ExportFacts(std::string_view recordsRaw)
    : arena_(recordsRaw), keepAtMost_(lineBound(recordsRaw)) {
  onHeader_ = [this](const HeaderView& h) { header_ = h; };
  onEntry_ = [this](const EntryRef& e, std::string_view) {
    // The count rises for every entry, while facts are kept only up to the bound: with a bound of
    // 3 and 5 entries, 3 are kept and 5 counted.
    if (entryCount_++ < keepAtMost_) entries_.push_back(factsOf(e, arena_));
  };
}

Expected<uint64_t> VerifyRecords(const ExportFacts& exp, std::string_view recordsRaw) {
  if (recordsRaw.size() > maxFileBytes) return Error("sidecar exceeds size limit");
  // Declared ahead of the tables, so it is destroyed after them.
  textArena arena(recordsRaw);
  if (exp.header().Schema != kSchemaV3) return Error("sidecar profile requires v3 export");

  sidecarTables tables;
  rowScratch scratch;
  LineReader lines(recordsRaw);
  std::string_view line;
  size_t lineNo = 0;
  NextLine next;
  while ((next = lines.next(line)) == NextLine::Line) {
    ++lineNo;
    if (lineNo == 1) {
      RawMap members;
      if (auto err = decodeUnique(line, members)) {
        return lineError(lineNo, *err).withSuffix(firstLineHint(recordsRaw, true));
      }
      // A type that is absent or no string fails here; null and other names get as far as
      // checkHeader, which wants "header".
      auto type = lineType(members);
      if (!type) return type.error();
      VESK_RETURN_IF_ERROR(checkHeader(line, exp));
      continue;
    }
    auto row = readRow(lineNo, line, scratch, arena);
    if (!row) return row.error();
    VESK_RETURN_IF_ERROR(storeRow(*row, tables));
  }
  if (next == NextLine::TooLong) {
    const Error overflow{std::string(kLineTooLong)};
    return lineNo == 0 ? overflow.withSuffix(firstLineHint(recordsRaw, true)) : overflow;
  }
  if (lineNo == 0) return Error("unexpected EOF");
  // Every entry is kept when there are no more entries than the sidecar has lines, which holds
  // whenever the counts agree.
  if (tables.records.size() != exp.entryCount() || exp.entries().size() != exp.entryCount()) {
    return Error("sidecar/export record count mismatch");
  }
  // Receipts come first, so a grant that bindEntries takes from one belongs to a receipt already
  // matched to its record.
  VESK_RETURN_IF_ERROR(checkReceipts(tables));
  VESK_RETURN_IF_ERROR(bindEntries(exp, tables));
  return static_cast<uint64_t>(tables.records.size());
}

}  // namespace vesk::evaluation
