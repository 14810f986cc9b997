// The whole export verification over any bytes: no crash, and a result that keeps its own rules
// and encodes to JSON that reads back.
#include <cstdint>
#include <string_view>

#include "result_check.h"
#include "verifier/verify.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result res = VerifyExportReaderResult(text, Bytes{}, fuzz::fuzzOptions());
  fuzz::checkResult(res);
  return 0;
}
