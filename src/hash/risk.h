#pragma once
// Risk tiers: the tier under which an action was judged. Any 64-bit value is carried and hashed
// as it is; only 0 to 4 have names in the text form.

#include <cstdint>
#include <string>

namespace vesk {

enum class RiskTier : int64_t {
  RiskTierUnspecified = -1,
  R0RiskTier = 0,
  R1RiskTier = 1,
  R2RiskTier = 2,
  R3RiskTier = 3,
  R4RiskTier = 4,
  MaxRiskTier = 4,
};

inline constexpr RiskTier RiskTierUnspecified = RiskTier::RiskTierUnspecified;
inline constexpr RiskTier R0RiskTier = RiskTier::R0RiskTier;
inline constexpr RiskTier R1RiskTier = RiskTier::R1RiskTier;
inline constexpr RiskTier R2RiskTier = RiskTier::R2RiskTier;
inline constexpr RiskTier R3RiskTier = RiskTier::R3RiskTier;
inline constexpr RiskTier R4RiskTier = RiskTier::R4RiskTier;
inline constexpr RiskTier MaxRiskTier = RiskTier::MaxRiskTier;

// The JSON form: the plain integer.
constexpr int64_t value(RiskTier t) {
  return static_cast<int64_t>(t);
}

// The text form: "R0" to "R4" for the named tiers 0 to 4, "R?<n>" for any other value.
std::string String(RiskTier t);

}  // namespace vesk
