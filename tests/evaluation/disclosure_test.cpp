/*
 * Builds a complete, correctly signed evaluation directory in a scratch tree, changes one thing in
 * it, and compares the verifier's result or exact error text. A change to the case's spec is made
 * before run() and is therefore signed with the rest, so it reaches the checks that lie behind the
 * signature. A change passed to run() happens after signing and shows up as a signature, digest or
 * inventory fault. The read-once test goes through verifyReading instead, with a reader that
 * counts reads and alters the directory between them.
 */
#include "evaluation/disclosure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "evaluation/disclosure_reads.h"
#include "evaluation/intake.h"
#include "support/export_writer.h"
#include "support/file_tree.h"
#include "support/records_writer.h"

namespace vesk::evaluation {
namespace {

using namespace vesk::testing;

// A consistent evaluation: a really signed export of count records (three unless told), their
// sidecar, the log key as the ledger key, and the manifest signed by that key. The directory is
// written below base, or below the system's temporary directory.
struct evaluationCase {
  // Tests edit this between construction and run(). Content put into files or withheld gets a
  // matching digest when the manifest is generated, unless manifestOverride supplies the manifest
  // text.
  EvaluationSpec spec;
  // The log key's own seed is reused, so one key signs the export, is published as the ledger key
  // and signs the manifest.
  Ed25519Key key = Ed25519Key::fromSeed(asText(logKey().seed));

  // Each export entry is derived from the same RecordSpec that later yields the sidecar line, in
  // the same order, so the two files describe the same records. The count also goes into the
  // sidecar header.
  explicit evaluationCase(uint64_t count = 3, const std::string& base = {}) : dir(base) {
    std::vector<RecordSpec> records;
    std::vector<EntryView> entries;
    for (uint64_t n = 1; n <= count; ++n) {
      records.push_back(defaultRecord(n));
      entries.push_back(entryView(entryFor(records.back())));
    }
    // The export comes first because the sidecar header repeats the log and tenant identifiers
    // found in its header.
    ExportFile exp = makeExport(entries);
    std::vector<std::string> lines = {sidecarHeader(exp.Header.LogID, exp.Header.TenantID, count)};
    for (const RecordSpec& r : records) lines.push_back(recordLine(r));
    spec = evaluationSpec(writeExport(exp), joinLines(lines), key.publicHex() + "\n");
  }

  // Writes the directory as "eval" below the scratch directory.
  void write() { writeEvaluation(dir.at("eval"), spec, key); }

  // Writes the directory and verifies it.
  Expected<EvaluationResult> run(const std::function<void(FileTree&)>& after = {},
                                 const Bytes& pin = {}, const VerifyOptions& opts = {}) {
    // The order matters: the change works on files that are already signed, so nothing it does is
    // covered by the signature, and Verify sees only the final state.
    write();
    if (after) after(dir);
    return Verify(dir.at("eval"), pin, opts);
  }

  // Tests also place files beside "eval" in this tree, outside the disclosure, as targets for
  // links and renames.
  FileTree dir;
};

// ASSERT_FALSE leaves only this helper, not the calling test; it keeps error() from being asked of
// a successful result.
void expectError(const Expected<EvaluationResult>& got, const std::string& message) {
  ASSERT_FALSE(got) << "expected: " << message;
  EXPECT_EQ(got.error().message(), message);
}

// Baseline for the other tests. The 13 disclosed artifacts are eight files at the top level and
// five below evidence, while the omitted names are the spec's withheld files. Lacking independent
// attestation is reported but does not fail the default options.
TEST(Verify, ConsistentEvaluationPasses) {
  evaluationCase c;
  auto got = c.run();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Verdict, veskverify::Verdict::Consistent);
  EXPECT_EQ(got->Provider, "vesk.local-provider/1");
  EXPECT_EQ(got->DisclosedArtifactCount, 13u);
  EXPECT_EQ(got->OmittedArtifacts, (std::vector<std::string>{"logs/run.log", "src/main.go"}));
  EXPECT_FALSE(got->SignerKeyPinned);
  EXPECT_EQ(got->ResealedRecordCount, 3u);
  EXPECT_FALSE(got->IndependentAttestation);
  EXPECT_TRUE(got->Export.OK);
  EXPECT_EQ(got->Export.KeySource, veskverify::KeySource::Supplied);
  EXPECT_TRUE(got->Export.Path.empty());
}

// Without a pin the bundled key is used and SignerKeyPinned stays false; an equal pin turns it
// true.
TEST(Verify, PinnedKey) {
  evaluationCase c;
  Bytes ledger = asBytes(c.key.publicKey);
  auto got = c.run({}, ledger);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->SignerKeyPinned);

  // A different pin fails before the signature is looked at.
  evaluationCase other;
  // A freshly generated key cannot be expected to equal the fixed one the case signs with.
  Bytes stranger = asBytes(Ed25519Key::generate().publicKey);
  // The signature is ruined as well, so two faults compete. Getting the key message rather than
  // the signature message proves that the pin is compared first.
  expectError(other.run([](FileTree& d) { d.write("eval/evaluation.sig", "zz"); }, stranger),
              "trusted key differs from bundled evaluation key");
}

TEST(Verify, ManifestSignature) {
  {
    // The signature file is read leniently: upper-case hex digits and leading blanks still decode
    // to the same 64 bytes.
    evaluationCase c;
    auto got = c.run([&](FileTree& d) {
      std::string sig = d.read("eval/evaluation.sig");
      for (char& ch : sig) ch = static_cast<char>(std::toupper(ch));
      d.write("eval/evaluation.sig", "  " + sig);
    });
    EXPECT_TRUE(got) << got.error().message();
  }
  // Four ways to fail with one message, whether the text cannot be decoded or decodes to a wrong
  // signature. The first adds a blank after the JSON, which changes no value but does change the
  // signed bytes.
  for (auto change : std::vector<std::function<void(FileTree&)>>{
           [](FileTree& d) {
             d.write("eval/evaluation.json", d.read("eval/evaluation.json") + " ");
           },
           [](FileTree& d) {
             // A signature of 64 bytes takes 128 hex digits; cutting it to 127 leaves half a byte.
             std::string sig = d.read("eval/evaluation.sig");
             d.write("eval/evaluation.sig", sig.substr(0, 127));
           },
           [](FileTree& d) { d.write("eval/evaluation.sig", "not hex"); },
           [](FileTree& d) { d.write("eval/evaluation.sig", std::string(128, '0')); },
       }) {
    evaluationCase c;
    expectError(c.run(change), "evaluation manifest signature failed");
  }
}

// The overriding text is what gets signed, so the signature holds in each row and the fault must
// be found by the check of the manifest's content.
TEST(Verify, ManifestContent) {
  struct row {
    std::string name;
    std::function<void(EvaluationSpec&)> change;
    std::string message;
  };
  const row rows[] = {
      {"schema",
       [](EvaluationSpec& s) {
         std::string m = manifestJSON(s);
         // The 22 is the length of "framework-evaluation/1", so only the version digit changes and
         // the rest of the manifest stays in place.
         m.replace(m.find("framework-evaluation/1"), 22, "framework-evaluation/2");
         s.manifestOverride = m;
       },
       "unsupported or empty evaluation manifest"},
      {"suite", [](EvaluationSpec& s) { s.suiteVersion = ""; },
       "unsupported or empty evaluation manifest"},
      {"no files",
       [](EvaluationSpec& s) {
         s.manifestOverride =
             R"({"schema":"vesk.framework-evaluation/1","suite_version":"1","files":{}})";
       },
       "unsupported or empty evaluation manifest"},
      {"unsafe name", [](EvaluationSpec& s) { s.withheld["a:b"] = "x"; },
       "invalid signed artifact path/hash: \"a:b\""},
      {"climbing name", [](EvaluationSpec& s) { s.withheld["a/../b"] = "x"; },
       "invalid signed artifact path/hash: \"a/../b\""},
      {"upper-case digest",
       [](EvaluationSpec& s) {
         // The digest keeps its value and its 64 digits and changes only in letter case. It
         // belongs to a withheld file that is not in the directory, so no comparison with file
         // content can be what refuses it.
         std::string m = manifestJSON(s);
         std::string digest = sha256Hex(s.withheld["src/main.go"]);
         std::string upper = digest;
         for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
         m.replace(m.find(digest), 64, upper);
         s.manifestOverride = m;
       },
       "invalid signed artifact path/hash: \"src/main.go\""},
      {"repeated key",
       [](EvaluationSpec& s) {
         std::string m = manifestJSON(s);
         // Cutting the last character removes the closing brace, which lets another member be
         // appended. This relies on the manifest ending in "}" with no newline after it.
         s.manifestOverride = m.substr(0, m.size() - 1) + R"(,"schema":"x"})";
       },
       "evaluation manifest: duplicate or invalid JSON key: schema"},
      {"nesting beyond the limit",
       [](EvaluationSpec& s) {
         std::string m = manifestJSON(s);
         // The manifest object is level 1 and the 128 arrays reach level 129, one more than the
         // limit of 128.
         s.manifestOverride = m.substr(0, m.size() - 1) + ",\"deep\":" + std::string(128, '[') +
                              std::string(128, ']') + "}";
       },
       "evaluation manifest: JSON nesting exceeds disclosure limit"},
  };
  for (const row& r : rows) {
    evaluationCase c;
    r.change(c.spec);
    expectError(c.run(), r.message);
  }

  evaluationCase wrongType;
  std::string m = manifestJSON(wrongType.spec);
  // Everything before "suite_version" is replaced, so schema becomes a number while the later
  // members stay. This relies on schema being written before suite_version.
  wrongType.spec.manifestOverride = R"({"schema":1,)" + m.substr(m.find("\"suite_version\""));
  auto got = wrongType.run();
  ASSERT_FALSE(got);
  // Finding the text at position 0 makes this a prefix test: the decoder's wording after the
  // prefix is left open here.
  EXPECT_EQ(got.error().message().rfind("evaluation manifest: ", 0), 0u);

  // Unknown keys are ignored, and 127 levels below a member are still within the limit.
  evaluationCase tolerant;
  m = manifestJSON(tolerant.spec);
  // One object and 127 arrays make exactly 128 levels, the deepest nesting allowed.
  tolerant.spec.manifestOverride = m.substr(0, m.size() - 1) +
                                   ",\"Extra\":" + std::string(127, '[') + std::string(127, ']') +
                                   "}";
  got = tolerant.run();
  EXPECT_TRUE(got) << got.error().message();
}

// The manifest's digests are read by name as they stand, whatever members give them: names are
// compared decoded, a repeated "files" member (letter case aside) adds to the earlier one, a
// later digest for a name replaces the earlier one, a null digest leaves it, and a null "files"
// empties them.
TEST(Verify, ManifestDigestsByName) {
  // The change gets the whole manifest and the text of the logs/run.log entry, and returns the
  // manifest to be signed.
  struct row {
    const char* name;
    std::function<std::string(const std::string& manifest, const std::string& entry)> change;
    std::string message;  // empty: the evaluation verifies
  };
  // The length is right but the letters are upper case, so this digest is invalid wherever it ends
  // up. The row using it can fail only if the later digest really replaced the earlier one.
  const std::string upper(64, 'A');
  for (const row& r : std::vector<row>{
           {"escaped name",
            [](const std::string&m, const std::string&) {
              std::string out = m;
              // The quoted name is 23 characters long. Its replacement writes the slash as "\/",
              // which JSON decodes to the same name, so the digest must still be found.
              out.replace(out.find("\"evidence/export.jsonl\""), 23, R"("evidence\/export.jsonl")");
              return out;
            },
            ""},
           {"entry moved to a second member",
            [](const std::string&m, const std::string&entry) {
              std::string out = m;
              // The extra character erased is the comma after the entry; leaving it would make the
              // JSON malformed. The entry then returns inside "FILES", and the two closing braces
              // end that object and the manifest.
              out.erase(out.find(entry), entry.size() + 1);
              return out.substr(0, out.size() - 1) + ",\"FILES\":{" + entry + "}}";
            },
            ""},
           {"null digest after",
            [](const std::string&m, const std::string&) {
              return m.substr(0, m.size() - 1) + R"(,"Files":{"logs/run.log":null}})";
            },
            ""},
           {"later digest replaces",
            [&](const std::string&m, const std::string&) {
              return m.substr(0, m.size() - 1) + R"(,"Files":{"logs/run.log":")" + upper + "\"}}";
            },
            "invalid signed artifact path/hash: \"logs/run.log\""},
           {"null files after",
            [](const std::string&m, const std::string&) {
              return m.substr(0, m.size() - 1) + R"(,"FILES":null})";
            },
            "unsupported or empty evaluation manifest"},
       }) {
    // expectError does not know the row, so the trace is what names it when a comparison fails
    // there.
    SCOPED_TRACE(r.name);
    evaluationCase c;
    const std::string m = manifestJSON(c.spec);
    const std::string entry =
        "\"logs/run.log\":\"" + sha256Hex(c.spec.withheld["logs/run.log"]) + "\"";
    // The rows edit text by position, so their assumptions are checked first: the entry must be
    // followed by a comma and the manifest must end in a brace.
    ASSERT_NE(m.find(entry + ","), std::string::npos) << m;
    ASSERT_EQ(m.back(), '}');
    c.spec.manifestOverride = r.change(m, entry);
    auto got = c.run();
    if (r.message.empty()) {
      EXPECT_TRUE(got) << got.error().message();
    } else {
      expectError(got, r.message);
    }
  }
}

// The statement lists what is disclosed and what is left out. The first list must equal a fixed
// profile and the second the remaining names of the signed manifest, both regardless of order but
// not of repetition.
TEST(Verify, DisclosureStatement) {
  const std::string profile =
      R"("cases.json","configuration.json","dependencies.lock","execution-plan.json",)"
      R"("http-transcript.json","limits.json","provider-calls.json","results.json",)"
      R"("evidence/MANIFEST.json","evidence/SHA256SUMS","evidence/export.jsonl",)"
      R"("evidence/ledger.pub","evidence/records.jsonl")";
  const std::string reversed =
      R"("evidence/records.jsonl","evidence/ledger.pub","evidence/export.jsonl",)"
      R"("evidence/SHA256SUMS","evidence/MANIFEST.json","results.json","provider-calls.json",)"
      R"("limits.json","http-transcript.json","execution-plan.json","dependencies.lock",)"
      R"("configuration.json","cases.json")";
  // Here cases.json stands twice and configuration.json is missing, so there are still 13 names
  // and each belongs to the profile. Comparing only the length and the membership of each name
  // would let it through.
  const std::string twice =
      R"("cases.json","cases.json","dependencies.lock","execution-plan.json",)"
      R"("http-transcript.json","limits.json","provider-calls.json","results.json",)"
      R"("evidence/MANIFEST.json","evidence/SHA256SUMS","evidence/export.jsonl",)"
      R"("evidence/ledger.pub","evidence/records.jsonl")";
  auto statement = [](const std::string& included, const std::string& omitted,
                      const std::string& schema = "vesk.evaluation-disclosure/1") {
    return R"({"schema":")" + schema + R"(","included":[)" + included + R"(],"omitted":[)" +
           omitted + "]}";
  };
  struct row {
    std::string name;
    std::string text;
    std::string message;  // empty: passes
  };
  // The "omitted twice" row works in the same way: two names are given and two are withheld, but
  // one is repeated and logs/run.log is lacking.
  const row rows[] = {
      {"any order", statement(reversed, R"("src/main.go","logs/run.log")"), ""},
      {"name twice", statement(twice, R"("src/main.go","logs/run.log")"),
       "disclosed files must match the fixed evidence-only profile"},
      {"schema", statement(profile, R"("src/main.go","logs/run.log")", "x"),
       "disclosed files must match the fixed evidence-only profile"},
      {"omitted differs", statement(profile, R"("src/main.go","logs/other.log")"),
       "omission list differs from original signed manifest"},
      {"omitted twice", statement(profile, R"("src/main.go","src/main.go")"),
       "omission list differs from original signed manifest"},
      {"repeated key", R"({"schema":"vesk.evaluation-disclosure/1","omitted":[],"omitted":[]})",
       "duplicate or invalid JSON key: omitted"},
  };
  for (const row& r : rows) {
    evaluationCase c;
    c.spec.disclosureOverride = r.text;
    auto got = c.run();
    if (r.message.empty()) {
      EXPECT_TRUE(got) << r.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << r.name;
      EXPECT_EQ(got.error().message(), r.message) << r.name;
    }
  }

  // With nothing withheld, the omission list is empty and shows as null.
  evaluationCase bare;
  // Clearing this before run() also removes both names from the generated manifest, so the empty
  // omission list agrees with it.
  bare.spec.withheld.clear();
  auto got = bare.run();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->OmittedArtifacts.empty());
  EXPECT_NE(evaluationJSON(*got).find("\"omitted_artifacts\":null"), std::string::npos);
}

// These changes are made after signing. The message tells which check caught each one: the walk
// over the tree, the opening of a single file, or the digest comparison.
TEST(Verify, DirectoryInventory) {
  struct row {
    std::string name;
    std::function<void(FileTree&)> change;
    std::string message;  // empty: passes
  };
  const row rows[] = {
      {"extra empty directory", [](FileTree& d) { d.mkdir("eval/evidence/empty"); }, ""},
      {"extra file", [](FileTree& d) { d.write("eval/evidence/notes.txt", "x"); },
       "unexpected disclosure artifact: evidence/notes.txt"},
      {"withheld file present", [](FileTree& d) { d.write("eval/src/main.go", "package main\n"); },
       "unexpected disclosure artifact: src/main.go"},
      {"extra symbolic link", [](FileTree& d) { d.symlink("results.json", "eval/link"); },
       "symlink in disclosure"},
      {"artifact replaced by a link to a copy outside",
       [](FileTree& d) {
         // The link leads to identical bytes, so the digest would match; being a link is the only
         // thing wrong. Its target is relative to eval, hence the leading "..".
         d.write("outside.json", d.read("eval/results.json"));
         std::filesystem::remove(d.at("eval/results.json"));
         d.symlink("../outside.json", "eval/results.json");
       },
       "symlink in disclosure"},
      {"evidence directory replaced by a link",
       [](FileTree& d) {
         // The real directory stays intact outside eval. The error names ledger.pub, which shows
         // that this file is opened, and the link on its path refused, before the walk over the
         // tree reports links.
         std::filesystem::rename(d.at("eval/evidence"), d.at("evidence-real"));
         d.symlink("../evidence-real", "eval/evidence");
       },
       "nonregular disclosure path: evidence/ledger.pub"},
      {"named pipe under an expected name",
       [](FileTree& d) {
         // Opening a pipe for reading normally waits for a writer, so a check that did this would
         // hang here instead of giving a message.
         std::filesystem::remove(d.at("eval/results.json"));
         d.mkfifo("eval/results.json");
       },
       "unexpected disclosure artifact: results.json"},
      {"directory under an expected name",
       [](FileTree& d) {
         // Directories are themselves allowed in the tree, so this one is not reported as
         // unexpected; the file of that name is simply never found.
         std::filesystem::remove(d.at("eval/results.json"));
         d.mkdir("eval/results.json");
       },
       "missing disclosure artifact: results.json"},
      {"artifact changed after signing", [](FileTree& d) { d.write("eval/results.json", "{}"); },
       "disclosed artifact hash mismatch: results.json"},
      {"manifest over the size limit",
       [](FileTree& d) { d.truncate("eval/evaluation.json", 16 * 1024 * 1024 + 1); },
       "disclosed file exceeds size limit: evaluation.json"},
  };
  for (const row& r : rows) {
    evaluationCase c;
    auto got = c.run(r.change);
    if (r.message.empty()) {
      EXPECT_TRUE(got) << r.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << r.name;
      EXPECT_EQ(got.error().message(), r.message) << r.name;
    }
  }

  evaluationCase linked;
  // Verifying the directory under its real name first leaves the link as the only reason for the
  // failure below.
  ASSERT_TRUE(linked.run());  // the genuine directory verifies
  linked.dir.symlink("eval", "alias");
  auto got = Verify(linked.dir.at("alias"), {}, {});
  expectError(got, "disclosure root must be a regular directory");
}

// Empty directories are covered by no signature: anyone can nest a chain of them inside a
// genuinely signed disclosure, and the check must end with a finding rather than a crash.
TEST(Verify, NestedEmptyDirectoriesAreBounded) {
  struct row {
    int depth;
    std::string message;  // empty: passes
  };
  // The first two depths lie on either side of the bound: 256 is the last accepted and 257 the
  // first refused. The third must give the same message, however much deeper the chain goes.
  for (const row& r :
       {row{256, ""}, row{257, "disclosure tree is nested deeper than 256 directories"},
        row{13000, "disclosure tree is nested deeper than 256 directories"}}) {
    evaluationCase c(3, FileTree::memoryBase());
    auto got = c.run([&](FileTree& d) { d.nest("eval", "d", r.depth); });
    EXPECT_EQ(got ? "" : got.error().message(), r.message) << r.depth;
  }
}

// A file of the fixed profile is present and listed as disclosed, but the signed manifest has no
// digest for it. This counts as a mismatch, not as a missing artifact.
TEST(Verify, ProfileFileMissingFromTheManifest) {
  evaluationCase c;
  std::string m = manifestJSON(c.spec);
  size_t at = m.find("\"results.json\"");
  // The literal without a digest has 18 characters, and the 64 hex digits bring the erased text to
  // 82, including the comma that separates it from the next entry.
  m.erase(at, std::string("\"results.json\":\"\",").size() + 64);
  c.spec.manifestOverride = m;
  expectError(c.run(), "disclosed artifact hash mismatch: results.json");
}

// The manifest and configuration.json must name the same provider, and its version must be a
// decimal number from 1 up without a leading zero. The row with X in place of the dot shows that
// the dot is matched literally.
TEST(Verify, ProviderMetadata) {
  struct row {
    std::string manifest, configuration;
    bool ok;
  };
  for (const row& r : {
           row{"vesk.local-provider/1", "vesk.local-provider/1", true},
           row{"vesk.local-provider/12", "vesk.local-provider/12", true},
           row{"vesk.local-provider/0", "vesk.local-provider/0", false},
           row{"vesk.local-provider/01", "vesk.local-provider/01", false},
           row{"vesk.local-provider/1 ", "vesk.local-provider/1 ", false},
           row{"vesk.local-provider/1\n", "vesk.local-provider/1\n", false},
           row{"veskXlocal-provider/1", "veskXlocal-provider/1", false},
           row{"vesk.local-provider/", "vesk.local-provider/", false},
           row{"vesk.local-provider/1", "vesk.local-provider/2", false},
       }) {
    evaluationCase c;
    c.spec.provider = r.manifest;
    std::string config = "{\"provider\":\"" + r.configuration + "\"}";
    // A raw line break is not allowed inside a JSON string. Writing it as an escape keeps the file
    // well-formed, so the row fails on the provider value and not on the syntax.
    if (r.configuration.back() == '\n') config = "{\"provider\":\"vesk.local-provider/1\\n\"}";
    c.spec.files["configuration.json"] = config;
    auto got = c.run();
    if (r.ok) {
      EXPECT_TRUE(got) << r.manifest << ": " << got.error().message();
    } else {
      expectError(got, "simulator provider metadata mismatch or invalid version");
    }
  }

  evaluationCase dup;
  // Both values are equal and valid, and the repetition alone is refused.
  dup.spec.files["configuration.json"] =
      R"({"provider":"vesk.local-provider/1","provider":"vesk.local-provider/1"})";
  expectError(dup.run(), "configuration metadata: duplicate or invalid JSON key: provider");
  evaluationCase number;
  number.spec.files["configuration.json"] = R"({"provider":1})";
  auto got = number.run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message().rfind("configuration metadata: ", 0), 0u);
}

// The evidence files are changed in the spec, so their digests in the manifest match and the
// faults are left for the export and sidecar checks to find.
TEST(Verify, ExportAndSidecar) {
  {
    evaluationCase c;
    std::string& exp = c.spec.files["evidence/export.jsonl"];
    size_t at = exp.find("\"actor-1\"");
    // Both strings have nine characters, so the line keeps its shape while the content covered by
    // the hash chain changes.
    exp.replace(at, 9, "\"actor-9\"");
    auto got = c.run();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message().rfind("export verification failed: [verifier: hash chain", 0),
              0u)
        << got.error().message();
  }
  {
    evaluationCase c;
    VerifyOptions strict;
    // The baseline test shows that this evaluation has no independent attestation; with this
    // option the lack becomes a failure.
    strict.RequireIndependent = true;
    auto got = c.run({}, {}, strict);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message().rfind("export verification failed: [", 0), 0u);
  }
  {
    evaluationCase c;
    c.spec.files["evidence/export.jsonl"] = "";
    expectError(c.run(),
                "export verification failed: [verifier: malformed export: no header line]");
  }
  {
    evaluationCase c;
    c.spec.files["evidence/records.jsonl"] = "";
    expectError(c.run(), "unexpected EOF");
  }
  {
    evaluationCase c;
    std::string& sidecar = c.spec.files["evidence/records.jsonl"];
    // The search starts before the final newline, so it finds the end of the line before last.
    // Erasing from there drops the whole last record, leaving two against three export entries.
    sidecar.erase(sidecar.rfind('\n', sidecar.size() - 2) + 1);
    expectError(c.run(), "sidecar/export record count mismatch");
  }
}

// Every artifact the check reads, counted by name; after the first read of a name, the change
// registered for that name runs, as if someone changed the directory at that very moment.
struct watchedReads {
  std::map<std::string, int> count;
  // Keyed by artifact name; a name without an entry is read with no side effect.
  std::map<std::string, std::function<void()>> afterFirstRead;

  // The returned function keeps a pointer to this object, which must therefore outlive the
  // verification.
  ArtifactReader reader() {
    return [this](std::string_view dir, std::string_view name) {
      auto got = readRegular(dir, name);
      std::string key(name);
      // The bytes are already held in got when the change runs, so the caller receives the old
      // content while the directory has the new. Looking up the key first avoids calling an empty
      // function.
      if (++count[key] == 1 && afterFirstRead.count(key)) afterFirstRead[key]();
      return got;
    };
  }
};

// The bytes whose digests the signed manifest vouches for are the bytes that are then parsed and
// verified: each artifact is read once, so a change made after that read is never seen, and a
// change made before it is a digest mismatch.
TEST(Verify, EachArtifactIsReadOnceAndUsedAsChecked) {
  std::vector<std::string> all = Files();
  // The profile holds only the 13 disclosed artifacts. The manifest, its signature and the
  // disclosure statement are read too, making 16 names.
  all.insert(all.end(), {"evaluation.json", "evaluation.sig", "disclosure.json"});
  struct row {
    std::string name;
    std::string afterReading;  // the change runs after the first read of this artifact
    std::function<void(evaluationCase& c, evaluationCase& other)> change;
    std::string message;  // empty: passes, as the unchanged directory
  };
  std::vector<row> rows = {
      {"nothing changes", "", {}, ""},
      {"the evidence directory of another run under the same key swapped in after the last "
       "evidence file was read",
       "evidence/records.jsonl",
       [](evaluationCase& c, evaluationCase& other) {
         // The other evidence directory is consistent in itself and signed by the same key, so a
         // second read would not necessarily produce an error. The record counts checked below, 3
         // and not 5, tell which bytes were used.
         std::filesystem::rename(c.dir.at("eval/evidence"), c.dir.at("evidence-before"));
         std::filesystem::rename(other.dir.at("eval/evidence"), c.dir.at("eval/evidence"));
       },
       ""},
      {"the export changed before it was read", "evidence/ledger.pub",
       [](evaluationCase& c, evaluationCase& other) {
         // The ledger key is read before the export, so this change reaches the export ahead of
         // its only read and must be caught by the digest.
         c.dir.write("eval/evidence/export.jsonl", other.dir.read("eval/evidence/export.jsonl"));
       },
       "disclosed artifact hash mismatch: evidence/export.jsonl"},
  };
  for (const std::string& name : all) {
    rows.push_back({name + " overwritten after it was read", name,
                    [name](evaluationCase& c, evaluationCase&) {
                      c.dir.write("eval/" + name, "{\"tampered\":true}\n");
                    },
                    ""});
  }

  for (const row& r : rows) {
    evaluationCase c;
    evaluationCase other(5);  // a genuine run of five records, signed by the same key
    other.write();
    // Both directories are written here because verifyReading is called directly, without run().
    c.write();
    watchedReads reads;
    if (r.change) reads.afterFirstRead[r.afterReading] = [&] { r.change(c, other); };
    auto got = verifyReading(c.dir.at("eval"), {}, {}, reads.reader());
    EXPECT_EQ(got ? "" : got.error().message(), r.message) << r.name;
    // A refused evaluation may stop before reading everything, so the counts are checked only for
    // rows that pass.
    if (!got || !r.message.empty()) continue;
    EXPECT_EQ(got->ResealedRecordCount, 3u) << r.name;
    EXPECT_EQ(got->Export.EntryCount, 3) << r.name;
    // Indexing adds a zero for a name that was never read, which fails this comparison. The size
    // check afterwards then shows whether a name outside the list was read.
    for (const std::string& name : all) EXPECT_EQ(reads.count[name], 1) << r.name << ": " << name;
    EXPECT_EQ(reads.count.size(), all.size()) << r.name;
  }
}

TEST(EvaluationJSON, FailureFormIsCompactAndEscaped) {
  EXPECT_EQ(evaluationFailureJSON(Error("bad <a> & b")),
            "{\"error\":\"bad \\u003ca\\u003e \\u0026 b\",\"ok\":false,"
            "\"schema\":\"vesk.disclosed-evaluation-verification/1\",\"verdict\":\"FAIL\"}\n");
}

}  // namespace
}  // namespace vesk::evaluation
