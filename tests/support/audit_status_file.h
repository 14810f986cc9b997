#pragma once
// A tenant's audit status file read the way a test reads it: its three lines taken apart by hand,
// its digest checked with OpenSSL's own SHA-256, its members looked up in the parsed JSON line.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "json/value.h"
#include "support/digest_reference.h"
#include "support/process.h"

namespace vesk::testing {

struct TenantStatusFile {
  json::Value body;
  // A member's text: a string's text, a number's digits, or "null".
  std::string member(std::string_view name) const {
    const json::Value* v = body.find(name);
    if (!v) return "(missing)";
    return v->isNull() ? "null" : v->text;
  }
};

// The status file in the tenant folder; a test failure when it is not one the audit wrote.
inline TenantStatusFile readTenantStatus(const std::filesystem::path& tenantFolder) {
  const std::string text = readFile(tenantFolder / "status");
  TenantStatusFile out;
  const size_t first = text.find('\n');
  const size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  EXPECT_NE(second, std::string::npos) << text;
  if (second == std::string::npos) return out;
  EXPECT_EQ(text.substr(0, first), "vesk.audit-status/1");
  EXPECT_EQ(text.substr(second + 1), "sha256 " + sha256Hex(text.substr(0, second + 1)) + "\n");
  auto parsed = json::parse(text.substr(first + 1, second - first - 1));
  EXPECT_TRUE(parsed) << text;
  if (parsed) out.body = std::move(*parsed);
  return out;
}

}  // namespace vesk::testing
