#pragma once
// The JSON members of an export result that holds nothing but its defaults, as the result record
// writes them at two blanks of indentation: from "ok" to "tombstones_checked", one per line, the
// last without a comma. Written out by hand from the record's member table.

namespace vesk::testing {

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
