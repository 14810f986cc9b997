#pragma once
// Long export lines whose witness arrays are kept as text. Decoded whole, a witness takes about a
// hundred bytes however few its text takes ("{}," takes three), so a long line's witnesses are
// checked element by element when the line is read and decoded again, one at a time, only when
// the anchor's witnesses are checked.

#include <cstddef>
#include <memory>
#include <string_view>

#include "model/export.h"
#include "util/error.h"
#include "verifier/line_decoder.h"

namespace vesk {

// Lines at least this long are decoded by decodeLongLine.
inline constexpr size_t kLongLineBytes = 64 * 1024;

// Decodes a line like decodeExportLineText, with the same error, fields and refusals, except that
// l.Witnesses is left empty: when the line has a witnesses member, witnesses is set to the
// witnesses the line holds, kept as text, else reset.
Status decodeLongLine(std::string_view line, exportLine& l, lineDecoding& out,
                      std::shared_ptr<const WitnessText>& witnesses);

}  // namespace vesk
