// Built by CTest with -Werror: dropping a result must not compile. With -DKEEP_RESULTS the same
// calls keep their results, and the program compiles cleanly.
#include <veskverify/audit.h>
#include <veskverify/veskverify.h>

int main() {
  veskverify::TrustInputs trust;
#ifdef KEEP_RESULTS
  auto a = veskverify::VerifyExportFile("export.jsonl", trust);
  auto b = veskverify::LoadTrustInputs({});
  auto c = veskverify::VerifyContinuityFiles("a.jsonl", "b.jsonl", trust);
  auto d = veskverify::AuditExportFile("state", "a.jsonl", {});
  return a.ok() && b.ok() && c.ok() && d.OK() ? 0 : 1;
#else
  veskverify::VerifyExportFile("export.jsonl", trust);
  veskverify::LoadTrustInputs({});
  veskverify::VerifyContinuityFiles("a.jsonl", "b.jsonl", trust);
  veskverify::AuditExportFile("state", "a.jsonl", {});
  return 0;
#endif
}
