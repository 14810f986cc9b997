#pragma once
// What the user vouches for, and the evidence records of one verification.

#include <openssl/x509_vfy.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "util/text.h"

namespace vesk {

struct X509StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
// A certificate pool holding only the roots the user supplied.
using CertPool = std::shared_ptr<X509_STORE>;

struct VerifyOptions {
  // Witness identifier to 32-byte key, from the witness trust file; absent when none was given.
  std::optional<std::map<std::string, Bytes>> TrustedWitnessKeys;
  // The TSA trust roots; null when none were given.
  CertPool TSARoots;
  bool RequireIndependent = false;
  bool AllowPreAnchor = false;
};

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
