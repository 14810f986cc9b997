#pragma once
// What the user vouches for: the trust inputs and the choices that every verification reads.

#include <openssl/x509_vfy.h>

#include <map>
#include <memory>
#include <optional>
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

}  // namespace vesk
