#pragma once
// The veskaudit command: checks across exports of one log, over the library's public interface.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/streams.h"
#include "veskverify/audit.h"
#include "veskverify/veskverify.h"

namespace vesk {

// Runs veskaudit with the arguments that follow the program name and returns its exit status:
// 0 every judgement holds (or help and version); 1 evidence against the log (a finding, or an
// export that was read and does not verify) or output that could not be written; 2 usage or
// trust input error; 3 an export could not be opened, read or admitted and nothing else was
// found.
int runAudit(const std::vector<std::string>& args, const Streams& io);

// The same on the process's standard output and standard error.
int runAudit(const std::vector<std::string>& args);

// The text report of a comparison: each export's facts, the key and where it came from, the
// counts (or why the exports were not compared), each finding and then each warning on its own
// line, and the last line "continuity: HOLDS", "continuity: BROKEN" or "continuity: NOT JUDGED",
// with a final newline. Values are escaped so that none can start a line of its own.
std::string continuityReport(const veskverify::ContinuityResult& result);

// The checkpoint command: verifies an export and writes its checkpoint; 0 written, 1 the export
// does not verify or the file could not be written, 2 usage, trust input or a file already there,
// 3 the export could not be opened, read or admitted.
int runCheckpoint(const std::vector<std::string>& args, const Streams& io);

// The audit command: each export judged against the state folder; 0 every export first or holds,
// 1 one broken or failed (or the output could not be written), else 2 one state_refused (or a
// usage error, a trust input, list or state folder that cannot be used), else 3 one not_judged.
int runAuditRun(const std::vector<std::string>& args, const Streams& io);

// The witness-trust command: prints the witness trust file that counts the witness whose key and
// id it is given; 0 printed, 1 the output could not be written, 2 usage or the key refused.
int runWitnessTrust(const std::vector<std::string>& args, const Streams& io);

// The show command: a checkpoint's metadata and counts; 0 shown, 2 usage or the checkpoint
// refused, 3 it could not be opened or read.
int runShow(const std::vector<std::string>& args, const Streams& io);

// The witness the audit command acts as: none without --witness-key and --witness-id; an error
// (kUsage) when only one of them, or --key-holder without them, is given, when the id is refused,
// or the key cannot be read or is refused (LoadAuditWitness).
veskverify::Expected<std::optional<veskverify::AuditWitness>> auditWitness(
    const std::string& keyPath, const std::string& id, const std::string& keyHolder);

// The line an audit's text output gives the witness's part of a record, with a final newline:
// "countersigned: " or "not countersigned (OUTCOME): ", the tenant and path, and the anchor
// file or the reason; empty for a record without a witness.
std::string witnessLine(const veskverify::AuditRecord& record);

// The text of show: one "label: value" line per fact of the checkpoint read from path, values
// escaped so that none can start a line of its own, with a final newline.
std::string checkpointReport(const veskverify::Checkpoint& checkpoint, std::string_view path);

}  // namespace vesk
