// Verifies one export from another program, with the same trust inputs as the command line:
//   embed_example EXPORT [PUBKEY [WITNESS_TRUST]]
// Prints one line with the verdict and the evidence counted, and exits 0 when the export
// verified, 1 when it did not, 2 when a trust input could not be read.
#include <veskverify/veskverify.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::cerr << "usage: embed_example EXPORT [PUBKEY [WITNESS_TRUST]]\n";
    return 2;
  }
  auto trust = vesk::LoadTrustInputs(argc > 2 ? argv[2] : "", "", argc > 3 ? argv[3] : "");
  if (!trust) {
    std::cerr << "embed_example: " << trust.error().message() << "\n";
    return 2;
  }
  trust->Options.RequireIndependent = true;  // a self-signed export is not enough here

  vesk::Result res = vesk::VerifyExportFile(argv[1], *trust);
  std::cout << res.Path << ": " << res.Verdict << " (" << res.EntryCount << " entries, key "
            << res.KeySource << ", " << res.IndependentWitnesses << " independent witness(es), "
            << res.TimestampsIndependent << " independent timestamp(s))\n";
  for (const std::string& e : res.Errors) std::cout << "  error: " << e << "\n";
  return res.OK ? 0 : 1;
}
