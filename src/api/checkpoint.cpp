// Checkpoints in the public interface: made in the same reading as an export's verification,
// written whole or not at all, read back as hostile input, and shown.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "api/bridge.h"
#include "api/checkpoint_maker.h"
#include "checkpoint/format.h"
#include "json/writer.h"
#include "model/findings.h"
#include "model/head.h"
#include "util/atomic_file.h"
#include "util/os_error.h"
#include "util/text.h"
#include "util/timepoint.h"
#include "verifier/export_result.h"
#include "verifier/header.h"
#include "verifier/normalize.h"
#include "veskverify/veskverify.h"

namespace vesk::api {

namespace {

// The value of each hexadecimal digit (lower case, as the verifier writes digests); 0xFF for any
// other byte.
constexpr std::array<uint8_t, 256> kNibbles = [] {
  std::array<uint8_t, 256> t{};
  t.fill(0xFF);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; ++c) t['a' + c] = static_cast<uint8_t>(10 + c);
  return t;
}();

}  // namespace

veskverify::Leaf leafOf(std::string_view hex) {
  veskverify::Leaf out{};
  if (hex.size() != 2 * out.size()) return out;
  uint8_t bad = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t hi = kNibbles[static_cast<uint8_t>(hex[2 * i])];
    const uint8_t lo = kNibbles[static_cast<uint8_t>(hex[2 * i + 1])];
    bad |= hi | lo;
    out[i] = static_cast<uint8_t>(hi << 4 | (lo & 0x0F));
  }
  return bad & 0xF0 ? veskverify::Leaf{} : out;
}

Expected<size_t> DigestingSource::read(char* buf, size_t n) {
  auto got = inner_.read(buf, n);
  if (got && *got > 0) {
    sha_.update(std::string_view(buf, *got));
    size_ += *got;
  }
  return got;
}

void CheckpointMaker::entry(const EntryRef& e, std::string_view leafHex) {
  auto& runs = made_.Sequences;
  if (!runs.empty() && e.Sequence == runs.back().First + runs.back().Count) {
    ++runs.back().Count;
  } else {
    runs.push_back({e.Sequence, 1});
  }
  made_.Leaves.push_back(leafOf(leafHex));
}

veskverify::Checkpoint CheckpointMaker::finish(const veskverify::ExportResult& res,
                                               const std::string& path) {
  veskverify::Checkpoint c = std::move(made_);
  c.TenantID = res.TenantID;
  c.LogID = hash::DeriveLogID(res.TenantID);
  c.PublicKeyHex = res.PublicKeyHex;
  c.KeySource = res.KeySource;
  c.Head = checkpoint::signedHead(head_);
  c.ExportPath = path;
  c.ExportSize = src_.size();
  c.ExportSHA256 = src_.digest();
  c.ExportedAt = res.ExportedAt;
  c.FirstSequence = res.FirstSequence;
  c.LastSequence = res.LastSequence;
  c.Verdict = res.Verdict;
  c.Warnings = res.Warnings;
  c.Tool = veskverify::VersionText();
  c.MadeAt = publicTime(nowUTC());
  return c;
}

Expected<veskverify::CheckpointedExport> verifyMaking(CheckpointMaker& maker,
                                                      const std::string& path,
                                                      const veskverify::TrustInputs& trust) {
  auto verified = verifyExportObserved(
      maker.source(), kMaxExportBytes, trust.PublicKey, verifyOptions(trust),
      [&](const EntryRef& e, std::string_view leaf) { maker.entry(e, leaf); },
      maker.headerObserver());
  if (!verified) return verified.error();
  veskverify::CheckpointedExport out;
  out.Result = std::move(*verified);
  out.Result.Path = path;
  if (out.Result.OK) out.Made = maker.finish(out.Result, path);
  return out;
}

Expected<veskverify::CheckpointedExport> verifyAndCheckpoint(ByteSource& src,
                                                             const std::string& path,
                                                             const veskverify::TrustInputs& trust) {
  CheckpointMaker maker(src);
  return verifyMaking(maker, path, trust);
}

veskverify::Error checkpointReadError(const Error& e) {
  if (e.is(checkpoint::ErrRefused)) return publicError(veskverify::ErrorKind::CheckpointRefused, e);
  return publicError(veskverify::ErrorKind::CheckpointUnreadable, e.withContext("read checkpoint"));
}

veskverify::ExportResult earlierFromCheckpoint(const veskverify::Checkpoint& c,
                                               const veskverify::TrustInputs& trust) {
  veskverify::ExportResult res = veskverify::CheckpointResult(c);
  if (trust.PublicKey.empty()) return res;
  // The key is resolved as for the export: the checkpoint knows the key the export embedded only
  // when the export was verified under it.
  HeaderView h;
  if (c.KeySource == veskverify::KeySource::Embedded) h.PublicKey = c.PublicKeyHex;
  Findings f;
  resolvedKey key = resolveKey(h, trust.PublicKey, f);
  if (key.err) f.addError(key.err->message());
  const std::string algorithms[] = {c.Head.Algorithm};
  Status sigErr = VerifyTreeHead(checkpoint::treeHead(c.Head), key.key, algorithms);
  if (sigErr) f.addError(sigErr->message());
  res.KeySource = f.result.KeySource;
  res.PublicKeyHex = hexEncode(key.key);
  res.SignatureOK = !key.err && !sigErr;
  if (!f.result.Errors.empty()) {
    res.Errors = std::move(f.result.Errors);
    res.OK = false;
    res.Verdict = veskverify::Verdict::Fail;
  }
  return res;
}

}  // namespace vesk::api

namespace veskverify {

namespace {

using vesk::api::publicError;

Error unreadableExport(const vesk::Error& e) {
  return publicError(ErrorKind::ExportUnreadable, e);
}

void writeHead(vesk::json::Writer& w, const SignedHead& h) {
  w.beginObject();
  w.key("algorithm").string(h.Algorithm);
  w.key("index").unsignedInteger(h.Index);
  w.key("log_id").string(h.LogID);
  w.key("pre_anchor").boolean(h.PreAnchor);
  w.key("root_hash").string(h.RootHash);
  w.key("signature").string(vesk::base64Encode(h.Signature));
  w.key("signed_at").time(vesk::fromPublic(h.SignedAt));
  w.key("tree_size").unsignedInteger(h.TreeSize);
  w.endObject();
}

}  // namespace

Expected<CheckpointedExport> VerifyAndCheckpointFile(const std::string& path,
                                                     const TrustInputs& trust) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return unreadableExport(vesk::Error(vesk::strf("open %s: %s", path, vesk::osErrorText(errno)))
                                .withContext("open export"));
  }
  vesk::FdSource src(fd, path);
  auto made = vesk::api::verifyAndCheckpoint(src, path, trust);
  ::close(fd);
  if (!made) return unreadableExport(made.error());
  return std::move(*made);
}

Expected<CheckpointedExport> VerifyAndCheckpointBytes(std::string_view data,
                                                      const TrustInputs& trust) {
  vesk::MemorySource src(data);
  auto made = vesk::api::verifyAndCheckpoint(src, "", trust);
  if (!made) return unreadableExport(made.error());
  return std::move(*made);
}

Expected<Checkpoint> ReadCheckpointFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return publicError(ErrorKind::CheckpointUnreadable,
                       vesk::Error(vesk::strf("open %s: %s", path, vesk::osErrorText(errno)))
                           .withContext("read checkpoint"));
  }
  vesk::FdSource src(fd, path);
  auto read = vesk::checkpoint::read(src, path);
  ::close(fd);
  if (!read) return vesk::api::checkpointReadError(read.error());
  return std::move(*read);
}

Expected<Checkpoint> ReadCheckpointBytes(std::string_view data) {
  vesk::MemorySource src(data);
  auto read = vesk::checkpoint::read(src, "");
  if (!read) return vesk::api::checkpointReadError(read.error());
  return std::move(*read);
}

Expected<std::string> CheckpointBytes(const Checkpoint& checkpoint) {
  if (auto err = vesk::checkpoint::checkShape(checkpoint)) {
    return publicError(ErrorKind::Usage, err->withContext("checkpoint"));
  }
  std::string out;
  out.reserve(vesk::checkpoint::encodedSize(checkpoint));
  auto err = vesk::checkpoint::encode(checkpoint, [&](std::string_view piece) -> vesk::Status {
    out.append(piece);
    return std::nullopt;
  });
  VESK_CHECK(!err);
  return out;
}

Expected<uint64_t> WriteCheckpointFile(const Checkpoint& checkpoint, const std::string& path,
                                       bool replace) {
  if (auto err = vesk::checkpoint::checkShape(checkpoint)) {
    return publicError(ErrorKind::Usage, err->withContext("checkpoint"));
  }
  auto err = vesk::writeFileAtomically(path, replace, [&](const auto& write) {
    return vesk::checkpoint::encode(checkpoint, write);
  });
  if (err) {
    return publicError(
        err->is(vesk::ErrFileExists) ? ErrorKind::OutputExists : ErrorKind::WriteFailed,
        err->withContext("write checkpoint"));
  }
  return vesk::checkpoint::encodedSize(checkpoint);
}

ExportResult CheckpointResult(const Checkpoint& c) {
  ExportResult res;
  res.OK = true;
  res.LogID = c.LogID;
  res.TenantID = c.TenantID;
  res.ExportedAt = c.ExportedAt;
  res.EntryCount = static_cast<int64_t>(c.Leaves.size());
  res.DeclaredEntryCount = c.Leaves.size();
  res.FirstSequence = c.FirstSequence;
  res.LastSequence = c.LastSequence;
  res.HeadIndex = c.Head.Index;
  res.HeadTreeSize = c.Head.TreeSize;
  res.HeadRoot = c.Head.RootHash;
  res.HeadSignedAt = c.Head.SignedAt;
  res.RecomputedRoot = c.Head.RootHash;
  res.ChainOK = true;
  res.RootOK = true;
  res.SignatureOK = true;
  res.KeySource = c.KeySource;
  res.PublicKeyHex = c.PublicKeyHex;
  res.AnchorsOK = true;
  res.Warnings = c.Warnings;
  res.ResultSchema = vesk::kResultSchema;
  res.Verdict = c.Verdict;
  return res;
}

std::string CheckpointJSON(const Checkpoint& c) {
  vesk::json::Writer w(0);
  w.beginObject();
  w.key("entry_count").unsignedInteger(c.Leaves.size());
  w.key("export").beginObject();
  w.key("exported_at").time(vesk::fromPublic(c.ExportedAt));
  w.key("first_sequence").unsignedInteger(c.FirstSequence);
  w.key("last_sequence").unsignedInteger(c.LastSequence);
  w.key("path").string(c.ExportPath);
  w.key("sha256").string(c.ExportSHA256);
  w.key("size").unsignedInteger(c.ExportSize);
  w.key("verdict").string(VerdictText(c.Verdict));
  w.key("warnings").beginArray();
  for (const auto& warning : c.Warnings) w.string(warning);
  w.endArray();
  w.endObject();
  w.key("head");
  writeHead(w, c.Head);
  w.key("key_source").string(KeySourceText(c.KeySource));
  w.key("log_id").string(c.LogID);
  w.key("made_at").time(vesk::fromPublic(c.MadeAt));
  w.key("public_key_hex").string(c.PublicKeyHex);
  w.key("schema").string(vesk::checkpoint::kSchema);
  w.key("sequence_runs").unsignedInteger(c.Sequences.size());
  w.key("tenant_id").string(c.TenantID);
  w.key("tool").string(c.Tool);
  w.endObject();
  return w.take() + "\n";
}

}  // namespace veskverify
