#pragma once
// The shared end-to-end cases, which lie beside the project (../shared/conformance/cases).

#include <gtest/gtest.h>

#include <filesystem>

namespace vesk::testing {

// The folder of the shared cases. When it is missing the calling test fails, unless the build
// was configured with VESK_SHARED_CASES_OPTIONAL; either way the result is then empty and the
// test should return (or skip, with GTEST_SKIP, when it is empty).
inline std::filesystem::path sharedCases() {
  const auto root =
      std::filesystem::path(VESK_SOURCE_DIR) / ".." / "shared" / "conformance" / "cases";
  if (std::filesystem::exists(root)) return root;
  if (!VESK_SHARED_CASES_OPTIONAL) {
    ADD_FAILURE() << "the shared cases are not beside the project: " << root
                  << " (configure with -DVESK_SHARED_CASES_OPTIONAL=ON to skip these tests)";
  }
  return {};
}

}  // namespace vesk::testing
