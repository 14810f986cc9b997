// Verifies one export from another program, with the same trust inputs as the command line:
//   embed_example EXPORT [PUBKEY [WITNESS_TRUST]]
// Prints one line with the verdict and the evidence counted, and exits 0 when the export
// verified, 1 when it did not, 2 when a trust input could not be read or the export was refused.
#include <veskverify/veskverify.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::cerr << "usage: embed_example EXPORT [PUBKEY [WITNESS_TRUST]]\n";
    return 2;
  }
  veskverify::TrustFiles files;
  files.PublicKey = argc > 2 ? argv[2] : "";
  files.WitnessTrust = argc > 3 ? argv[3] : "";
  veskverify::Expected<veskverify::TrustInputs> trust = veskverify::LoadTrustInputs(files);
  if (!trust) {
    std::cerr << "embed_example: " << trust.error().Message << "\n";
    return 2;
  }
  trust->RequireIndependent = true;  // a self-signed export is not enough here

  veskverify::Expected<veskverify::ExportResult> res =
      veskverify::VerifyExportFile(argv[1], *trust);
  if (!res) {
    // Kind tells a refused export (ExportUnreadable) from the other failures.
    std::cerr << "embed_example: " << res.error().Message << "\n";
    return 2;
  }
  std::cout << res->Path << ": " << veskverify::VerdictText(res->Verdict) << " (" << res->EntryCount
            << " entries, key " << veskverify::KeySourceText(res->KeySource) << ", "
            << res->IndependentWitnesses << " independent witness(es), "
            << res->TimestampsIndependent << " independent timestamp(s))\n";
  for (const std::string& e : res->Errors) std::cout << "  error: " << e << "\n";
  return res->Verdict == veskverify::Verdict::Fail ? 1 : 0;
}
