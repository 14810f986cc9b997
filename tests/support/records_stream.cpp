/*
 * Generates a sidecar of records and receipts together with an export whose entries match it.
 * Field values are derived from the record number n, with no clock or random source, so a run can
 * be repeated. writeBoundRecords adds records until the size bound is reached, writes the sidecar,
 * then lets writeBulkExport fetch the kept entries by number. bulkGrant decides the grant for both
 * the receipt line and the entry, which keeps the two in step.
 */
#include "support/records_stream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "support/export_stream.h"
#include "util/text.h"

namespace vesk::testing {
namespace {

// 2024-05-01T08:00:00Z in seconds since the epoch.
constexpr int64_t kBase = 1714550400;

// An instant written in RFC 3339 form at the given UTC offset, with the fraction text (".25" or
// empty) after the seconds.
std::string instantText(int64_t utcSeconds, const std::string& fraction, int offsetMinutes) {
  // The offset is added first and the sum formatted as if it were UTC, so the machine's time zone
  // plays no part. 08:00:00Z at offset 120 becomes 10:00:00+02:00.
  std::time_t local = static_cast<std::time_t>(utcSeconds + offsetMinutes * 60);
  std::tm tm{};
  gmtime_r(&local, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf + fraction;
  if (offsetMinutes == 0) return out + "Z";
  // The sign is taken off before dividing, so -90 gives -01:30 and the minutes are never negative.
  int m = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', m / 60, m % 60);
  return out + buf;
}

// An instant as the sidecar writes it and as it is sealed (in UTC).
TimeText timeText(int64_t utcSeconds, const std::string& fraction, int offsetMinutes) {
  TimeText t{instantText(utcSeconds, fraction, offsetMinutes), ""};
  // utc stays empty when the written text is already in UTC; bulkRecordEntry relies on this.
  if (offsetMinutes != 0) t.utc = instantText(utcSeconds, fraction, 0);
  return t;
}

// The record without its padding, padded with `pad` letters of evaluator input.
RecordSpec recordOf(uint64_t n, size_t pad) {
  const std::string s = std::to_string(n);
  // Records are three seconds apart, with the decision one second and the sealing two seconds
  // after the request. Record 1 is requested at 08:00:03Z, decided at 08:00:04Z and sealed at
  // 08:00:05.25Z, written as 10:00:05.25+02:00.
  const auto when = kBase + static_cast<int64_t>(n) * 3;
  RecordSpec r;
  // The different divisors mix the values: tier runs from -1 to 4 and task_revision from 1 to 5.
  // resource_id holds <, > and &, which some JSON encoders escape.
  r.intent = {
      {"intent_id", std::string("intent-" + s)},
      {"tenant_id", std::string("tenant-acme")},
      {"actor_id", std::string("actor-" + std::to_string(n % 9973))},
      {"kind", std::string(n % 5 ? "tool_call" : "model_call")},
      {"model_provider", std::string("provider-a")},
      {"model_family", std::string("family-x")},
      {"model", std::string("model-7b-instruct")},
      {"model_source", std::string("catalog")},
      {"task_id", std::string("task-" + std::to_string(n / 10))},
      {"task_revision", uint64_t{n % 5 + 1}},
      {"correlation_id", std::string("corr-" + s)},
      {"capability", std::string(n % 3 == 0 ? "payments.transfer" : "files.read")},
      {"action", std::string(n % 3 == 0 ? "transfer" : "read")},
      {"resource_id", std::string("files/<" + s + ">&v2")},
      {"data_class", std::string("internal")},
      {"tier", int64_t{static_cast<int64_t>(n % 6) - 1}},
      {"payload_hash", sha256Hex("payload-" + s)},
      {"requested_at", timeText(when, "", 0)},
      {"sequence", uint64_t{n}},
      {"identity_source", std::string("oidc")},
      {"capability_version", std::string("v2")},
  };
  if (n % 4 == 0) {
    // The remainder is taken unsigned and cast before the subtraction, so amounts run from -500000
    // to 499999; n = 4 gives 548 - 500000 = -499452.
    r.intent["amount_minor"] = int64_t{static_cast<int64_t>(n * 137 % 1000000) - 500000};
    r.intent["amount_currency"] = std::string(n % 8 == 0 ? "EUR" : "USD");
  }
  if (n % 5 == 0) r.intent["brokered"] = true;
  if (n % 11 == 0) {
    // The first such record is 11, so the intent named here is always an earlier one of the
    // series.
    r.intent["defers_intent_id"] = std::string("intent-" + std::to_string(n - 1));
    r.intent["deferral_expires_at"] = timeText(when + 3600, "", 60);
  }
  if (n % 13 == 0) {
    r.intent["execution_root_task_id"] = std::string("task-root-" + s);
    r.intent["execution_constraints_hash"] = sha256Hex("constraints-" + s);
  }
  if (n % 23 == 0) {
    r.intent["human_free_approval"] = true;
    r.intent["human_free_approval_sponsor"] = std::string("sponsor-1");
    r.intent["human_free_approval_at"] = timeText(when - 60, ".5", 0);
  }
  if (n % 17 == 0) r.intentExtra["external_refs"] = "[]";
  // Every seventh record is denied; its grant_ttl and reason follow from the same flag, so they
  // agree.
  const bool allowed = n % 7 != 0;
  r.decision = {
      {"allowed", allowed},
      {"decided_at", timeText(when + 1, n % 2 ? "" : ".5", 0)},
      {"grant_ttl", int64_t{allowed ? 300 : 0}},
      {"matched_rule_id", std::string("rule-" + std::to_string(n % 50))},
      {"reason", std::string(allowed ? "policy matched" : "denied: tier above grant")},
      {"requires_approval", n % 9 == 0},
      {"requires_dual_control", false},
      {"requires_step_up", n % 19 == 0},
  };
  if (n % 29 == 0) r.decision["defer"] = true;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  std::string padding(pad, 'a');
  // The alphabet starts at a different letter for neighbouring records: n = 1 with pad 3 gives
  // "bcd". Letters need no escape in JSON.
  for (size_t k = 0; k < pad; ++k) padding[k] = kLetters[(k + n) % 26];
  const std::string input = "{\"intent\":\"intent-" + s + "\",\"capability\":\"" +
                            (n % 3 == 0 ? "payments.transfer" : "files.read") +
                            "\",\"context\":\"" + padding + "\"}";
  // Records with the same n / 1000 share a bundle, so 1 to 999 all use bundle-0.
  const std::string bundle = "bundle-" + std::to_string(n / 1000);
  // input_hash covers the finished evaluator input, padding included, so the padding must be in
  // place before this.
  r.record = {
      {"policy_bundle_id", bundle},
      {"policy_bundle_hash", sha256Hex(bundle)},
      {"evaluator_input", input},
      {"input_hash", sha256Hex(input)},
      {"engine_version", std::string("engine-3.2")},
      {"sealed_at", timeText(when + 2, n % 2 ? ".25" : "", n % 2 ? 120 : 0)},
  };
  return r;
}

// Reads errno, so it must be called straight after the failing call, before anything else can
// change it.
Error ioError(const std::string& what, const std::string& path) {
  return Error(strf("%s %s: %s", what, path, std::strerror(errno)));
}

Status writeWhole(const std::string& path, const std::string& a, const std::string& b) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) return ioError("create", path);
  // fwrite may only fill the buffer, so the flush is checked as well: a full disk may show only
  // there, and the result of the closing fclose is not seen.
  if (std::fwrite(a.data(), 1, a.size(), f.get()) != a.size() ||
      std::fwrite(b.data(), 1, b.size(), f.get()) != b.size() || std::fflush(f.get()) != 0) {
    return ioError("write", path);
  }
  return std::nullopt;
}

}  // namespace

RecordSpec bulkRecord(uint64_t n, size_t recordBytes) {
  // Measures the line without padding, plus one byte for its newline. With 1500 bare bytes and
  // 2000 asked for, 500 letters are added; a record already that long stays unpadded.
  const size_t bare = recordLine(recordOf(n, 0)).size() + 1;
  return recordOf(n, recordBytes > bare ? recordBytes - bare : 0);
}

std::string bulkGrant(uint64_t n, size_t receiptEvery) {
  // Zero means no receipts and must be tested first, as n % 0 is undefined.
  if (receiptEvery == 0 || n % receiptEvery != 0) return "";
  // Grant names repeat after 101 values: record 110 gets grant-9.
  return "grant-" + std::to_string(n % 101);
}

EntryView bulkRecordEntry(const RecordSpec& r, uint64_t n, size_t receiptEvery) {
  EntrySpec e = entryFor(r);
  e.grantID = bulkGrant(n, receiptEvery);
  const TimeText& sealed = std::get<TimeText>(r.record.at("sealed_at"));
  // The entry takes the UTC form of the sealing time; when that is empty, the value set by
  // entryFor stands.
  if (!sealed.utc.empty()) e.occurredAt = sealed.utc;
  return entryView(e);
}

Expected<BulkRecordsFiles> writeBoundRecords(const std::string& exportPath,
                                             const std::string& sidecarPath,
                                             const BulkRecordsSpec& spec) {
  // Room for the header line, whose entry count is known only at the end.
  constexpr size_t kHeaderRoom = 256;
  BulkRecordsFiles files;
  std::string body;
  body.reserve(spec.sidecarBytes);
  std::vector<EntryView> entries;
  for (uint64_t n = 1;; ++n) {
    RecordSpec r = bulkRecord(n, spec.recordBytes);
    std::string lines = recordLine(r) + "\n";
    const std::string grant = bulkGrant(n, spec.receiptEvery);
    if (!grant.empty()) {
      // Receipts carry more than is compared; the extra members are ignored.
      const std::map<std::string, std::string> extra = {
          {"engine_version", "\"engine-3.2\""},
          {"input_hash", "\"" + std::get<std::string>(r.record.at("input_hash")) + "\""},
          {"issued_at", "\"" + instantText(kBase + static_cast<int64_t>(n) * 3 + 2, "", 0) + "\""},
      };
      lines += receiptLine(r, grant, extra) + "\n";
    }
    // The only way out of the loop, tested before anything is added, so a record and its receipt
    // are kept or dropped together. A bound of 10000 leaves 9744 bytes for the body.
    if (body.size() + lines.size() + kHeaderRoom > spec.sidecarBytes) break;
    body += lines;
    entries.push_back(bulkRecordEntry(r, n, spec.receiptEvery));
    files.receipts += grant.empty() ? 0 : 1;
  }
  if (entries.empty()) return Error("no record fits in the sidecar size");
  files.records = entries.size();
  const std::string header =
      sidecarHeader(logIDOf("tenant-acme"), "tenant-acme", static_cast<uint64_t>(entries.size())) +
      "\n";
  files.sidecarBytes = header.size() + body.size();
  if (auto err = writeWhole(sidecarPath, header, body)) return *err;

  BulkExportSpec es;
  es.entries = entries.size();
  // Anchors at a quarter, half and nine tenths of the entries: 250, 500 and 900 for 1000.
  es.earlierAnchors = {es.entries / 4, es.entries / 2, es.entries - es.entries / 10};
  es.witnesses = spec.witnesses;
  // Entries are numbered from 1 but stored from 0. The function holds a reference, so entries must
  // outlive the writeBulkExport call.
  es.entry = [&entries](uint64_t i) { return entries[i - 1]; };
  if (auto err = writeBulkExport(exportPath, es)) return *err;
  return files;
}

}  // namespace vesk::testing
