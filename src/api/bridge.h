#pragma once
// What the facade hands the checks and takes back: trust inputs as the options of a check, and
// the checks' errors as the public Error with its kind.

#include "model/options.h"
#include "util/error.h"
#include "veskverify/veskverify.h"

namespace veskverify::detail {

// The TSA roots a TrustInputs shares; the pool is never changed once loaded.
struct TSARoots {
  vesk::CertPool pool;
};

}  // namespace veskverify::detail

namespace vesk::api {

// The check's error as the caller sees it: its message, and the kind of failure it reports.
inline veskverify::Error publicError(veskverify::ErrorKind kind, const Error& e) {
  return veskverify::Error{kind, e.message()};
}

// The options of one check: the trust inputs' roots, witness keys and the two booleans.
VerifyOptions verifyOptions(const veskverify::TrustInputs& trust);

}  // namespace vesk::api
