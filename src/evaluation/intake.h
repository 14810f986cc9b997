#pragma once
// Defensive reading of files that come from the party whose claims are checked: disclosed
// evaluation artifacts and record sidecars. Names are checked before use, links and special files
// are refused, sizes are bounded, and JSON is decoded strictly.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vesk::evaluation {

// The largest file readRegular returns: 16 MiB.
inline constexpr size_t maxFileBytes = 16 * 1024 * 1024;
// The deepest nesting the strict reader accepts; the top-level value is at depth 1.
inline constexpr int maxDisclosureDepth = 128;
// The deepest directory exactInventory enters; the root is at depth 0. Empty directories are
// covered by no signature, so without a bound anyone could nest them without end.
inline constexpr size_t maxDisclosureTreeDepth = 256;

// The end-of-input error of the strict decoder, met on empty or blank text.
inline const Sentinel ErrEOF{"EOF"};

// True when value is exactly 64 lower-case hexadecimal digits.
bool validHash(std::string_view value);

// True when name is a harmless relative artifact name: valid UTF-8, elements separated by single
// "/", no empty, "." or ".." element, no leading or trailing "/", and none of backslash, NUL, CR,
// LF, TAB or colon.
bool safePath(std::string_view name);

// Reads root/name, refusing an unsafe name, a root that is not a real directory, any symbolic
// link or non-directory on the way, a last element that is not a regular file, and more than
// maxFileBytes. Every element is opened relative to the directory already opened and without
// following links, so a link swapped in after inspection is refused rather than followed.
Expected<std::string> readRegular(std::string_view root, std::string_view name);

// Checks that the tree below root holds exactly the regular files named in expected (relative
// names with "/" between elements), refusing symbolic links anywhere. Directories are neither
// expected nor refused, but the walk refuses to enter one deeper than maxDisclosureTreeDepth.
// Entries are visited in byte order of their names, so the first fault in that order is the one
// reported.
Status exactInventory(std::string_view root, const std::set<std::string>& expected);

// A JSON object decoded member by member into each member's raw JSON text (a view of the text it
// was read from), names decoded.
using RawMap = std::map<std::string, std::string_view, std::less<>>;

// Strictly checks raw as one JSON value (no repeated name within an object, compared after
// unescaping; no nesting beyond maxDisclosureDepth; no stray closing delimiter; nothing but white
// space after the value) and gives the members of an object; a JSON null leaves out empty, any
// other non-object is refused. The first fault in document order is the one reported.
Status decodeUnique(std::string_view raw, RawMap& out);

// "lstat <path>: <reason>"-style text of an operating-system error number.
Error osError(std::string_view op, std::string_view path, int err);

}  // namespace vesk::evaluation
