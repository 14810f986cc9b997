#include "cli/report.h"

namespace vesk {

namespace {

// What the result reads as when it could not be encoded: an object whose "ok" is false and whose
// one error says so.
constexpr std::string_view kFallbackJSON =
    "{\n"
    "  \"ok\": false,\n"
    "  \"errors\": [\n"
    "    \"internal: result encoding failed\"\n"
    "  ]\n"
    "}";

}  // namespace

Status printVerifyResult(const veskverify::ExportResult& res, bool jsonOnly, const WriteFn& out,
                         const ResultJSONEncoder& encode) {
  // The JSON goes out in pieces as it is written: a result whose gaps repeat a long tombstone
  // text is many times larger than anything the verification held. After a failed write nothing
  // more is written.
  Status writeErr;
  auto write = [&](std::string_view piece) {
    if (!writeErr) writeErr = out(piece);
  };
  if (!jsonOnly) write(veskverify::ExportReport(res) + "\n--- json ---\n");
  Status encodeErr;
  if (!encode) {
    veskverify::WriteExportResultJSON(res, write);
  } else if (auto json = encode(res)) {
    write(*json);
  } else {
    write(kFallbackJSON);
    encodeErr = json.error().withContext("verifier: result encoding failed");
  }
  write("\n");
  if (encodeErr) return encodeErr;
  return writeErr;
}

}  // namespace vesk
