/*
 * Range-checks a tier before naming it: 3 gives "R3", -1 gives "R?-1".
 */
#include "hash/risk.h"

#include "util/text.h"

namespace vesk {

std::string String(RiskTier t) {
  const long long v = value(t);
  if (v >= value(R0RiskTier) && v <= value(MaxRiskTier)) return strf("R%lld", v);
  return strf("R?%lld", v);
}

}  // namespace vesk
