// Checkpoints through the library: made in the export's verification, written and read back as
// files, and compared with a later export in place of the export they were made of.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "cli/command.h"
#include "hash/digest.h"
#include "model/head.h"
#include "support/digest_reference.h"
#include "support/export_writer.h"
#include "veskverify/veskverify.h"

namespace vesk::testing {
namespace {

using veskverify::Checkpoint;
using veskverify::ErrorKind;

// The log's export of entries 1..n, its head signed at `signedAt`.
std::string exportOf(size_t n, std::string_view signedAt = "2024-05-01T12:00:00Z") {
  // The comparisons below depend on the entries of a shorter export being the leading entries of a
  // longer one: exportOf(6) must extend exportOf(4) for continuity to hold. Only the head's
  // signing time is passed separately, so that the later export can carry a later one.
  return writeExport(exportSignedAt(sampleEntries(n), signedAt));
}

// The export must verify under the given trust, because Made is filled in only then. A test of an
// export that fails calls VerifyAndCheckpointBytes itself and looks at the result.
Checkpoint checkpointOf(const std::string& exportText, const veskverify::TrustInputs& trust = {}) {
  auto made = veskverify::VerifyAndCheckpointBytes(exportText, trust);
  EXPECT_TRUE(made.ok() && made->Made);
  return std::move(*made->Made);
}

TEST(Checkpoints, HoldWhatTheVerifiedExportSays) {
  ExportFile exp = makeExport(sampleEntries(4));
  const std::string text = writeExport(exp);
  // Taken before the call so that, with the clock read again at the end, it brackets the
  // checkpoint's MadeAt.
  const auto before = std::chrono::system_clock::now();
  auto made = veskverify::VerifyAndCheckpointBytes(text, {});
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(made->Made.has_value());
  const Checkpoint& c = *made->Made;
  // The same bytes verified without a checkpoint must give the same result JSON, so making one
  // changes nothing in what the verification reports.
  auto alone = veskverify::VerifyExportBytes(text, {});
  ASSERT_TRUE(alone.ok());
  EXPECT_EQ(veskverify::ExportResultJSON(made->Result), veskverify::ExportResultJSON(*alone));
  EXPECT_EQ(c.TenantID, "tenant-acme");
  EXPECT_EQ(c.LogID, exp.Header.Head.LogID);
  EXPECT_EQ(c.PublicKeyHex, hexEncode(logKey().pub));
  EXPECT_EQ(c.KeySource, veskverify::KeySource::Embedded);
  EXPECT_EQ(c.Head.RootHash, exp.Header.Head.RootHash);
  EXPECT_EQ(c.Head.Signature, exp.Header.Head.Signature);
  EXPECT_EQ(c.Head.Algorithm, exp.Header.Head.Algorithm);
  EXPECT_EQ(c.Head.TreeSize, 4u);
  // An export verified from bytes has no path to record, while its size and digest are still those
  // of the text passed in. The file variant does record the path, as a later test checks.
  EXPECT_EQ(c.ExportPath, "");
  EXPECT_EQ(c.ExportSize, text.size());
  EXPECT_EQ(c.ExportSHA256, sha256Hex(text));
  EXPECT_EQ(c.FirstSequence, 1u);
  EXPECT_EQ(c.LastSequence, 4u);
  EXPECT_EQ(c.Verdict, alone->Verdict);
  EXPECT_EQ(c.Warnings, alone->Warnings);
  EXPECT_EQ(c.Tool, veskverify::VersionText());
  ASSERT_EQ(c.Leaves.size(), 4u);
  // A checkpoint keeps each leaf as 32 raw bytes where the export holds it as hex, so the leaf is
  // encoded before comparing. Order matters too: leaf k belongs to entry k.
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(hexEncode(c.Leaves[k].data(), 32), exp.Entries[k].Leaf);
  // Sequence numbers are kept as runs, not one by one: entries 1, 2, 3 and 4 have no gap, so they
  // make a single run with First 1 and Count 4.
  ASSERT_EQ(c.Sequences.size(), 1u);
  EXPECT_EQ(c.Sequences[0].First, 1u);
  EXPECT_EQ(c.Sequences[0].Count, 4u);
  const auto made_at = std::chrono::system_clock::time_point(
      std::chrono::seconds(c.MadeAt.UnixSeconds) + std::chrono::nanoseconds(c.MadeAt.Nanos));
  // A second of slack on either side keeps the check from depending on how finely MadeAt is
  // recorded.
  EXPECT_LE(before - std::chrono::seconds(1), made_at);
  EXPECT_LE(made_at, std::chrono::system_clock::now() + std::chrono::seconds(1));
}

TEST(Checkpoints, AreNotMadeOfAnExportThatFailsOrCannotBeRead) {
  ExportFile bad = makeExport(sampleEntries(4));
  // The entry is edited after makeExport has built the signed head, so the export still parses but
  // its contents no longer match what was signed.
  bad.Entries[1].IntentID = "intent-edited";
  auto failed = veskverify::VerifyAndCheckpointBytes(writeExport(bad), {});
  // Two levels of failure are told apart here: ok() says the export could be read and judged, and
  // Result.OK is the judgement. A failing export is therefore a successful call with no
  // checkpoint.
  ASSERT_TRUE(failed.ok());
  EXPECT_FALSE(failed->Result.OK);
  EXPECT_FALSE(failed->Made.has_value());

  ScratchDir dir;
  const std::string missing = dir.file("missing.jsonl").string();
  auto refused = veskverify::VerifyAndCheckpointFile(missing, {});
  ASSERT_FALSE(refused.ok());
  auto alone = veskverify::VerifyExportFile(missing, {});
  ASSERT_FALSE(alone.ok());
  // Asking for a checkpoint must not change how an unreadable export is reported: kind and message
  // equal those of plain verification.
  EXPECT_EQ(refused.error().Kind, ErrorKind::ExportUnreadable);
  EXPECT_EQ(refused.error().Message, alone.error().Message);
}

TEST(Checkpoints, AreWrittenPrivatelyAndReadBack) {
  ScratchDir dir;
  const std::string exportPath = dir.write("e.jsonl", exportOf(5));
  auto made = veskverify::VerifyAndCheckpointFile(exportPath, {});
  ASSERT_TRUE(made.ok() && made->Made);
  EXPECT_EQ(made->Made->ExportPath, exportPath);
  const std::string path = dir.file("e.ckpt").string();
  auto written = veskverify::WriteCheckpointFile(*made->Made, path, false);
  ASSERT_TRUE(written.ok()) << written.error().Message;
  // The value returned on success is the number of bytes written.
  EXPECT_EQ(*written, std::filesystem::file_size(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto read = veskverify::ReadCheckpointFile(path);
  ASSERT_TRUE(read.ok()) << read.error().Message;
  EXPECT_EQ(veskverify::CheckpointJSON(*read), veskverify::CheckpointJSON(*made->Made));
  // Encoding what was read gives back exactly the bytes on disk, so a round trip loses nothing and
  // the encoding is repeatable.
  EXPECT_EQ(*veskverify::CheckpointBytes(*read), slurp(path));

  // The last argument decides whether an existing file may be replaced: false refuses with
  // OutputExists, true, as in the final check, overwrites.
  auto again = veskverify::WriteCheckpointFile(*made->Made, path, false);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Kind, ErrorKind::OutputExists);
  EXPECT_EQ(again.error().Message, "write checkpoint: a file is already there: " + path);
  EXPECT_TRUE(veskverify::WriteCheckpointFile(*made->Made, path, true).ok());
}

TEST(Checkpoints, AFileThatCannotBeReadIsToldFromOneRefused) {
  ScratchDir dir;
  const std::string missing = dir.file("missing.ckpt").string();
  auto gone = veskverify::ReadCheckpointFile(missing);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Kind, ErrorKind::CheckpointUnreadable);
  EXPECT_EQ(gone.error().Message,
            "read checkpoint: open " + missing + ": no such file or directory");

  // Something exists at this path, yet it yields no contents to judge, so it counts as unreadable
  // like the missing file. CheckpointRefused is for contents that were read and rejected.
  std::filesystem::create_directory(dir.file("folder.ckpt"));
  auto folder = veskverify::ReadCheckpointFile(dir.file("folder.ckpt").string());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().Kind, ErrorKind::CheckpointUnreadable);

  std::string bytes = *veskverify::CheckpointBytes(checkpointOf(exportOf(3)));
  // One flipped bit leaves the length as it was, so the digest check is what catches it, not the
  // check for a file cut short.
  bytes[30] ^= 1;
  const std::string damaged = dir.write("damaged.ckpt", bytes);
  auto refused = veskverify::ReadCheckpointFile(damaged);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Kind, ErrorKind::CheckpointRefused);
  EXPECT_EQ(refused.error().Message, "checkpoint refused: " + damaged +
                                         ": its digest does not match its contents: the file "
                                         "is damaged");
}

TEST(Checkpoints, StandForTheEarlierExportInAComparisonOfFiles) {
  ScratchDir dir;
  const std::string earlier = dir.write("old.jsonl", exportOf(4));
  const std::string later = dir.write("new.jsonl", exportOf(6, "2024-05-01T20:00:00Z"));
  const std::string ckpt = dir.file("old.ckpt").string();
  ASSERT_TRUE(veskverify::WriteCheckpointFile(checkpointOf(slurp(earlier)), ckpt, false).ok());

  auto fromExport = veskverify::VerifyContinuityFiles(earlier, later, {});
  auto fromCheckpoint = veskverify::VerifyContinuityFiles(ckpt, later, {});
  ASSERT_TRUE(fromExport.ok() && fromCheckpoint.ok());
  EXPECT_TRUE(fromCheckpoint->Continuous);
  EXPECT_EQ(fromCheckpoint->EarlierKind, veskverify::EarlierKind::Checkpoint);
  EXPECT_EQ(fromCheckpoint->Earlier.Path, ckpt);
  std::string want = veskverify::ContinuityJSON(*fromExport);
  // The kind and the path are the only differences allowed between the two results. The fragment
  // spans last_sequence because that key sits between them in the JSON, and its value, 4, must be
  // the same for both.
  const std::string path = "\"kind\":\"export\",\"last_sequence\":4,\"path\":\"" + earlier + "\"";
  ASSERT_NE(want.find(path), std::string::npos) << want;
  want.replace(want.find(path), path.size(),
               "\"kind\":\"checkpoint\",\"last_sequence\":4,\"path\":\"" + ckpt + "\"");
  EXPECT_EQ(veskverify::ContinuityJSON(*fromCheckpoint), want);
}

TEST(Checkpoints, AnAdvanceGivesTheLaterExportsCheckpointOnlyWhenContinuityHolds) {
  ScratchDir dir;
  const std::string earlier = dir.write("old.jsonl", exportOf(4));
  const std::string later = dir.write("new.jsonl", exportOf(6, "2024-05-01T20:00:00Z"));
  // Three entries after an earlier export of four, though signed later: the log appears to have
  // shrunk, so continuity cannot hold.
  const std::string shorter = dir.write("short.jsonl", exportOf(3, "2024-05-01T20:00:00Z"));
  auto holds = veskverify::AdvanceContinuityFiles(earlier, later, {});
  ASSERT_TRUE(holds.ok());
  EXPECT_TRUE(holds->Result.Continuous);
  ASSERT_TRUE(holds->Later.has_value());
  auto alone = veskverify::VerifyAndCheckpointFile(later, {});
  ASSERT_TRUE(alone.ok() && alone->Made);
  Checkpoint want = *alone->Made;
  // The two checkpoints were made at different moments, so the time is copied across; the byte
  // comparison then covers everything else they hold.
  want.MadeAt = holds->Later->MadeAt;
  EXPECT_EQ(*veskverify::CheckpointBytes(*holds->Later), *veskverify::CheckpointBytes(want));

  auto broken = veskverify::AdvanceContinuityFiles(earlier, shorter, {});
  ASSERT_TRUE(broken.ok());
  EXPECT_FALSE(broken->Result.Continuous);
  EXPECT_FALSE(broken->Later.has_value());
}

TEST(Checkpoints, ARefusedCheckpointStopsTheComparison) {
  ScratchDir dir;
  std::string bytes = *veskverify::CheckpointBytes(checkpointOf(exportOf(3)));
  // Dropping the last byte leaves the declared length one more than what is there. Since bytes is
  // already shortened, the message expects size() as held and size() + 1 as declared.
  bytes.resize(bytes.size() - 1);
  const std::string cut = dir.write("cut.ckpt", bytes);
  const std::string later = dir.write("new.jsonl", exportOf(6, "2024-05-01T20:00:00Z"));
  auto r = veskverify::VerifyContinuityFiles(cut, later, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Kind, ErrorKind::CheckpointRefused);
  EXPECT_EQ(r.error().Message, "checkpoint refused: " + cut + ": cut short: it holds " +
                                   std::to_string(bytes.size()) + " bytes of the " +
                                   std::to_string(bytes.size() + 1) + " it declares");
}

// Under a supplied key other than the one the checkpoint's head verified under, the earlier side
// does not verify, with the errors its export's verification begins with.
TEST(Checkpoints, UnderAnotherSuppliedKeyTheEarlierSideDoesNotVerify) {
  const std::string earlier = exportOf(4);
  const std::string later = exportOf(6, "2024-05-01T20:00:00Z");
  veskverify::TrustInputs other;
  other.PublicKey = keyFromSeed(0x17).pub;
  const veskverify::ContinuityResult fromExport =
      veskverify::VerifyContinuityBytes(earlier, later, other);
  const veskverify::ContinuityResult fromCheckpoint =
      veskverify::VerifyContinuityFromCheckpoint(checkpointOf(earlier), later, other);
  EXPECT_FALSE(fromCheckpoint.Earlier.OK);
  EXPECT_EQ(fromCheckpoint.WhyNotCompared, veskverify::NotCompared::EarlierFails);
  EXPECT_EQ(fromCheckpoint.Earlier.Verdict, veskverify::Verdict::Fail);
  // The supplied key applies to both sides, so both are reported as failing before the details of
  // the earlier one. The same four lines must open the errors whether that side is an export or
  // its checkpoint.
  const std::vector<std::string> want = {
      "earlier export does not verify",
      "later export does not verify",
      "earlier: verifier: supplied public key does not match the key in the export: export was "
      "signed by " +
          hexEncode(logKey().pub) + ", verifier was given " + hexEncode(other.PublicKey),
      "earlier: verifier: signature does not verify under the supplied public key",
  };
  // Stops the test before the iterators below could run past the end of a shorter list. Errors
  // after the fourth are left unchecked.
  ASSERT_GE(fromCheckpoint.Errors.size(), want.size());
  EXPECT_EQ(
      std::vector<std::string>(fromCheckpoint.Errors.begin(), fromCheckpoint.Errors.begin() + 4),
      want);
  ASSERT_GE(fromExport.Errors.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(fromExport.Errors.begin(), fromExport.Errors.begin() + 4),
            want);
}

}  // namespace
}  // namespace vesk::testing
