// The metrics file of a run over a state folder, in the Prometheus text exposition format, for a
// node exporter's text-file collector: every tenant of the state folder from its audit status,
// and the run's counts and duration.
#include <sys/stat.h>

#include "api/bridge.h"
#include "state/status.h"
#include "util/atomic_file.h"
#include "util/text.h"
#include "util/timepoint.h"
#include "veskverify/audit_run.h"

namespace veskverify {

namespace {

// A label value as the exposition format wants it: backslash, double quote and line feed
// escaped.
std::string labelValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    // One pass over the input and nothing written is read again, so a backslash put in front of a
    // quote is not itself doubled: the three characters a"b become a\"b.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Seconds since the epoch, to the millisecond.
std::string epochSeconds(const vesk::Time& t) {
  // Integer division drops what is below a millisecond, and the three-digit padding keeps the
  // fraction's place value: 7 seconds and 5,000,000 nanoseconds give 7.005, where an unpadded 5
  // would read as half a second.
  const int64_t ms = static_cast<int64_t>(t.nanos) / 1000000;
  return vesk::strf("%lld.%03lld", static_cast<long long>(t.seconds), static_cast<long long>(ms));
}

// The samples of one metric family, written after its HELP and TYPE lines.
class Family {
 public:
  // The help text goes into its HELP line unescaped, so it must hold no line feed or backslash.
  Family(std::string name, std::string help) : name_(std::move(name)), help_(std::move(help)) {}

  // Labels arrive as finished name="value" pairs joined by commas, their values already escaped by
  // the caller. Empty labels leave out the braces, so an unlabelled sample is just the name, a
  // space and the value.
  void add(const std::string& labels, const std::string& value) {
    samples_ += name_;
    if (!labels.empty()) samples_ += "{" + labels + "}";
    samples_ += " " + value + "\n";
  }

  void writeTo(std::string& out) const {
    // A family without samples leaves no trace, not even its HELP and TYPE lines.
    if (samples_.empty()) return;
    out += "# HELP " + name_ + " " + help_ + "\n";
    out += "# TYPE " + name_ + " gauge\n";
    out += samples_;
  }

 private:
  std::string name_;
  std::string help_;
  std::string samples_;
};

// The tenants' families, filled from the statuses of the state folder.
struct TenantFamilies {
  Family lastSuccess{"veskaudit_tenant_last_success_timestamp_seconds",
                     "When the tenant's last audit that held or was first ended, in seconds "
                     "since the epoch."};
  Family lastAudit{"veskaudit_tenant_last_audit_timestamp_seconds",
                   "When the tenant's last audit ended, whatever its outcome, in seconds since "
                   "the epoch."};
  Family treeSize{"veskaudit_tenant_tree_size", "Entries of the tenant's checkpoint."};
  Family headSigned{"veskaudit_tenant_head_signed_timestamp_seconds",
                    "When the head of the tenant's checkpoint was signed, in seconds since the "
                    "epoch."};
  Family lastOutcome{"veskaudit_tenant_last_outcome",
                     "The outcome of the tenant's last audit (first, holds, broken, failed, "
                     "not_judged or state_refused), as the label of a sample of value 1."};
  Family unlisted{"veskaudit_state_tenants_unlisted",
                  "Tenant folders of the state folder whose audit status is missing or refused, "
                  "hence not listed."};

  // A value the status lacks gives no sample instead of a 0, which would read as a time in 1970 or
  // an empty tree.
  void add(const vesk::state::TenantStatus& s) {
    const std::string tenant = "tenant=\"" + labelValue(s.TenantID) + "\"";
    if (s.LastHeldAt) lastSuccess.add(tenant, epochSeconds(*s.LastHeldAt));
    lastAudit.add(tenant, epochSeconds(s.LastCheckedAt));
    if (s.TreeSize) treeSize.add(tenant, std::to_string(*s.TreeSize));
    if (s.HeadSignedAt) headSigned.add(tenant, epochSeconds(*s.HeadSignedAt));
    // The outcome is part of the labels, so a changed outcome shows up as a different series, not
    // as a new value of the same one.
    lastOutcome.add(tenant + ",outcome=\"" + labelValue(s.LastOutcome) + "\"", "1");
  }
};

// Every tenant of the state folder (of the shard, when given) into families.
vesk::Status listTenants(const vesk::state::Folder& folder, const std::optional<AuditShard>& shard,
                         TenantFamilies& families, size_t& listed) {
  auto names = folder.tenantFolderNames();
  if (!names) return names.error();
  uint64_t unlisted = 0;
  for (const std::string& name : *names) {
    auto tenant = folder.tenantNamed(name);
    std::optional<vesk::state::TenantStatus> status;
    // Three cases end up without a status: the lookup failed, it found no tenant, or the status
    // could not be read. None of them stops the listing.
    if (tenant && *tenant) {
      auto read = vesk::state::readStatus(**tenant);
      if (read) status = std::move(*read);
    }
    if (!status) {
      // Counted ahead of the shard test, which needs the tenant id out of the status; the count
      // therefore covers the whole folder, whatever the shard.
      ++unlisted;
      continue;
    }
    if (shard && TenantShard(status->TenantID, shard->Count) != shard->Index) continue;
    families.add(*status);
    ++listed;
  }
  // Added even when the count is 0, so this family is present in every file written.
  families.unlisted.add("", std::to_string(unlisted));
  return std::nullopt;
}

}  // namespace

// Tenant samples come from the statuses on disk, run samples from the run passed in. A state
// folder error returns before the metrics file is touched; on success the result is the number of
// tenants listed.
Expected<size_t> WriteAuditMetrics(const std::string& path, const std::string& stateDir,
                                   const AuditRun& run) {
  auto folder = vesk::state::Folder::open(stateDir, false);
  if (!folder) return vesk::api::publicError(ErrorKind::StateFolder, folder.error());
  TenantFamilies tenants;
  size_t listed = 0;
  if (auto err = listTenants(*folder, run.Shard, tenants, listed)) {
    return vesk::api::publicError(ErrorKind::StateFolder, *err);
  }

  const std::string shard =
      run.Shard ? "shard=\"" + labelValue(AuditShardText(*run.Shard)) + "\"" : "";
  // Adds the shard label to the run's samples only; tenant samples go without it. For shard 0/4,
  // outcome="holds" becomes outcome="holds",shard="0/4", and empty labels become the shard label
  // alone, with no stray comma.
  auto withShard = [&](const std::string& labels) {
    if (shard.empty()) return labels;
    return labels.empty() ? shard : labels + "," + shard;
  };
  Family exports("veskaudit_run_exports",
                 "Exports of the last run by outcome; other_shard: left to the other shards.");
  // Outcomes with a count of 0 get a sample too, so a series does not vanish between runs.
  for (AuditOutcome o : kAuditOutcomes) {
    exports.add(withShard("outcome=\"" + std::string(AuditOutcomeText(o)) + "\""),
                std::to_string(run.Summary.count(o)));
  }
  exports.add(withShard("outcome=\"other_shard\""), std::to_string(run.Summary.OtherShard));
  Family status("veskaudit_run_status",
                "The last run's status: 0 all held, 1 broken or failed, 2 state refused, 3 not "
                "judged.");
  status.add(withShard(""), std::to_string(run.Summary.Status()));
  Family duration("veskaudit_run_duration_seconds", "How long the last run took.");
  duration.add(withShard(""), vesk::strf("%.3f", run.Seconds));
  Family ended("veskaudit_run_end_timestamp_seconds",
               "When the last run ended, in seconds since the epoch.");
  ended.add(withShard(""), epochSeconds(vesk::fromPublic(run.EndedAt)));

  std::string text;
  // Each family is written out whole before the next, since the format wants all lines of a metric
  // in one group.
  for (const Family* f :
       {&tenants.lastSuccess, &tenants.lastAudit, &tenants.treeSize, &tenants.headSigned,
        &tenants.lastOutcome, &tenants.unlisted, &exports, &status, &duration, &ended}) {
    f->writeTo(text);
  }
  // Mode 0644 lets a collector running under another account read the file.
  vesk::Status err = vesk::writeFileAtomicallyWithMode(
      path, true, 0644, [&](const auto& write) { return write(text); });
  if (err) return vesk::api::publicError(ErrorKind::WriteFailed, *err);
  return listed;
}

}  // namespace veskverify
