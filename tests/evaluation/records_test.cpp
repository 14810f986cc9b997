/*
 * Tests, in process, how a sidecar of records and receipts is bound to the entries of an export,
 * and how the sidecar file itself is read. Most binding tests start from a bundle whose records,
 * entries and lines agree, change one part of it, and then compare the result with an exact error
 * message. The text of both files is generated from the bundle at the moment of the call, so
 * changes have to be made before verify(). The messages also pin the order of the checks, since a
 * broken input could often fail more than one. The last tests cover path cleaning and the rules
 * for opening a sidecar.
 */
#include "evaluation/records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "support/file_tree.h"
#include "support/records_writer.h"

namespace vesk::evaluation {
namespace {

using namespace vesk::testing;

// Also spelled out as a literal in two of the hand-written headers below, which must change along
// with it.
const std::string kTenant = "tenant-acme";

// A log of n records, its export entries and the sidecar lines that bind them.
struct bundle {
  // Editing a record after construction changes neither its entry nor its line; a test that wants
  // the sidecar to follow must call recordLine again.
  std::vector<RecordSpec> records;
  std::vector<EntrySpec> entries;
  std::vector<std::string> lines;  // header first, then one record line per record

  // Record k gets sequence k and lands at lines[k], which is file line k + 1, while its entry is
  // entries[k - 1]. With n = 2 the sidecar has three lines.
  explicit bundle(int n) {
    for (int k = 1; k <= n; ++k) {
      records.push_back(defaultRecord(static_cast<uint64_t>(k)));
      entries.push_back(entryFor(records.back()));
    }
    lines.push_back(sidecarHeader(logIDOf(kTenant), kTenant, static_cast<uint64_t>(n)));
    for (const RecordSpec& r : records) lines.push_back(recordLine(r));
  }
  std::string exportText() const { return unsignedExport(kTenant, entries); }
  std::string sidecar() const { return joinLines(lines); }
  // On success the value is the number of records bound. Both texts are built anew here, so one
  // bundle can be changed and verified several times.
  Expected<uint64_t> verify() const { return bindToExportText(exportText(), sidecar()); }
};

// A failed ASSERT returns from this helper only, so the calling test carries on with its next
// check.
void expectFailure(const Expected<uint64_t>& got, const std::string& message) {
  ASSERT_FALSE(got) << "expected: " << message;
  EXPECT_EQ(got.error().message(), message);
}

TEST(VerifyRecords, BindsEveryRecordToItsEntry) {
  bundle b(3);
  auto got = b.verify();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, 3u);
}

TEST(VerifyRecords, LineEndings) {
  bundle b(2);
  std::string crlf;
  // The carriage return must be dropped together with the newline for these lines to parse.
  for (const std::string& l : b.lines) crlf += l + "\r\n";
  EXPECT_TRUE(bindToExportText(b.exportText(), crlf));
  std::string noFinalLF = b.sidecar();
  noFinalLF.pop_back();
  EXPECT_TRUE(bindToExportText(b.exportText(), noFinalLF));

  // The sidecar already ends in a newline, so one more creates an empty fourth line. A final
  // newline ends a line, but a blank line counts as one and is an error.
  expectFailure(bindToExportText(b.exportText(), b.sidecar() + "\n"), "sidecar line 4: EOF");
  b.lines.insert(b.lines.begin() + 2, "");
  expectFailure(b.verify(), "sidecar line 3: EOF");
  // With no bytes at all there is no header to read, and the message has no line number.
  expectFailure(bindToExportText(b.exportText(), ""), "unexpected EOF");
}

TEST(VerifyRecords, SizeAndLineLimits) {
  bundle b(1);
  // An oversized sidecar is refused before any of its lines is read.
  expectFailure(bindToExportText(b.exportText(), std::string(16 * 1024 * 1024 + 1, '{')),
                "sidecar exceeds size limit");

  std::string line = b.lines[1];
  // Spaces go in just before the closing brace, where JSON allows whitespace, so the line stays
  // valid and only its length changes. Padding by 4194303 minus the current size gives exactly
  // 4194303 bytes, one below 4 MiB and the longest line accepted.
  line.insert(line.size() - 1, std::string(4194303 - line.size(), ' '));
  ASSERT_EQ(line.size(), 4194303u);
  b.lines[1] = line;
  auto got = b.verify();
  EXPECT_TRUE(got) << got.error().message();

  // One more space makes 4194304 bytes, which is already too long.
  b.lines[1].insert(b.lines[1].size() - 1, " ");
  got = b.verify();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "line too long");
}

TEST(VerifyRecords, ExportMustLoadAndBeV3) {
  bundle b(1);
  // An export that does not load is reported with the loader's own message, ahead of anything
  // about the sidecar.
  auto got = bindToExportText("", b.sidecar());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "verifier: malformed export: no header line");
  // The sidecar still says it binds v3, so the refusal comes from the schema of the export itself.
  expectFailure(bindToExportText(unsignedExport(kTenant, b.entries, std::nullopt, "vesk.export/v2"),
                                 b.sidecar()),
                "sidecar profile requires v3 export");
}

TEST(VerifyRecords, HeaderMustNameTheExport) {
  // Every header disagreement below gives this one message, so the row name is there to tell the
  // cases apart when reading them.
  const std::string mismatch = "sidecar header/export identity or count mismatch";
  struct row {
    std::string name;
    std::string header;
  };
  const std::string logID = logIDOf(kTenant);
  for (const row& r : {
           row{"binds v2", sidecarHeader(logID, kTenant, 2, "vesk.export/v2")},
           row{"other log", sidecarHeader(logIDOf("other"), kTenant, 2)},
           row{"other tenant", sidecarHeader(logID, "other", 2)},
           row{"count", sidecarHeader(logID, kTenant, 3)},
           row{"schema", R"({"type":"header","schema":"vesk.records/v2","binds":"vesk.export/v3",)"
                         R"("log_id":")" +
                             logID + R"(","tenant_id":"tenant-acme","entry_count":2})"},
           row{"type", R"({"type":"heading","schema":"vesk.records/v1","binds":"vesk.export/v3",)"
                       R"("log_id":")" +
                           logID + R"(","tenant_id":"tenant-acme","entry_count":2})"},
       }) {
    // A fresh bundle of two per row, so that the replaced header is the only difference.
    bundle b(2);
    b.lines[0] = r.header;
    expectFailure(b.verify(), mismatch);
  }

  // A header that declares more entries than the export holds.
  bundle b(2);
  // Here the two headers agree on 3, but the export holds two entries. Comparing the declared
  // counts with each other is therefore not enough; the entries actually present have to be
  // counted too.
  b.lines[0] = sidecarHeader(logID, kTenant, 3);
  expectFailure(bindToExportText(unsignedExport(kTenant, b.entries, 3), b.sidecar()), mismatch);
}

TEST(VerifyRecords, LineShapes) {
  {
    bundle b(2);
    // The first record line is now read as the header, and its keys that a header does not have
    // are listed in sorted order. "type" is missing from the list because both kinds of line have
    // it.
    b.lines.erase(b.lines.begin());
    expectFailure(b.verify(), "unsupported wire fields: [record record_hash sequence]");
  }
  {
    bundle b(2);
    b.lines.push_back(b.lines[0]);
    expectFailure(b.verify(), "unexpected sidecar line type \"header\"");
  }
  {
    bundle b(2);
    // The JSON escape decodes to a real newline, which the message must escape again so that it
    // stays on one line.
    b.lines.push_back(R"({"type":"note\n"})");
    expectFailure(b.verify(), "unexpected sidecar line type \"note\\n\"");
  }
  {
    bundle b(2);
    // A type that is not a string and a type that is absent are both errors under the same prefix.
    // The rest of the text is left open.
    b.lines.push_back(R"({"type":3})");
    auto got = b.verify();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message().rfind("sidecar line type: ", 0), 0u);
    b.lines.back() = R"({"kind":"record"})";
    got = b.verify();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message().rfind("sidecar line type: ", 0), 0u);
  }
  {
    bundle b(2);
    b.lines[2] += " x";
    expectFailure(b.verify(), "sidecar line 3: trailing JSON data");
  }
  {
    bundle b(2);
    std::string& l = b.lines[1];
    // Inserted before the closing brace, so the line is valid JSON and fails for the unknown key
    // alone.
    l.insert(l.size() - 1, R"(,"extra":1)");
    expectFailure(b.verify(), "unsupported wire fields: [extra]");
  }
  {
    bundle b(2);
    std::string& l = b.lines[1];
    // The searched text, from the quote before record_hash to the quote that opens the value, is
    // 15 characters long, so at points to the first of the 64 hex digits. Uppercase digits name
    // the same bytes but are refused, as hashes are compared in their lowercase form.
    size_t at = l.find("\"record_hash\":\"") + 15;
    for (size_t k = at; k < at + 64; ++k) l[k] = static_cast<char>(std::toupper(l[k]));
    expectFailure(b.verify(), "invalid sidecar record hash");
  }
  {
    bundle b(2);
    // The hash and the sequence are right, but the record object they describe is absent.
    b.lines[1] = R"({"type":"record","record_hash":")" + storedRecordHash(b.records[0]) +
                 R"(","sequence":1})";
    expectFailure(b.verify(), "sidecar line 2: missing/null wire object");
  }
}

TEST(VerifyRecords, RecordLines) {
  {
    bundle b(2);
    // The line is built again from the altered record, while the entry made earlier keeps its
    // values. Re-sealing fails before the line is compared with the entry.
    b.records[1].intentHash = sha256Hex("legacy");
    b.lines[2] = recordLine(b.records[1]);
    expectFailure(
        b.verify(),
        "sidecar line 3: record/2 re-sealing mismatch (legacy encodings are unsupported)");
  }
  {
    bundle b(2);
    // An exact copy is still refused, and as a duplicate, not as a count mismatch.
    b.lines.push_back(b.lines[1]);
    expectFailure(b.verify(), "duplicate sidecar record");
  }
  {
    // The line names another (well-formed) seal than the record it carries.
    bundle b(2);
    std::string& l = b.lines[1];
    size_t at = l.find(storedRecordHash(b.records[0]));
    l.replace(at, 64, sha256Hex("elsewhere"));
    expectFailure(b.verify(), "sidecar record wrapper mismatch");
  }
  {
    bundle b(2);
    std::string& l = b.lines[1];
    // The replaced text is 13 characters long including the comma, and its substitute has the same
    // length. The sequence on the wrapper then says 7 while the record inside still says 1.
    l.replace(l.find("\"sequence\":1,"), 13, "\"sequence\":7,");
    expectFailure(b.verify(), "sidecar record wrapper mismatch");
  }
  {
    bundle b(3);
    // The export and the header both say 3, but two record lines are left.
    b.lines.pop_back();
    b.lines[0] = sidecarHeader(logIDOf(kTenant), kTenant, 3);
    expectFailure(b.verify(), "sidecar/export record count mismatch");
  }
  {
    // Far more entries than the sidecar has lines, with or without a final LF.
    bundle b(6);
    // Keeps the header, which still declares 6, and the first record.
    b.lines.resize(2);
    std::string sidecar = b.sidecar();
    expectFailure(bindToExportText(b.exportText(), sidecar),
                  "sidecar/export record count mismatch");
    sidecar.pop_back();
    expectFailure(bindToExportText(b.exportText(), sidecar),
                  "sidecar/export record count mismatch");
  }
}

TEST(VerifyRecords, Receipts) {
  // Sequence 9 lies outside the two-record bundles used below, so a receipt for it has no record
  // to belong to.
  const RecordSpec stranger = defaultRecord(9);
  struct row {
    std::string name;
    // Edits the consistent bundle in place before it is verified.
    std::function<void(bundle&)> change;
    std::string message;  // empty: binds
  };
  const row rows[] = {
      {"receipt before its record",
       [](bundle& b) {
         // A receipt may come before its record, so pairing cannot rely on line order. The entry
         // needs the same grant, or the projection check would fail.
         b.lines.insert(b.lines.begin() + 1, receiptLine(b.records[0], "grant-1"));
         b.entries[0].grantID = "grant-1";
       },
       ""},
      {"receipt with extra keys",
       [](bundle& b) {
         // Unknown keys inside the receipt object are accepted, unlike unknown keys on the sidecar
         // line around it.
         b.lines.push_back(receiptLine(b.records[1], "",
                                       {{"signature", "\"c2ln\""}, {"timestamp", "{\"t\":1}"}}));
       },
       ""},
      {"empty bundle hash is not compared",
       [](bundle& b) {
         // An empty commitment counts as not given, while a different non-empty one is a mismatch,
         // as "other bundle hash" shows.
         b.lines.push_back(receiptLine(b.records[1], "", {{"policy_bundle_hash", "\"\""}}));
       },
       ""},
      {"equal replay commitments",
       [](bundle& b) {
         // Taken from the record itself so that the two sides are equal by construction. std::get
         // throws if the field holds something other than a string.
         std::string input = std::get<std::string>(b.records[1].record["input_hash"]);
         b.lines.push_back(receiptLine(
             b.records[1], "",
             {{"input_hash", "\"" + input + "\""}, {"engine_version", "\"engine-3.2\""}}));
       },
       ""},
      {"other bundle hash",
       [](bundle& b) {
         b.lines.push_back(receiptLine(b.records[1], "",
                                       {{"policy_bundle_hash", "\"" + sha256Hex("b2") + "\""}}));
       },
       "receipt replay commitment mismatch"},
      {"other engine",
       [](bundle& b) {
         b.lines.push_back(receiptLine(b.records[1], "", {{"engine_version", "\"e9\""}}));
       },
       "receipt replay commitment mismatch"},
      {"other intent",
       [](bundle& b) {
         b.lines.push_back(receiptLine(b.records[1], "", {{"intent_id", "\"intent-x\""}}));
       },
       "receipt identity mismatch"},
      {"receipt line with another sequence",
       [](bundle& b) {
         std::string l = receiptLine(b.records[1]);
         // Changes the first sequence in the line from 2 to 5, leaving its length as it was, so
         // the receipt no longer matches the record that its hash names.
         l.replace(l.find("\"sequence\":2,"), 13, "\"sequence\":5,");
         b.lines.push_back(l);
       },
       "receipt identity mismatch"},
      {"empty receipt object",
       [](bundle& b) {
         // An empty object passes as an object and fails later, on the hash it lacks. Null, an
         // absent key and an array, in the next three rows, stop earlier as invalid objects.
         b.lines.push_back(R"({"type":"receipt","record_hash":")" + storedRecordHash(b.records[0]) +
                           R"(","sequence":1,"receipt":{}})");
       },
       "receipt record hash mismatch"},
      {"null receipt",
       [](bundle& b) {
         b.lines.push_back(R"({"type":"receipt","record_hash":")" + storedRecordHash(b.records[0]) +
                           R"(","sequence":1,"receipt":null})");
       },
       "invalid receipt object"},
      {"absent receipt",
       [](bundle& b) {
         b.lines.push_back(R"({"type":"receipt","record_hash":")" + storedRecordHash(b.records[0]) +
                           R"(","sequence":1})");
       },
       "invalid receipt object"},
      {"receipt that is an array",
       [](bundle& b) {
         b.lines.push_back(R"({"type":"receipt","record_hash":")" + storedRecordHash(b.records[0]) +
                           R"(","sequence":1,"receipt":[]})");
       },
       "invalid receipt object"},
      {"receipt key holding null",
       [](bundle& b) {
         // A known key holding null is an error, which differs from leaving the key out.
         b.lines.push_back(receiptLine(b.records[0], "", {{"intent_id", "null"}}));
       },
       "null field intent_id"},
      {"receipt with a record key",
       [](bundle& b) {
         std::string l = receiptLine(b.records[0]);
         // The record key belongs on record lines; on a receipt line it is an unknown field.
         l.insert(l.size() - 1, R"(,"record":{})");
         b.lines.push_back(l);
       },
       "unsupported wire fields: [record]"},
      {"duplicate receipt",
       [](bundle& b) {
         b.lines.push_back(receiptLine(b.records[0]));
         b.lines.push_back(receiptLine(b.records[0]));
       },
       "duplicate sidecar receipt"},
      {"orphan receipt", [&](bundle& b) { b.lines.push_back(receiptLine(stranger)); },
       "orphan sidecar receipt"},
  };
  for (const row& r : rows) {
    // A new bundle for each row keeps one change from leaking into the next.
    bundle b(2);
    r.change(b);
    auto got = b.verify();
    if (r.message.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // success.
      EXPECT_TRUE(got) << r.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << r.name;
      EXPECT_EQ(got.error().message(), r.message) << r.name;
    }
  }
}

TEST(VerifyRecords, Projection) {
  struct row {
    std::string name;
    std::function<void(bundle&)> change;
    std::string message;  // empty: binds
  };
  // Most rows change an entry and leave the sidecar as it was, so re-sealing still succeeds and
  // the fault shows up when the record is compared with its entry. The message names the sequence
  // of that entry.
  const row rows[] = {
      {"occurred_at at another offset",
       [](bundle& b) {
         std::string t = b.entries[1].occurredAt;  // 2024-05-01T10:00:02Z
         // Guards the default time that the next line depends on. 07:00:02 at -03:00 is 10:00:02Z,
         // the same instant in another spelling, so instants are compared and not strings.
         ASSERT_EQ(t, "2024-05-01T10:00:02Z");
         b.entries[1].occurredAt = "2024-05-01T07:00:02-03:00";
       },
       ""},
      {"occurred_at another instant",
       [](bundle& b) { b.entries[1].occurredAt = "2024-05-01T10:00:03Z"; },
       "sidecar/export projection mismatch at sequence 2"},
      {"grant without receipt", [](bundle& b) { b.entries[0].grantID = "grant-1"; },
       "sidecar/export projection mismatch at sequence 1"},
      {"receipt names a grant the entry lacks",
       [](bundle& b) { b.lines.push_back(receiptLine(b.records[1], "grant-2")); },
       "sidecar/export projection mismatch at sequence 2"},
      {"tier", [](bundle& b) { b.entries[1].tier = 3; },
       "sidecar/export projection mismatch at sequence 2"},
      {"allowed", [](bundle& b) { b.entries[0].allowed = false; },
       "sidecar/export projection mismatch at sequence 1"},
      {"amount", [](bundle& b) { b.entries[0].amountMinor = 1501; },
       "sidecar/export projection mismatch at sequence 1"},
      {"currency", [](bundle& b) { b.entries[0].currency = "usd"; },
       "sidecar/export projection mismatch at sequence 1"},
      {"actor", [](bundle& b) { b.entries[0].actorID = "actor-2"; },
       "sidecar/export projection mismatch at sequence 1"},
      {"tombstoned entry",
       [](bundle& b) {
         // The record is still disclosed in the sidecar, so an entry marked as removed cannot
         // match it.
         b.entries[1].tombstoneJSON =
             R"({"from_sequence":1,"to_sequence":1,"reason":"r","authorised_by":"a",)"
             R"("removed_at":"2024-05-02T00:00:00Z"})";
       },
       "sidecar/export projection mismatch at sequence 2"},
      {"two entries share a record",
       [](bundle& b) {
         // Entry 2 becomes a copy of entry 1 but keeps its own sequence. Record 1 is then claimed
         // twice and record 2 not at all, although both counts are still 2.
         b.entries[1] = b.entries[0];
         b.entries[1].sequence = 2;
       },
       "export record missing or repeated in sidecar binding"},
      {"entry without a record", [](bundle& b) { b.entries[1].recordHash = sha256Hex("nothing"); },
       "export record missing or repeated in sidecar binding"},
  };
  for (const row& r : rows) {
    bundle b(2);
    r.change(b);
    auto got = b.verify();
    if (r.message.empty()) {
      EXPECT_TRUE(got) << r.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << r.name;
      EXPECT_EQ(got.error().message(), r.message) << r.name;
    }
  }
}

TEST(CleanPath, Lexical) {
  // Repeated slashes, "." and a trailing slash disappear.
  EXPECT_EQ(cleanPath("/a//b/./c/"), "/a/b/c");
  EXPECT_EQ(cleanPath("/a/b/../c"), "/a/c");
  // A ".." at the root has nowhere to go and is dropped.
  EXPECT_EQ(cleanPath("/../a"), "/a");
  // The first ".." cancels "a"; the second has nothing left to cancel and must stay in a relative
  // path.
  EXPECT_EQ(cleanPath("a/../../b"), "../b");
  EXPECT_EQ(cleanPath(""), ".");
  EXPECT_EQ(cleanPath("/"), "/");
}

TEST(ReadRecordsFile, SameRulesAsDisclosedFiles) {
  FileTree d;
  d.write("real/r.jsonl", "{}\n");
  d.symlink("real", "link");
  // The target is relative to the directory of the link, so this points to real/r.jsonl.
  d.symlink("r.jsonl", "real/alias.jsonl");
  d.mkfifo("real/pipe.jsonl");

  auto got = ReadRecordsFile(d.at("real/r.jsonl"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "{}\n");
  // real/sub does not exist, so this opens only because the path is cleaned as text before the
  // file system sees it.
  EXPECT_TRUE(ReadRecordsFile(d.at("real/sub/../r.jsonl")));

  // The file is regular, but its parent directory is a symlink, and that is enough to refuse it.
  got = ReadRecordsFile(d.at("link/r.jsonl"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "disclosure root must be a regular directory");
  // Here the directory is fine and the last component is the symlink. The message gives just the
  // file name, as the directory is treated as the root.
  got = ReadRecordsFile(d.at("real/alias.jsonl"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "nonregular disclosure path: alias.jsonl");
  got = ReadRecordsFile(d.at("real/pipe.jsonl"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "nonregular disclosure path: pipe.jsonl");
  // A regular file that exists, refused for the colon in its name.
  d.write("real/a:b", "{}");
  got = ReadRecordsFile(d.at("real/a:b"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "unsafe disclosure path: \"a:b\"");
}

TEST(ReadRecordsFile, RelativePathsResolveAgainstTheWorkingDirectory) {
  FileTree d;
  d.write("sub/r.jsonl", "x");
  // The working directory belongs to the whole process, so it is saved here and restored below for
  // the tests that follow.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(d.path().c_str()), 0);
  auto got = ReadRecordsFile("sub/r.jsonl");
  // Both reads happen before the directory is restored, and their results are checked afterwards.
  // A failing ASSERT in between would return and leave the process inside the temporary tree.
  auto missing = ReadRecordsFile("sub/none.jsonl");
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("no such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace vesk::evaluation
