#pragma once
// What every verification result must satisfy, whatever the export: OK exactly when no error was
// recorded, the verdict FAIL exactly when not OK, at most 25 errors plus the truncation line, and
// a JSON form that reads back with the same "ok" and errors.

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "check.h"
#include "json/value.h"
#include "model/findings.h"
#include "model/options.h"
#include "verifier/export_result.h"

namespace vesk::fuzz {

inline void checkResult(const veskverify::ExportResult& res) {
  check(res.OK == res.Errors.empty(), "OK does not match the absence of errors");
  check((res.Verdict == veskverify::Verdict::Fail) == !res.OK,
        "verdict FAIL does not match a failed result",
        std::string(veskverify::VerdictText(res.Verdict)));
  check(res.Errors.size() <= kMaxErrors + 1, "more errors than the cap");
  const std::string text = resultJSON(res);
  auto back = json::parse(text);
  check(back.ok(), "result JSON does not read back", text);
  const json::Value* ok = back->find("ok");
  check(ok && ok->kind == json::Kind::Bool && ok->boolean == res.OK,
        "result JSON \"ok\" differs from OK", text);
  const json::Value* errors = back->find("errors");
  size_t n = errors ? errors->items.size() : 0;
  check(n == res.Errors.size(), "result JSON lists another number of errors", text);
  for (size_t i = 0; i < n; ++i) {
    check(errors->items[i].text == toValidUTF8(res.Errors[i]), "result JSON error text differs",
          text);
  }
}

// Verification options with a witness trust file naming "witness-a" with the key of the
// 32-byte seed of 0x57 bytes (the witness of the seed exports).
inline const VerifyOptions& fuzzOptions() {
  static const VerifyOptions opts = [] {
    VerifyOptions o;
    uint8_t seed[32];
    for (auto& b : seed) b = 0x57;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed), EVP_PKEY_free);
    Bytes pub(32);
    size_t len = pub.size();
    EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len);
    o.TrustedWitnessKeys.emplace();
    (*o.TrustedWitnessKeys)["witness-a"] = pub;
    return o;
  }();
  return opts;
}

}  // namespace vesk::fuzz
