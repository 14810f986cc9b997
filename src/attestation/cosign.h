#pragma once
// The anchor line a witness hands out for a head it countersigned, ready to be appended to the
// export that published the head.

#include <cstddef>
#include <string>
#include <string_view>

#include "model/export.h"

namespace vesk {

// An anchor line, and where in it the witness's signed_at value stands.
struct CosignedLine {
  std::string text;  // one line of JSON, without a line end
  size_t timeAt = 0, timeEnd = 0;
};

// The anchor line of the export format: the head exactly as given (with the log's signature),
// "algorithm" "ed25519" (the signature the head carries is the log's Ed25519 signature), no
// timestamp, and the one witness object; members in the format's order, each left out where the
// format leaves it out when empty.
CosignedLine cosignedAnchorLine(const TreeHead& head, const WitnessView& witness);

// Whether text is the line and its line end but for the witness's signed_at, which may hold any
// RFC 3339 time: the same countersignature of the same head by the same witness and key (an
// Ed25519 signature depends on nothing else), made at another time.
bool sameCountersignature(std::string_view text, const CosignedLine& line);

}  // namespace vesk
