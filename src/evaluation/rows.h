#pragma once
// Reading a sidecar's record and receipt lines (every line after the header) into rows.
//
// Two readers give the same rows; both read JSON through the strict reader (evaluation/strict.h)
// into the same typed values, and check and re-seal a record with the same checkSealed. They
// differ only in how values are read. The thorough one decodes the line strictly into its
// members, reads its type, then the typed line, record, intent, decision or receipt objects in
// table order; it stops at the first fault with its message. The one-pass reader reads each
// typed value where it stands, without maps or copies of plain strings, and only ever accepts:
// it declines, without a message, every line the thorough reader must decide on.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "evaluation/facts.h"
#include "evaluation/intake.h"
#include "util/error.h"

namespace vesk::evaluation {

// The typed values of one line's objects, as scanRow reads them.
struct rowValues;

// Storage that scanRow reuses from one line to the next.
struct rowScratch {
  rowScratch();
  ~rowScratch();
  rowScratch(const rowScratch&) = delete;
  rowScratch& operator=(const rowScratch&) = delete;

  std::unique_ptr<rowValues> values;
  std::deque<std::string> texts;  // decoded strings of the current line
  size_t used = 0;
  std::string canonical;  // the array being sealed
};

// Reads a line after the header as a record or receipt line; for a record line, re-seals the
// record and checks its profile, identity and commitments. True with the row when the line is
// accepted; false when it is not, or not plainly so. The row's texts point into line or into
// scratch (until the next call).
bool scanRow(std::string_view line, rowScratch& scratch, sidecarRow& out);

// The thorough reader: the line of number lineNo as a record or receipt line, its record
// re-sealed, or its first fault: "sidecar line %d: %w" for a line that is not strict JSON or a
// record that does not re-seal, "sidecar line type: %w", "unexpected sidecar line type %q",
// typedObject's messages, "invalid sidecar record hash", "invalid receipt object". The row's
// texts are kept in the arena.
Expected<sidecarRow> readRowStrictly(size_t lineNo, std::string_view line, textArena& arena);

// The one-pass reader, and the thorough one for a line it declines. The row's texts are kept in
// the arena.
Expected<sidecarRow> readRow(size_t lineNo, std::string_view line, rowScratch& scratch,
                             textArena& arena);

// "sidecar line %d: %w".
Error lineError(size_t lineNo, const Error& err);

// The value under "type" of a strictly decoded line, as a JSON string: "" for null; an absent key
// decodes as empty input. Fails with "sidecar line type: %w".
Expected<std::string> lineType(const RawMap& members);

}  // namespace vesk::evaluation
