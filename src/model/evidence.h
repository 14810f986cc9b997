#pragma once
// The evidence records of one verification: created empty by the driver, filled by the anchor
// checks, read by the closing warnings.

#include <cstdint>
#include <set>
#include <string>

namespace vesk {

// What the anchor checks saw that the closing warnings speak about.
struct verifyEvidence {
  bool sawNonNoopTimestamp = false;
  int64_t earlierPrefixWitnesses = 0;
};

// Witness keys and identifiers already counted as independent in this verification.
struct witnessIdentities {
  std::set<std::string> keys;  // lower-case hexadecimal key texts
  std::set<std::string> ids;
};

}  // namespace vesk
