// The embedding interface gives what the command prints for the same inputs, with the same
// admission of exports and the same trust inputs.
#include <gtest/gtest.h>

#include <thread>

#include "cli/command.h"
#include "support/export_writer.h"
#include "support/records_writer.h"
#include "support/tsa.h"
#include "veskverify/veskverify.h"

namespace vesk::testing {
namespace {

using veskverify::EvaluationResult;
using veskverify::ExportResult;
using veskverify::RecordsResult;
using veskverify::TrustInputs;

// Library calls name the example files under this root by absolute path. Command runs get the root
// as their second argument and name the same files relative to it.
const std::string kSource = VESK_SOURCE_DIR;

// Trust inputs that must load.
TrustInputs loadTrust(const std::string& pubkey, const std::string& roots,
                      const std::string& witnesses) {
  // The braces fill the fields in the order public key, TSA roots, witness trust. An empty string
  // stands for an input that is not supplied.
  auto trust = veskverify::LoadTrustInputs({pubkey, roots, witnesses});
  // The message is evaluated only when the check fails, which matters because reading error() of
  // an Expected that holds a value ends the program.
  EXPECT_TRUE(trust.ok()) << trust.error().Message;
  // A helper that returns a value can't use ASSERT, so a failed load is recorded above and empty
  // inputs go back to the caller instead of dereferencing an error.
  return trust ? *trust : TrustInputs{};
}

// The result of an export that must be admitted.
template <typename T>
T admitted(veskverify::Expected<T> r) {
  EXPECT_TRUE(r.ok()) << r.error().Message;
  // On a refused input the test goes on with a default T, already marked as failed. Dereferencing
  // r there would end the whole test program.
  return r ? *r : T{};
}

// The text has no newline at its end, so comparisons with the command's output add one. The
// records summary and the evaluation JSON are compared without that addition.
std::string marshal(const ExportResult& res) {
  return veskverify::ExportResultJSON(res);
}

TEST(Library, VersionIsTheCommandsVersion) {
  CommandResult r = runVeskverify({"--version"});
  EXPECT_EQ(r.out, veskverify::VersionText() + "\n");
}

TEST(Library, ExportFileMatchesTheCommandForEachTrustSetting) {
  struct Case {
    std::vector<std::string> trustArgs;  // pubkey, witness trust
    std::string verdict;
  } cases[] = {
      {{"", ""}, "CONSISTENT"},
      {{"examples/log.pub", ""}, "CONSISTENT"},
      {{"examples/log.pub", "examples/witness-trust.json"}, "PASS"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--export", "examples/export.jsonl", "--json"};
    // An empty string leaves the option off the command line, and below it becomes an empty path
    // for the library, so both sides go without that input.
    if (!c.trustArgs[0].empty()) args.insert(args.end(), {"--pubkey", c.trustArgs[0]});
    if (!c.trustArgs[1].empty()) args.insert(args.end(), {"--witness-trust", c.trustArgs[1]});
    CommandResult cmd = runVeskverify(args, kSource);
    // CONSISTENT and PASS both exit with 0, so the verdict has to be checked separately.
    ASSERT_EQ(cmd.status, 0) << cmd.err;

    // An empty name must stay empty. Prefixed like the others it would become the source directory
    // itself, a path to load instead of an absent input.
    auto abs = [](const std::string& p) { return p.empty() ? p : kSource + "/" + p; };
    TrustInputs trust = loadTrust(abs(c.trustArgs[0]), "", abs(c.trustArgs[1]));
    ExportResult res =
        admitted(veskverify::VerifyExportFile(kSource + "/examples/export.jsonl", trust));
    EXPECT_EQ(veskverify::VerdictText(res.Verdict), c.verdict);
    // The path is part of the JSON. The library was given the absolute one, so it is replaced by
    // the name the command was given before the texts are compared.
    res.Path = "examples/export.jsonl";
    EXPECT_EQ(marshal(res) + "\n", cmd.out);

    ExportResult fromBytes = admitted(
        veskverify::VerifyExportBytes(readFile(kSource + "/examples/export.jsonl"), trust));
    // Bytes come without a file name, so Path is empty. Once it is filled in, the rest of the
    // result has to equal that of the file call.
    EXPECT_EQ(fromBytes.Path, "");
    fromBytes.Path = res.Path;
    EXPECT_EQ(marshal(fromBytes), marshal(res));
  }
}

TEST(Library, RefusedExportsFailAsOnTheCommandLine) {
  ScratchDir dir;
  ExportFile exp = makeExport(sampleEntries(2));
  std::string valid = writeExport(exp);
  std::string cases[] = {
      "hello\n", "",
      R"({"type":"header","schema":"vesk.export/v9"})"
      "\n",
      valid.substr(valid.find('\n') + 1),  // entries without their header
  };
  for (const std::string& data : cases) {
    // Each round overwrites the same file, so the command's arguments stay the same while the
    // content changes.
    std::string path = dir.write("refused.jsonl", data);
    CommandResult cmd = runVesk({"--export", "refused.jsonl", "--json"}, dir);
    EXPECT_EQ(cmd.status, 1) << data;
    auto refused = veskverify::VerifyExportFile(path, TrustInputs{});
    ASSERT_FALSE(refused.ok()) << data;
    // The command was given a relative name and the library an absolute path, so this equality
    // also requires that the message for refused content names no path.
    EXPECT_EQ(cmd.err, "veskverify: " + refused.error().Message + "\n") << data;
    // The failure record the command prints is the refused export's record.
    ExportResult res = veskverify::RefusedExportResult("refused.jsonl", refused.error());
    EXPECT_EQ(res.Verdict, veskverify::Verdict::Fail);
    EXPECT_EQ(refused.error().Kind, veskverify::ErrorKind::ExportUnreadable);
    EXPECT_EQ(marshal(res) + "\n", cmd.out) << data;

    auto fromBytes = veskverify::VerifyExportBytes(data, TrustInputs{});
    ASSERT_FALSE(fromBytes.ok()) << data;
    EXPECT_EQ(fromBytes.error().Message, refused.error().Message) << data;
  }
  // This file was never written. Its message goes on to name the scratch path, so just the prefix
  // is compared; rfind with position 0 matches at the start of the text and nowhere else.
  auto missing = veskverify::VerifyExportFile(dir.file("missing.jsonl").string(), TrustInputs{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message.rfind("open export: ", 0), 0u) << missing.error().Message;
}

TEST(Library, TrustInputErrorsAreTheCommandsMessages) {
  ScratchDir dir;
  // The export itself is valid, which leaves the trust input as the reason for the command to
  // stop.
  dir.write("export.jsonl", writeExport(makeExport(sampleEntries(1))));
  dir.write("bad.pub", "not a key\n");
  dir.write("empty.pem", " \n");
  dir.write("empty-trust.json", "{}");
  dir.write("padded-trust.json", R"({" witness-a": "00"})");
  struct Case {
    std::string option, file;
  } cases[] = {
      {"--pubkey", "missing.pub"},
      {"--pubkey", "bad.pub"},
      {"--tsa-roots", "empty.pem"},
      {"--tsa-roots", "missing.pem"},
      {"--witness-trust", "empty-trust.json"},
      {"--witness-trust", "padded-trust.json"},
  };
  for (const Case& c : cases) {
    CommandResult cmd = runVesk({"--export", "export.jsonl", c.option, c.file}, dir);
    // A trust input that can't be used exits with 2, while a refused export exits with 1.
    EXPECT_EQ(cmd.status, 2) << c.file;
    std::string path = dir.file(c.file).string();
    // The path goes into the one field that belongs to the option under test, and the other two
    // stay empty and so absent.
    auto trust = veskverify::LoadTrustInputs({c.option == "--pubkey" ? path : "",
                                              c.option == "--tsa-roots" ? path : "",
                                              c.option == "--witness-trust" ? path : ""});
    ASSERT_FALSE(trust.ok()) << c.file;
    // The command names the file as given, the library call by its absolute path.
    std::string message = trust.error().Message;
    // Messages about content may not name the file at all. Then find gives npos and the message is
    // compared as it is.
    size_t at = message.find(path);
    if (at != std::string::npos) message.replace(at, path.size(), c.file);
    EXPECT_EQ(cmd.err, "veskverify: " + message + "\n");
  }
}

TEST(Library, SuppliedRootsAndWitnessKeysReachTheChecks) {
  TestTSA tsa = makeTestTSA();
  ScratchDir dir;
  std::string roots = dir.write("roots.pem", tsa.caPEM());
  TrustInputs trust =
      loadTrust(kSource + "/examples/log.pub", roots, kSource + "/examples/witness-trust.json");
  EXPECT_TRUE(trust.TSARoots != nullptr);
  ASSERT_TRUE(trust.WitnessKeys.has_value());
  EXPECT_EQ(trust.WitnessKeys->count("witness-a"), 1u);
  // The example key file holds the same key that the test support signs with.
  EXPECT_EQ(trust.PublicKey, logKey().pub);
  // The files carry no policy: both switches are still off after loading, and a caller who wants
  // them sets them on the result.
  EXPECT_FALSE(trust.RequireIndependent);
  EXPECT_FALSE(trust.AllowPreAnchor);
}

// A signed export of n sealed records and the sidecar that binds them.
struct SealedLog {
  std::string exportText, sidecar;
  std::vector<RecordSpec> records;
  // Records and entries are built in step, numbered from 1, so the k-th record line describes the
  // k-th entry. The records are kept so that a test can write single lines of the sidecar again.
  explicit SealedLog(int n) {
    std::vector<EntryView> entries;
    for (int k = 1; k <= n; ++k) {
      records.push_back(defaultRecord(static_cast<uint64_t>(k)));
      entries.push_back(entryView(entryFor(records.back())));
    }
    ExportFile exp = makeExport(entries);
    exportText = writeExport(exp);
    // The sidecar header repeats the export's log id and tenant id and states the number of
    // records, so the export has to be built first.
    std::vector<std::string> lines = {sidecarHeader(exp.Header.LogID, exp.Header.TenantID, n)};
    for (const RecordSpec& r : records) lines.push_back(recordLine(r));
    sidecar = joinLines(lines);
  }
};

TEST(Library, RecordsMatchTheCommandsSummary) {
  SealedLog bound(3);
  SealedLog other(3);
  // The record is changed after the log's texts were written, so its line now carries a decision
  // hash that the export of bound never sealed. The second case puts this line between the good
  // records 1 and 3.
  other.records[1].decisionHash = sha256Hex("elsewhere");
  struct Case {
    std::string sidecar;
    bool ok;
    // One bad record brings the count to 0, not to 2, even though the other two records still
    // match.
    uint64_t count;
  } cases[] = {
      {bound.sidecar, true, 3},
      {joinLines({bound.sidecar.substr(0, bound.sidecar.find('\n')), recordLine(bound.records[0]),
                  recordLine(other.records[1]), recordLine(bound.records[2])}),
       false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("export.jsonl", bound.exportText);
    dir.write("r.jsonl", c.sidecar);
    CommandResult cmd =
        runVesk({"--export", "export.jsonl", "--records", "r.jsonl", "--json"}, dir);
    EXPECT_EQ(cmd.status, c.ok ? 0 : 1);

    // A sidecar that doesn't match, even an empty one, is no error of the call. The call gives a
    // result whose Export.OK is false, so admitted still passes.
    RecordsResult fromFiles = admitted(veskverify::VerifyRecordsFile(
        dir.file("export.jsonl").string(), dir.file("r.jsonl").string(), TrustInputs{}));
    EXPECT_EQ(fromFiles.Export.OK, c.ok) << cmd.out;
    EXPECT_EQ(fromFiles.ResealedRecordCount, c.count);
    fromFiles.Export.Path = "export.jsonl";
    EXPECT_EQ(veskverify::RecordsSummaryJSON(fromFiles), cmd.out);

    RecordsResult fromBytes =
        admitted(veskverify::VerifyRecordsBytes(bound.exportText, c.sidecar, TrustInputs{}));
    EXPECT_EQ(fromBytes.ResealedRecordCount, c.count);
    fromBytes.Export.Path = "export.jsonl";
    EXPECT_EQ(veskverify::RecordsSummaryJSON(fromBytes), cmd.out);
  }
}

TEST(Library, SidecarIsNotReadForAnExportThatFails) {
  SealedLog log(2);
  std::string broken = log.exportText;
  // Both names are 7 characters long, so the line keeps its length and stays readable, and the
  // failure comes from the hash chain and not from parsing. If the name were not in the text,
  // replace would throw.
  broken.replace(broken.find("actor-1"), 7, "actor-9");  // breaks the chain link
  ScratchDir dir;
  std::string exportPath = dir.write("export.jsonl", broken);
  // The sidecar named here doesn't exist, and the bytes below are no sidecar. An attempt to read
  // either would leave its own error, which the loop at the end looks for.
  RecordsResult fromFiles = admitted(
      veskverify::VerifyRecordsFile(exportPath, dir.file("missing.jsonl").string(), TrustInputs{}));
  RecordsResult fromBytes =
      admitted(veskverify::VerifyRecordsBytes(broken, "not a sidecar", TrustInputs{}));
  for (const RecordsResult& r : {fromFiles, fromBytes}) {
    EXPECT_FALSE(r.Export.OK);
    EXPECT_EQ(r.ResealedRecordCount, 0u);
    // This has to stop the test when the list is empty, because the next line reads its first
    // element.
    ASSERT_FALSE(r.Export.Errors.empty());
    EXPECT_EQ(r.Export.Errors[0].rfind("verifier: hash chain does not verify: ", 0), 0u);
    for (const std::string& e : r.Export.Errors) {
      EXPECT_EQ(e.find("missing.jsonl"), std::string::npos) << e;
      EXPECT_EQ(e.find("sidecar"), std::string::npos) << e;
    }
  }
}

TEST(Library, EvaluationMatchesTheCommand) {
  ScratchDir other;
  // A well-formed key that did not sign the evaluation, so the failure comes from verification and
  // not from loading the key.
  std::string wrongKey = other.write("other.pub", hexEncode(keyFromSeed(0x33).pub));
  struct Case {
    std::string pubkey;
    int status;
  } cases[] = {
      {"", 0},
      {kSource + "/examples/log.pub", 0},
      {wrongKey, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--evaluation", "examples/evaluation", "--json"};
    if (!c.pubkey.empty()) args.insert(args.end(), {"--pubkey", c.pubkey});
    CommandResult cmd = runVeskverify(args, kSource);
    EXPECT_EQ(cmd.status, c.status) << cmd.out << cmd.err;
    auto result = veskverify::VerifyEvaluationDir(kSource + "/examples/evaluation",
                                                  loadTrust(c.pubkey, "", ""));
    // Unlike an export that fails its checks, an evaluation that fails is an error of the call, so
    // its JSON is made from the error and not from a result.
    EXPECT_EQ(result.ok(), c.status == 0);
    EXPECT_EQ(result ? veskverify::EvaluationJSON(*result)
                     : veskverify::EvaluationFailureJSON(result.error()),
              cmd.out);
  }
}

TEST(Library, TrustInputsInMemoryAreTheFilesInputs) {
  TestTSA tsa = makeTestTSA();
  ScratchDir dir;
  std::string roots = dir.write("roots.pem", tsa.caPEM());
  TrustInputs fromFiles =
      loadTrust(kSource + "/examples/log.pub", roots, kSource + "/examples/witness-trust.json");
  auto fromData =
      veskverify::ParseTrustInputs({readFile(kSource + "/examples/log.pub"), tsa.caPEM(),
                                    readFile(kSource + "/examples/witness-trust.json")});
  ASSERT_TRUE(fromData.ok()) << fromData.error().Message;
  // Key and witness keys are compared by value. The roots are held by pointer and are checked just
  // for being there.
  EXPECT_EQ(fromData->PublicKey, fromFiles.PublicKey);
  EXPECT_EQ(fromData->WitnessKeys, fromFiles.WitnessKeys);
  EXPECT_TRUE(fromData->TSARoots != nullptr);
  std::string exportText = readFile(kSource + "/examples/export.jsonl");
  EXPECT_EQ(marshal(admitted(veskverify::VerifyExportBytes(exportText, *fromData))),
            marshal(admitted(veskverify::VerifyExportBytes(exportText, fromFiles))));

  // Inputs left out are absent, as for empty paths.
  auto none = veskverify::ParseTrustInputs({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->PublicKey.empty());
  EXPECT_TRUE(none->TSARoots == nullptr);
  EXPECT_FALSE(none->WitnessKeys.has_value());
}

TEST(Library, TrustInputsInMemoryFailWithTheFilesMessages) {
  ScratchDir dir;
  struct Case {
    std::string pubkey, roots, witnesses;
  } cases[] = {{"not a key\n", "", ""}, {"", " \n", ""}, {"", "", "{}"}, {"", "", "[1]"}};
  for (const Case& c : cases) {
    veskverify::TrustFiles files;
    veskverify::TrustData data;
    // The assignment yields the optional it filled, so the text written to the file is the one
    // held in memory. With an empty case neither side is set.
    if (!c.pubkey.empty()) files.PublicKey = dir.write("k.pub", *(data.PublicKey = c.pubkey));
    if (!c.roots.empty()) files.TSARoots = dir.write("r.pem", *(data.TSARoots = c.roots));
    if (!c.witnesses.empty()) {
      files.WitnessTrust = dir.write("w.json", *(data.WitnessTrust = c.witnesses));
    }
    auto loaded = veskverify::LoadTrustInputs(files);
    auto parsed = veskverify::ParseTrustInputs(data);
    ASSERT_FALSE(loaded.ok());
    ASSERT_FALSE(parsed.ok());
    // ParseTrustInputs knows no file names, so equal messages mean that the file call names no
    // path for bad content either.
    EXPECT_EQ(parsed.error().Message, loaded.error().Message);
  }
  veskverify::TrustData big;
  // The limit is 2^20 = 1048576 bytes and this input has 1048577, one too many. The expected
  // message is about the size, not about the blanks being no key.
  big.PublicKey = std::string((size_t{1} << 20) + 1, ' ');
  auto parsed = veskverify::ParseTrustInputs(big);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().Message, "read public key: input is larger than 1048576 bytes");
}

TEST(Library, ReportIsTheCommandsReport) {
  CommandResult cmd =
      runVeskverify({"--export", "examples/export.jsonl", "--pubkey", "examples/log.pub"}, kSource);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  ExportResult res = admitted(veskverify::VerifyExportFile(
      kSource + "/examples/export.jsonl", loadTrust(kSource + "/examples/log.pub", "", "")));
  res.Path = "examples/export.jsonl";  // as the command was given it
  // Without --json the command prints the report, then a marker line, then the JSON. The part
  // before the marker is compared; without a marker, find gives npos and the whole output is.
  EXPECT_EQ(cmd.out.substr(0, cmd.out.find("\n--- json ---\n")), veskverify::ExportReport(res))
      << cmd.out;
}

// Calls on several threads at once, sharing one set of trust inputs, give what one call alone
// gives.
TEST(Library, ConcurrentCallsShareTrustInputs) {
  TestTSA tsa = makeTestTSA();
  auto trust = veskverify::ParseTrustInputs({readFile(kSource + "/examples/log.pub"), tsa.caPEM(),
                                             readFile(kSource + "/examples/witness-trust.json")});
  ASSERT_TRUE(trust.ok());
  std::string exportText = readFile(kSource + "/examples/export.jsonl");
  // The expected texts are made before any thread starts, from calls that run alone.
  std::string expected = marshal(admitted(veskverify::VerifyExportBytes(exportText, *trust)));
  std::string evaluation = veskverify::EvaluationJSON(
      admitted(veskverify::VerifyEvaluationDir(kSource + "/examples/evaluation", *trust)));
  // The vectors get their full size here and are not resized later, so each thread can write its
  // own element without a lock.
  std::vector<std::string> got(8), gotEvaluation(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      auto res = veskverify::VerifyExportBytes(exportText, *trust);
      // A failed call leaves its element empty, and the comparison after the join then reports it
      // from the main thread.
      if (res) got[i] = veskverify::ExportResultJSON(*res);
      auto eval = veskverify::VerifyEvaluationDir(kSource + "/examples/evaluation", *trust);
      if (eval) gotEvaluation[i] = veskverify::EvaluationJSON(*eval);
    });
  }
  // All threads must end before their results are read and before the locals they refer to go
  // away.
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], expected) << i;
    EXPECT_EQ(gotEvaluation[i], evaluation) << i;
  }
}

}  // namespace
}  // namespace vesk::testing
