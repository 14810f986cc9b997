// The checkpoint file: laid out as documented, read back as written, compact, and every damaged,
// forged or unknown file refused with a message saying what failed.
#include "checkpoint/format.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>

#include "hash/digest.h"
#include "support/export_writer.h"
#include "support/trickle_source.h"
#include "verifier/normalize.h"
#include "veskverify/veskverify.h"

namespace vesk::testing {
namespace {

using veskverify::Checkpoint;

// SHA-256 by OpenSSL's one-shot digest, apart from the code under test.
std::string sha256(std::string_view data) {
  // Room for the 32 bytes of a SHA-256 digest. The result is raw bytes, not hexadecimal, and is
  // built with an explicit length because a digest may contain zeros.
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), n);
}

// The bytes of the documented layout, appended field by field.
struct Layout {
  // Each method returns the object itself, so the chained calls in the test read in the order of
  // the file.
  std::string bytes;
  Layout& number(uint64_t v, int width) {
    // Most significant byte first: number(300, 2) appends 01 2C. Bits above the given width are
    // dropped.
    for (int i = width - 1; i >= 0; --i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  Layout& text(std::string_view t) {
    // A text is its length in four bytes and then its bytes, with no terminator, so an empty text
    // takes four zero bytes.
    number(t.size(), 4);
    bytes.append(t);
    return *this;
  }
  Layout& raw(std::string_view b) {
    bytes.append(b);
    return *this;
  }
};

std::string hexBytes(std::string_view hex) {
  // The copy into a string is made in the same expression, while the decoded bytes still exist.
  // The digits must be valid, since the result is dereferenced unchecked.
  return std::string(asText(*hexDecode(hex)));
}

// The export with the given sequences, all of the one tombstone-free tenant, and its checkpoint.
struct Made {
  ExportFile exp;
  Checkpoint checkpoint;
  std::string file;  // the checkpoint's bytes
};

// Each removed range is named by a tombstone on one of the last entries, one each.
Made make(const std::vector<uint64_t>& sequences,
          const std::vector<std::pair<uint64_t, uint64_t>>& removed = {}) {
  // Builds and signs an export, has the verifier check it, and keeps the checkpoint that yields
  // together with its serialised bytes.
  std::vector<EntryView> entries;
  for (uint64_t s : sequences) entries.push_back(sampleEntry(s));
  // Range k goes on the k-th entry from the end. For sequences 1, 2, 3, 7, 8, 9 and the range 4 to
  // 6, the entry with sequence 9 carries the tombstone. There must be no more ranges than entries,
  // or the unsigned index wraps around.
  for (size_t k = 0; k < removed.size(); ++k) {
    entries[entries.size() - 1 - k].Tombstone =
        TombstoneView{removed[k].first,
                      removed[k].second,
                      "retention",
                      "ops@example",
                      "p-7",
                      0,
                      0,
                      *parseRFC3339("2024-04-01T00:00:00Z")};
  }
  // Tombstones have to be in place by now, because the entries are handed over to be built into
  // the export.
  Made m{makeExport(std::move(entries)), {}, {}};
  auto verified = veskverify::VerifyAndCheckpointBytes(writeExport(m.exp), {});
  EXPECT_TRUE(verified.ok());
  EXPECT_TRUE(verified->Made.has_value()) << ::testing::PrintToString(verified->Result.Errors);
  m.checkpoint = std::move(*verified->Made);
  m.file = *veskverify::CheckpointBytes(m.checkpoint);
  return m;
}

// The same file with its length field and digest set again to fit its bytes, as a forger would.
std::string resealed(std::string file) {
  // Drops the old digest. The length field counts the whole file including the digest, so 32 is
  // added back below.
  file.resize(file.size() - 32);
  const uint64_t length = file.size() + 32;
  // The schema line "vesk.checkpoint/1\n" is 18 bytes, so the eight-byte length starts at offset
  // 18, most significant byte first. It is set before hashing because the digest covers it.
  for (int i = 0; i < 8; ++i) file[18 + i] = static_cast<char>(length >> (8 * (7 - i)));
  return file + sha256(file);
}

// Where each part of the entries' section starts, counted from the file's end.
size_t leafAt(const Made& m, size_t k) {
  // The leaves, 32 bytes each, are the last thing before the digest. With five of them, leaf 0
  // starts 32 + 160 = 192 bytes from the end and leaf 2 starts 128 from it.
  return m.file.size() - 32 - m.checkpoint.Leaves.size() * 32 + k * 32;
}
// A run takes 16 bytes, eight for its first sequence and eight for its count, and the runs sit
// directly before the leaves.
size_t runsAt(const Made& m) {
  return leafAt(m, 0) - m.checkpoint.Sequences.size() * 16;
}

TEST(CheckpointFile, IsLaidOutAsTheManualDescribes) {
  const Made m = make({1, 2, 3, 4, 5});
  const Checkpoint& c = m.checkpoint;
  const TreeHead& h = m.exp.Header.Head;
  Layout want;
  // The schema line has no length in front of it, unlike the texts that follow.
  want.raw("vesk.checkpoint/1\n").number(0, 8);  // the length, filled in below
  want.text("tenant-acme").text(hash::DeriveLogID("tenant-acme")).text(hexEncode(logKey().pub));
  want.number(2, 1);  // the key embedded in the export
  want.text(h.Algorithm).text(h.LogID).number(h.Index, 8).text(h.RootHash).number(h.TreeSize, 8);
  want.text(formatRFC3339(h.SignedAt)).number(h.PreAnchor ? 1 : 0, 1).text(asText(h.Signature));
  // Written out a second time to get its size and digest, which relies on the writer giving the
  // same bytes for the same export.
  const std::string exportText = writeExport(m.exp);
  want.text("").number(exportText.size(), 8).raw(sha256(exportText));
  want.text(formatRFC3339(m.exp.Header.ExportedAt)).number(1, 8).number(5, 8).text("CONSISTENT");
  want.number(c.Warnings.size(), 4);
  for (const auto& w : c.Warnings) want.text(w);
  // These two are taken from the checkpoint itself, since the export does not determine them.
  want.text(c.Tool).text(veskverify::FormatTime(c.MadeAt));
  // Five entries in one run, then that run: first sequence 1, count 5.
  want.number(5, 8).number(1, 8).number(1, 8).number(5, 8);
  // Leaves are stored as 32 raw bytes, while the export holds them as hexadecimal.
  for (const EntryView& e : m.exp.Entries) want.raw(hexBytes(e.Leaf));
  // The digest is not appended yet, so its 32 bytes are added by hand. The length goes in first
  // and the digest last, because the digest covers everything before it.
  const uint64_t length = want.bytes.size() + 32;
  for (int i = 0; i < 8; ++i) want.bytes[18 + i] = static_cast<char>(length >> (8 * (7 - i)));
  want.raw(sha256(want.bytes));
  // Compared as hexadecimal so that a mismatch prints legibly.
  EXPECT_EQ(hexEncode(asBytes(m.file)), hexEncode(asBytes(want.bytes)));
}

TEST(CheckpointFile, ReadsBackAsWritten) {
  // The hole from 4 to 6 is accounted for by a tombstone, hence the verdict OkWithGaps and two
  // runs of three.
  const Made m = make({1, 2, 3, 7, 8, 9}, {{4, 6}});
  auto read = veskverify::ReadCheckpointBytes(m.file);
  ASSERT_TRUE(read.ok()) << read.error().Message;
  // Writing the result again and getting the same bytes covers the fields not checked one by one
  // below.
  EXPECT_EQ(*veskverify::CheckpointBytes(*read), m.file);
  EXPECT_EQ(read->Verdict, veskverify::Verdict::OkWithGaps);
  ASSERT_EQ(read->Sequences.size(), 2u);
  EXPECT_EQ(read->Sequences[0].First, 1u);
  EXPECT_EQ(read->Sequences[0].Count, 3u);
  EXPECT_EQ(read->Sequences[1].First, 7u);
  EXPECT_EQ(read->Sequences[1].Count, 3u);
  ASSERT_EQ(read->Leaves.size(), 6u);
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(hexEncode(read->Leaves[k].data(), 32), m.exp.Entries[k].Leaf) << k;
  }
}

// At most 34 bytes an entry, its texts and 4 KiB for consecutive sequences; each gap one run.
TEST(CheckpointFile, TakesAtMostThirtyFourBytesAnEntryPlusItsTextsAndFourKiB) {
  std::vector<uint64_t> consecutive, gapped;
  std::vector<std::pair<uint64_t, uint64_t>> removed;
  for (uint64_t s = 1; s <= 2000; ++s) consecutive.push_back(s);
  for (uint64_t s = 1; s <= 2000; ++s) {
    // Removes 50, 150 and so on up to 1950: 20 single sequences, which leaves 1980 entries in 21
    // runs.
    if (s % 100 == 50) {
      removed.emplace_back(s, s);
    } else {
      gapped.push_back(s);
    }
  }
  const Made whole = make(consecutive);
  size_t texts = whole.checkpoint.TenantID.size() + whole.checkpoint.Tool.size();
  for (const auto& w : whole.checkpoint.Warnings) texts += w.size();
  // The leaves take 32 × 2000 = 64000 bytes and the one run 16; the bound is 68000 plus the texts
  // and 4096.
  EXPECT_LE(whole.file.size(), 34 * 2000 + texts + 4096);
  // Removing an entry removes its leaf and adds a run.
  const Made gaps = make(gapped, removed);
  EXPECT_EQ(gaps.checkpoint.Sequences.size(), 21u);  // 20 gaps
  size_t gapTexts = gaps.checkpoint.TenantID.size() + gaps.checkpoint.Tool.size();
  for (const auto& w : gaps.checkpoint.Warnings) gapTexts += w.size();
  // The added 20 × 16 bytes pay for one more run per gap.
  EXPECT_LE(gaps.file.size(), 34 * gapped.size() + gapTexts + 4096 + 20 * 16);
}

struct Refusal {
  std::string name;
  std::string file;
  std::string message;
};

// Each way a file is refused, with the message that says what failed.
std::vector<Refusal> refusals() {
  // Each case damages its own copy of this file. A case is resealed when the damage lies behind
  // the length and digest checks, which would otherwise answer first; the cases aimed at those
  // checks, or at the opening schema line, are left as they are.
  const Made m = make({1, 2, 3, 4, 5});
  std::vector<Refusal> out;

  std::string leaf = m.file;
  leaf[leafAt(m, 2) + 5] ^= 0x01;
  Checkpoint forged = m.checkpoint;
  // The same bit of the same leaf as in the file above, so the root computed here is the one the
  // reader must arrive at. The head keeps its old root.
  forged.Leaves[2][5] ^= 0x01;
  const std::string forgedRoot = checkpoint::rootOfLeaves(forged.Leaves);
  out.push_back({"a leaf changed, its digest recomputed", resealed(leaf),
                 "checkpoint refused: the Merkle root of its leaves is " + forgedRoot +
                     ", its head's root_hash " + m.exp.Header.Head.RootHash});

  std::string sequence = m.file;
  // Offset 7 is the low byte of the eight-byte number, which goes from 1 to 2. Without resealing,
  // the digest reports it.
  sequence[runsAt(m) + 7] = 2;  // the run's first sequence
  out.push_back({"a sequence changed", sequence,
                 "checkpoint refused: its digest does not match its contents: the file is "
                 "damaged"});

  // The 40 bytes are the digest and the last eight of the final leaf. The declared length is
  // compared before the digest, so the message speaks of a cut.
  out.push_back({"a file cut short", m.file.substr(0, m.file.size() - 40),
                 "checkpoint refused: cut short: it holds " + std::to_string(m.file.size() - 40) +
                     " bytes of the " + std::to_string(m.file.size()) + " it declares"});

  std::string digest = m.file;
  digest.back() ^= 0x80;
  out.push_back({"a wrong digest", digest,
                 "checkpoint refused: its digest does not match its contents: the file is "
                 "damaged"});

  std::string signature = m.file;
  // The signature is stored as raw bytes and can be searched for directly. After resealing, the
  // digest matches and the signature check is what fails.
  const size_t sigAt = signature.find(asText(m.exp.Header.Head.Signature));
  signature[sigAt + 10] ^= 0x04;
  out.push_back({"a head whose signature fails", resealed(signature),
                 "checkpoint refused: its head's signature does not verify under its key: "
                 "verifier: signature does not verify under the supplied public key"});

  std::string schema = m.file;
  // Offset 16 holds the digit that ends the schema name. The schema is checked before the digest,
  // so no resealing is needed.
  schema[16] = '2';
  out.push_back({"an unknown schema", schema,
                 "checkpoint refused: unknown schema \"vesk.checkpoint/2\", this reader knows "
                 "\"vesk.checkpoint/1\""});

  std::string count = m.file;
  // The entry count and the run count, eight bytes each, stand directly before the runs.
  const size_t countAt = runsAt(m) - 16;
  // Byte 3 of eight has weight 2^32, so 0x10 adds 2^36. Times 32 bytes a leaf that is
  // 2199023255712. The 160 remaining are the five real leaves, so this is measured after the runs.
  count[countAt + 3] = 0x10;  // 2^36 + 5 entries
  out.push_back({"an entry count larger than the file", resealed(count),
                 "checkpoint refused: entry count 68719476741 needs 2199023255712 bytes of "
                 "leaves, 160 remain before the digest"});

  std::string runs = m.file;
  // Byte 2 weighs 2^40: 127 × 2^40 + 1 runs of 16 bytes each. The 176 remaining are the one real
  // run and the five leaves.
  runs[countAt + 8 + 2] = 0x7F;  // the run count
  out.push_back({"a run count larger than the file", resealed(runs),
                 "checkpoint refused: run count 139637976727553 needs 2234207627640848 bytes or "
                 "more, 176 remain before the digest"});

  // 2^31 warnings of no text would take 64 GiB as strings, many times the file.
  std::string warnings = m.file;
  // The four-byte warning count follows the verdict text directly. Each warning is reckoned at 16
  // bytes or more: four for its length and the 12 that the shortest allowed warning takes.
  const size_t warningsAt = warnings.find(veskverify::VerdictText(m.checkpoint.Verdict)) +
                            veskverify::VerdictText(m.checkpoint.Verdict).size();
  warnings[warningsAt] = static_cast<char>(0x80);
  out.push_back({"a warning count larger than the file", resealed(warnings),
                 "checkpoint refused: warning count " +
                     std::to_string(0x80000000u + m.checkpoint.Warnings.size()) + " needs " +
                     std::to_string(16 * (0x80000000u + m.checkpoint.Warnings.size())) +
                     " bytes or more, " + std::to_string(m.file.size() - 32 - warningsAt - 4) +
                     " remain before the digest"});

  // The same instant as written, with a fraction this program does not write.
  std::string time = m.file;
  const std::string signedAt = formatRFC3339(m.exp.Header.Head.SignedAt);
  const size_t timeAt = time.find(signedAt);
  // The fraction goes in before the final Z and makes the text two bytes longer, so the low byte
  // of its length, just in front of it, is raised to match. Resealing then adjusts the file's
  // length.
  time.insert(timeAt + signedAt.size() - 1, ".0");
  time[timeAt - 1] = static_cast<char>(signedAt.size() + 2);
  out.push_back({"a time written otherwise", resealed(time),
                 "checkpoint refused: head signed_at \"" + signedAt.substr(0, signedAt.size() - 1) +
                     ".0Z\" is not an RFC 3339 time as this program writes it"});

  std::string text = m.file;
  // Offset 26 follows the 18-byte schema line and the eight-byte length. 0x7F000000 plus the 11
  // letters of "tenant-acme" is 2130706443.
  text[26] = 0x7F;  // the tenant's length
  out.push_back({"a text longer than a text may be", resealed(text),
                 "checkpoint refused: tenant_id is 2130706443 bytes, more than the 16777216 a text "
                 "may hold"});

  std::string length = m.file;
  // Sets the top byte of the length, adding 2^56. Resealing would overwrite it. The lower limit of
  // 58 is the schema line, the length and the digest: 18 + 8 + 32.
  length[18] = 0x01;
  out.push_back({"a length beyond any checkpoint", length,
                 "checkpoint refused: it declares a length of " +
                     std::to_string((uint64_t{1} << 56) + m.file.size()) +
                     " bytes, outside 58 to 4294967296"});

  out.push_back(
      {"bytes after the digest", m.file + "x",
       "checkpoint refused: bytes follow the " + std::to_string(m.file.size()) + " it declares"});
  out.push_back({"an export", writeExport(m.exp),
                 "checkpoint refused: not a checkpoint: it does not start with vesk.checkpoint/"});
  return out;
}

TEST(CheckpointFile, RefusesEachDamagedForgedOrUnknownFileSayingWhatFailed) {
  for (const Refusal& r : refusals()) {
    auto read = veskverify::ReadCheckpointBytes(r.file);
    ASSERT_FALSE(read.ok()) << r.name;
    EXPECT_EQ(read.error().Kind, veskverify::ErrorKind::CheckpointRefused) << r.name;
    EXPECT_EQ(read.error().Message, r.message) << r.name;
    // Read as a pipe hands it out, a few bytes at a time and of unknown size, the same.
    TrickleSource pipe(r.file);
    // With an empty name the message carries no file name, so it can be compared with the one from
    // the in-memory reader.
    auto piped = checkpoint::read(pipe, "");
    ASSERT_FALSE(piped.ok()) << r.name;
    EXPECT_EQ(piped.error().message(), r.message) << r.name;
  }
}

TEST(CheckpointFile, ReadThroughAPipeIsTheSame) {
  const Made m = make({1, 2, 3, 5, 6}, {{4, 4}});
  TrickleSource pipe(m.file);
  auto read = checkpoint::read(pipe, "x.ckpt");
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*veskverify::CheckpointBytes(*read), m.file);
}

TEST(CheckpointFile, AFileNameComesFirstInARefusal) {
  const Made m = make({1, 2, 3});
  std::string damaged = m.file;
  // Offset 40 is the last letter of the tenant, whose text starts at 30. Without resealing, the
  // digest answers before the tenant is compared with the log id.
  damaged[40] ^= 1;
  MemorySource src(damaged);
  auto read = checkpoint::read(src, "state/acme.ckpt");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(),
            "checkpoint refused: state/acme.ckpt: its digest does not match its contents: the "
            "file is damaged");
}

// A checkpoint a reader would refuse for its fields is never written.
TEST(CheckpointFile, AWriterRefusesWhatAReaderWould) {
  const Made m = make({1, 2, 3});
  // Each change breaks one rule of a checkpoint that is otherwise good, so the message expected is
  // that rule's own.
  struct Case {
    std::string name;
    std::function<void(Checkpoint&)> change;
    std::string message;
  } cases[] = {
      {"runs that are not the leaves'", [](Checkpoint& c) { c.Sequences[0].Count = 4; },
       "checkpoint: the sequence runs hold 4 entries, the leaves 3"},
      {"a warning shorter than any the verifier gives",
       [](Checkpoint& c) { c.Warnings.push_back("short"); },
       "checkpoint: warning \"short\" is shorter than 12 bytes"},
      {"a failed verdict", [](Checkpoint& c) { c.Verdict = veskverify::Verdict::Fail; },
       "checkpoint: verdict \"FAIL\" is not that of an export that verified"},
      {"a short key", [](Checkpoint& c) { c.PublicKeyHex.pop_back(); },
       "checkpoint: public key is not 64 lower-case hexadecimal digits"},
      {"another tenant's log id", [](Checkpoint& c) { c.TenantID = "tenant-other"; },
       "checkpoint: log_id \"" + hash::DeriveLogID("tenant-acme") +
           "\" is not the one tenant_id \"tenant-other\" derives"},
      {"overlapping runs",
       [](Checkpoint& c) {
         // The first run covers 1 and 2, so the second one's start at 2 overlaps it. The counts
         // still add up to the three leaves, which keeps the check on the total from answering
         // first.
         c.Sequences = {{1, 2}, {2, 1}};
       },
       "checkpoint: sequence run 1 starts at 2, not above the run before it, which ends at 2"},
  };
  for (const Case& k : cases) {
    // A fresh copy for each case, so that the changes do not add up.
    Checkpoint c = m.checkpoint;
    k.change(c);
    auto bytes = veskverify::CheckpointBytes(c);
    ASSERT_FALSE(bytes.ok()) << k.name;
    // A refusal to write is a Usage error, while a refusal to read is CheckpointRefused.
    EXPECT_EQ(bytes.error().Kind, veskverify::ErrorKind::Usage) << k.name;
    EXPECT_EQ(bytes.error().Message, k.message) << k.name;
  }
}

}  // namespace
}  // namespace vesk::testing
