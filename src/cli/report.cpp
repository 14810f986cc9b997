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
  std::string text;
  if (!jsonOnly) {
    text += veskverify::ExportReport(res);
    text += '\n';
    text += "--- json ---\n";
  }
  Status encodeErr;
  if (!encode) {
    text += veskverify::ExportResultJSON(res);
  } else if (auto json = encode(res)) {
    text += *json;
  } else {
    text += kFallbackJSON;
    encodeErr = json.error().withContext("verifier: result encoding failed");
  }
  text += '\n';
  Status writeErr = out(text);
  if (encodeErr) return encodeErr;
  return writeErr;
}

}  // namespace vesk
