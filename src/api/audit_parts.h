#pragma once
// What a run of many audits takes from the audit of one export: the judgement against a state
// folder opened once for the whole run, with a say on each tenant once its id is read.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/folder.h"
#include "veskverify/audit.h"

namespace vesk::api {

// The order a run judges its exports in, as PlanAudit gives it, and the tenant of each export
// whose header was read for it (nullopt for the others).
struct ExportPlan {
  std::vector<std::vector<size_t>> Groups;
  std::vector<std::optional<std::string>> Tenants;
};
ExportPlan planExports(const std::vector<std::string>& paths);

// Whether a run judges the exports of a tenant: nullopt when it does, else why not.
using TenantAdmission = std::function<std::optional<std::string>(const std::string& tenantID)>;

// AuditExportFile against the state folder open as `state`; an export whose tenant `admit`
// turns away is NotJudged for the reason it gives, before anything of the tenant is touched.
veskverify::AuditRecord auditExportIn(const state::Folder& state, const std::string& exportPath,
                                      const veskverify::AuditTrust& trust,
                                      const veskverify::AuditSettings& settings,
                                      const TenantAdmission& admit = {});

}  // namespace vesk::api
