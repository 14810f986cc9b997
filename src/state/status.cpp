/*
 * Seals and unseals two small text files, a tenant's status and the state folder's shard setting,
 * and works out which shard a tenant falls in. Both files share one layout: a schema line, a
 * single body line and a closing digest line. Writing builds the body, seals it and hands the
 * bytes to the atomic writer. Reading goes the other way, through a size-capped read that follows
 * no link, then the seal check, and only then the parsing of the body. A missing file comes back
 * as nullopt, while one that fails a check is an error naming it.
 */
#include "state/status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "hash/digest.h"
#include "json/value.h"
#include "json/writer.h"
#include "util/atomic_file.h"
#include "util/os_error.h"
#include "util/text.h"
#include "verifier/normalize.h"

namespace vesk::state {

namespace {

// unseal compares the first line with the schema exactly, so changing either schema string makes
// the files already written unreadable.
constexpr std::string_view kStatusSchema = "vesk.audit-status/1";
constexpr std::string_view kShardSchema = "vesk.audit-shard/1";
constexpr std::string_view kDigestLabel = "sha256 ";
// A status holds a tenant id, which an export's header line (at most 4 MiB) bounds, and a few
// short members; a shard file holds two numbers.
constexpr size_t kMaxStatusBytes = size_t{8} << 20;
// The longest shard file that parses is 131 bytes: 18 of schema, a newline, two 19-digit numbers
// around a slash, a newline, and the 72-byte digest line.
constexpr size_t kMaxShardBytes = 256;

// The file's bytes: the schema line, the body's line, and the digest of both.
std::string sealed(std::string_view schema, std::string_view body) {
  std::string out;
  out.append(schema).append("\n").append(body).append("\n");
  // The digest covers the newline after the body too, so unseal must hash everything up to the
  // first byte of the digest line.
  const std::string digest = hash::SHA256Hex(out);
  out.append(kDigestLabel).append(digest).append("\n");
  return out;
}

Error refusedFile(std::string_view name, std::string_view why) {
  return Error(strf("%s refused: %s", std::string(name), std::string(why)));
}

// The body line of a sealed file, once its schema and digest are checked.
Expected<std::string_view> unseal(std::string_view bytes, std::string_view schema,
                                  std::string_view name) {
  const size_t first = bytes.find('\n');
  if (first == std::string_view::npos || bytes.substr(0, first) != schema) {
    return refusedFile(name, strf("it does not start with %s", std::string(schema)));
  }
  // The digest line is found by counting back from the end: 7 bytes of label, 64 hex digits and a
  // newline make 72. With the body "3/16" the shard file has 96 bytes, so first is 18, digestLine
  // is 24 and the body is the 4 bytes from 19.
  const size_t digestLine = bytes.size() < kDigestLabel.size() + 65
                                ? std::string_view::npos
                                : bytes.size() - (kDigestLabel.size() + 65);
  // The npos test has to come first: it is what keeps the indexing after it inside bytes when the
  // file is short or empty.
  if (digestLine == std::string_view::npos || digestLine <= first ||
      bytes[digestLine - 1] != '\n' || bytes.back() != '\n' ||
      bytes.substr(digestLine, kDigestLabel.size()) != kDigestLabel) {
    return refusedFile(name, "it does not end with its digest: the file is damaged");
  }
  const std::string_view stated = bytes.substr(digestLine + kDigestLabel.size(), 64);
  if (hash::SHA256Hex(bytes.substr(0, digestLine)) != stated) {
    return refusedFile(name, "its digest does not match its contents: the file is damaged");
  }
  std::string_view body = bytes.substr(first + 1, digestLine - 1 - (first + 1));
  // This also refuses a file with no body line at all. There digestLine is first + 1, the length
  // above wraps round to the largest size_t, and body becomes the digest line with its newline.
  if (body.find('\n') != std::string_view::npos) {
    return refusedFile(name, "it holds more than one line between its schema and its digest");
  }
  // The result is a view into bytes, so the caller must keep the file's content alive for as long
  // as it uses the body.
  return body;
}

// The whole regular file `name` in the folder open as dir, at most maxBytes; nullopt when there
// is none. A link where it goes is refused, not followed.
Expected<std::optional<std::string>> readSmallFile(int dir, std::string_view name,
                                                   const std::string& path, size_t maxBytes) {
  Descriptor fd(::openat(dir, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    // ENOENT is the one failure that counts as having no file; O_NOFOLLOW makes a link in the last
    // place fail with ELOOP.
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return refusedFile(path, "a symbolic link; it is not followed");
    return Error(strf("open %s: %s", path, osErrorText(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error(strf("examine %s: %s", path, osErrorText(errno)));
  if (!S_ISREG(st.st_mode)) return refusedFile(path, "not a regular file");
  // Refuses an oversized file before reading it. The loop below checks again, because the file may
  // grow after fstat.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    return refusedFile(path, strf("larger than %zu bytes", maxBytes));
  }
  FdSource src(fd.get(), path);
  std::string out;
  char buf[16 * 1024];
  for (;;) {
    auto got = src.read(buf, sizeof buf);
    if (!got) return got.error();
    if (*got == 0) break;
    out.append(buf, *got);
    if (out.size() > maxBytes) return refusedFile(path, strf("larger than %zu bytes", maxBytes));
  }
  return std::optional<std::string>(std::move(out));
}

// A member that must be a string; its text.
Expected<std::string> textMember(const json::Value& v, std::string_view member,
                                 std::string_view name) {
  const json::Value* m = v.find(member);
  if (!m || m->kind != json::Kind::String) {
    return refusedFile(name, strf("%s is missing or not a string", std::string(member)));
  }
  return m->text;
}

// A member that is a time, or null when optional.
Expected<std::optional<Time>> timeMember(const json::Value& v, std::string_view member,
                                         std::string_view name, bool optional) {
  const json::Value* m = v.find(member);
  // Only an explicit null stands for no time; an absent member is refused even when optional. When
  // optional is false a successful result always holds a time, which parseStatus relies on when it
  // dereferences twice.
  if (optional && m && m->isNull()) return std::optional<Time>();
  if (!m || m->kind != json::Kind::String) {
    return refusedFile(name, strf("%s is missing or not a time", std::string(member)));
  }
  auto t = parseRFC3339(m->text);
  if (!t) return refusedFile(name, strf("%s is not a time", std::string(member)));
  return std::optional<Time>(*t);
}

// At most 19 digits, so the largest value is 9999999999999999999, below 2^64, and std::stoull can
// neither overflow nor throw on text accepted here. "0" passes, while "07", "-1" and the empty
// string do not.
bool isDecimal(std::string_view s) {
  if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Absent values are written as null rather than left out, since parseStatus refuses a status that
// lacks one of these members. The body must stay on one line, or unseal refuses it.
std::string encodeStatus(const TenantStatus& s) {
  json::Writer w(0);
  w.beginObject();
  w.key("head_signed_at");
  if (s.HeadSignedAt) {
    w.time(*s.HeadSignedAt);
  } else {
    w.null();
  }
  w.key("last_checked_at").time(s.LastCheckedAt);
  w.key("last_held_at");
  if (s.LastHeldAt) {
    w.time(*s.LastHeldAt);
  } else {
    w.null();
  }
  w.key("last_outcome").string(s.LastOutcome);
  w.key("tenant_id").string(s.TenantID);
  w.key("tree_size");
  if (s.TreeSize) {
    w.unsignedInteger(*s.TreeSize);
  } else {
    w.null();
  }
  w.endObject();
  return sealed(kStatusSchema, w.take());
}

Expected<TenantStatus> parseStatus(std::string_view bytes, std::string_view name) {
  auto body = unseal(bytes, kStatusSchema, name);
  if (!body) return body.error();
  auto v = json::parse(*body);
  if (!v || v->kind != json::Kind::Object) return refusedFile(name, "its body is not an object");
  TenantStatus s;
  auto tenant = textMember(*v, "tenant_id", name);
  if (!tenant) return tenant.error();
  s.TenantID = std::move(*tenant);
  auto outcome = textMember(*v, "last_outcome", name);
  if (!outcome) return outcome.error();
  // Bounds the outcome to 1 to 32 lower-case letters and underscores, without checking it against
  // a list of known outcomes.
  if (outcome->empty() || outcome->size() > 32 ||
      outcome->find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos) {
    return refusedFile(name, "last_outcome is not an outcome");
  }
  s.LastOutcome = std::move(*outcome);
  auto checked = timeMember(*v, "last_checked_at", name, false);
  if (!checked) return checked.error();
  s.LastCheckedAt = **checked;
  auto held = timeMember(*v, "last_held_at", name, true);
  if (!held) return held.error();
  s.LastHeldAt = *held;
  auto signedAt = timeMember(*v, "head_signed_at", name, true);
  if (!signedAt) return signedAt.error();
  s.HeadSignedAt = *signedAt;
  const json::Value* size = v->find("tree_size");
  if (!size || (!size->isNull() && (size->kind != json::Kind::Number || !isDecimal(size->text)))) {
    return refusedFile(name, "tree_size is missing or not a count");
  }
  if (!size->isNull()) s.TreeSize = std::stoull(size->text);
  return s;
}

// Takes no lock, unlike writeStatus, which asks for the tenant's lock as proof that it is held.
Expected<std::optional<TenantStatus>> readStatus(const TenantFolder& folder) {
  const std::string path = folder.file(kStatusFile);
  auto bytes = readSmallFile(folder.descriptor(), kStatusFile, path, kMaxStatusBytes);
  if (!bytes) return bytes.error();
  if (!*bytes) return std::optional<TenantStatus>();
  auto s = parseStatus(**bytes, path);
  if (!s) return s.error();
  // The folder is named by the digest of its tenant's id: a status naming another tenant was
  // put there by someone else.
  const std::string& folderPath = folder.path();
  // The last part of the path is the folder's name; with no slash, rfind gives npos, adding 1
  // wraps to 0, and the whole path is used.
  const std::string own = folderPath.substr(folderPath.rfind('/') + 1);
  if (tenantFolderName(s->TenantID) != own) {
    return refusedFile(
        path, strf("it is the status of tenant %s, whose folder is another", quote(s->TenantID)));
  }
  return std::optional<TenantStatus>(std::move(*s));
}

Status writeStatus(const TenantFolder& folder, const TenantStatus& s, const TenantLock&) {
  const std::string bytes = encodeStatus(s);
  return writeFileAtomicallyAt(folder.descriptor(), std::string(kStatusFile),
                               folder.file(kStatusFile), true,
                               [&](const auto& write) { return write(bytes); });
}

// Reads the first 8 digest bytes as a big-endian number and takes the remainder: bytes ending 01
// 02 after six zeros give 258, which is shard 2 of 4. The byte order must stay as it is, or
// tenants would move between shards. A count of 0 gives 0 instead of dividing by zero.
uint64_t shardOf(std::string_view tenantID, uint64_t count) {
  const hash::Digest d = hash::sha256(tenantID);
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | d[i];
  return count == 0 ? 0 : v % count;
}

// Indexes start at 0, so "3/4" is the last of four shards and "4/4" is refused, as is "0/0". A
// second slash ends up in the count, where isDecimal refuses it.
std::optional<Shard> parseShard(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view i = text.substr(0, slash), n = text.substr(slash + 1);
  if (!isDecimal(i) || !isDecimal(n)) return std::nullopt;
  Shard s{std::stoull(std::string(i)), std::stoull(std::string(n))};
  if (s.Count == 0 || s.Index >= s.Count) return std::nullopt;
  return s;
}

Expected<std::optional<Shard>> readShard(const Folder& folder) {
  const std::string path = folder.path() + "/" + std::string(kShardFile);
  auto bytes = readSmallFile(folder.descriptor(), kShardFile, path, kMaxShardBytes);
  if (!bytes) return bytes.error();
  if (!*bytes) return std::optional<Shard>();
  auto body = unseal(**bytes, kShardSchema, path);
  if (!body) return body.error();
  auto shard = parseShard(*body);
  if (!shard) return refusedFile(path, "it does not hold a shard I/N");
  return std::optional<Shard>(*shard);
}

// The shard is not checked here: the caller must pass an Index below Count, or readShard will
// refuse the file.
Status writeShard(const Folder& folder, Shard shard) {
  const std::string bytes =
      sealed(kShardSchema, std::to_string(shard.Index) + "/" + std::to_string(shard.Count));
  return writeFileAtomicallyAt(folder.descriptor(), std::string(kShardFile),
                               folder.path() + "/" + std::string(kShardFile), false,
                               [&](const auto& write) { return write(bytes); });
}

}  // namespace vesk::state
