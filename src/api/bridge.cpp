#include "api/bridge.h"

namespace vesk::api {

VerifyOptions verifyOptions(const veskverify::TrustInputs& trust) {
  VerifyOptions o;
  o.TrustedWitnessKeys = trust.WitnessKeys;
  // Shared, not copied: the checks only read the pool.
  if (trust.TSARoots) o.TSARoots = trust.TSARoots->pool;
  o.RequireIndependent = trust.RequireIndependent;
  o.AllowPreAnchor = trust.AllowPreAnchor;
  return o;
}

}  // namespace vesk::api
