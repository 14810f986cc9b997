// An application with headers of its own named like the library's internal ones (util/error.h,
// verifier/result.h), built against the installed library:
//   embed_app EXPORT PUBKEY WITNESS_TRUST
// Verifies the export from the file and from memory, and exits 0 only when both verified alike.
#include <veskverify/veskverify.h>

// The public header brings in nothing of OpenSSL.
#if defined(OPENSSL_X509_VFY_H) || defined(HEADER_X509_VFY_H) || defined(OPENSSL_VERSION_NUMBER)
#error "the public header exposes OpenSSL"
#endif

#define EMBED_APP_OWN_HEADERS
#include <fstream>
#include <iostream>
#include <sstream>

#include "util/error.h"
#include "verifier/result.h"

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_app EXPORT PUBKEY WITNESS_TRUST\n";
    return 2;
  }
  vesk::Error own;
  vesk::Result mine{app::describe(own)};

  veskverify::TrustFiles files;
  files.PublicKey = argv[2];
  files.WitnessTrust = argv[3];
  auto fromFiles = veskverify::LoadTrustInputs(files);
  veskverify::TrustData data;
  data.PublicKey = slurp(argv[2]);
  data.WitnessTrust = slurp(argv[3]);
  auto fromData = veskverify::ParseTrustInputs(data);
  if (!fromFiles || !fromData) {
    std::cerr << "embed_app: trust inputs did not load\n";
    return 2;
  }
  auto file = veskverify::VerifyExportFile(argv[1], *fromFiles);
  auto bytes = veskverify::VerifyExportBytes(slurp(argv[1]), *fromData);
  if (!file || !bytes) {
    std::cerr << "embed_app: export refused\n";
    return 2;
  }
  bytes->Path = file->Path;
  const bool same = veskverify::ExportResultJSON(*file) == veskverify::ExportResultJSON(*bytes);
  std::cout << veskverify::ExportReport(*file) << "\n"
            << "head signed at " << veskverify::FormatTime(file->HeadSignedAt) << "; "
            << (same ? "file and memory agree" : "file and memory DIFFER") << "; own header says "
            << mine.summary << "\n";
  return file->OK && file->Verdict == veskverify::Verdict::Pass && same ? 0 : 1;
}
