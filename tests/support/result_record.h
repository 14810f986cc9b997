#pragma once
// Helpers for tests of the export result record.

#include "util/timepoint.h"
#include "veskverify/results.h"

namespace vesk::testing {

// The instant an RFC 3339 text names, in the result record's form (the unset time for a text
// that does not read).
inline veskverify::Time publicAt(const char* text) {
  auto t = parseRFC3339(text);
  return t ? publicTime(*t) : veskverify::Time{};
}

// The JSON members of an export result that holds nothing but its defaults, as the result record
// writes them at two blanks of indentation: from "ok" to "tombstones_checked", one per line, the
// last without a comma. Written out by hand from the record's member table.
inline constexpr const char* kDefaultResultMembers =
    "  \"ok\": false,\n"
    "  \"schema\": \"\",\n"
    "  \"log_id\": \"\",\n"
    "  \"tenant_id\": \"\",\n"
    "  \"exported_at\": \"0001-01-01T00:00:00Z\",\n"
    "  \"entry_count\": 0,\n"
    "  \"declared_entry_count\": 0,\n"
    "  \"first_sequence\": 0,\n"
    "  \"last_sequence\": 0,\n"
    "  \"head_index\": 0,\n"
    "  \"head_tree_size\": 0,\n"
    "  \"head_root\": \"\",\n"
    "  \"head_signed_at\": \"0001-01-01T00:00:00Z\",\n"
    "  \"recomputed_root\": \"\",\n"
    "  \"chain_ok\": false,\n"
    "  \"root_ok\": false,\n"
    "  \"signature_ok\": false,\n"
    "  \"key_source\": \"\",\n"
    "  \"public_key_hex\": \"\",\n"
    "  \"anchor_count\": 0,\n"
    "  \"anchors_ok\": false,\n"
    "  \"anchors_verified\": 0,\n"
    "  \"timestamps_checked\": 0,\n"
    "  \"timestamps_independent\": 0,\n"
    "  \"witnesses_verified\": 0,\n"
    "  \"independent_witnesses\": 0,\n"
    "  \"gapped\": false,\n"
    "  \"tombstones_checked\": 0";

}  // namespace vesk::testing
