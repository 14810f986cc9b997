#pragma once
// Between the library's public records and the verifier's own: results both ways (a round trip
// keeps every field), and trust inputs to the options of a check.

#include "evaluation/disclosure.h"
#include "model/options.h"
#include "verifier/result.h"
#include "veskverify/veskverify.h"

namespace veskverify::detail {

// The TSA roots a TrustInputs shares; the pool is never changed once loaded.
struct TSARoots {
  vesk::CertPool pool;
};

}  // namespace veskverify::detail

namespace vesk::api {

veskverify::ExportResult toPublic(const Result& r);
Result toInternal(const veskverify::ExportResult& r);

veskverify::EvaluationResult toPublic(const evaluation::EvaluationResult& r);
evaluation::EvaluationResult toInternal(const veskverify::EvaluationResult& r);

veskverify::Error toPublic(const Error& e);

// The options of one check: the trust inputs' roots, witness keys and the two booleans.
VerifyOptions verifyOptions(const veskverify::TrustInputs& trust);

}  // namespace vesk::api
