/*
 * Opens files by path and turns them into what verification takes: export data, a certificate pool
 * and witness keys. The two export functions hand an open descriptor on as a source and close it
 * once the result is held. The two trust loaders treat an empty path as "not given", otherwise
 * read the file whole and pass its text to a parser that can also be called on text alone. Both
 * parsers refuse input that yields no usable entry, so a file that was named never counts as an
 * absent one.
 */
#include "cli/trust.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>

#include "cli/files.h"
#include "json/value.h"
#include "verifier/keys.h"
#include "verifier/normalize.h"
#include "verifier/verify.h"

namespace vesk {

namespace {

// One PEM block: its type, whether it carried headers, and its decoded content.
struct PemBlock {
  std::string type;
  bool hasHeaders = false;
  Bytes der;
};

// The line starting at pos (without its newline) and the position after it.
std::string_view lineAt(std::string_view s, size_t pos, size_t& next) {
  size_t nl = s.find('\n', pos);
  size_t end = nl == std::string_view::npos ? s.size() : nl;
  next = nl == std::string_view::npos ? s.size() : nl + 1;
  std::string_view line = s.substr(pos, end - pos);
  // Strips CR as well as blanks, so that files with CRLF line ends still match the dashes and the
  // END text.
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

// Decodes the block whose BEGIN line starts at pos; nullopt when it is not a well-formed block.
// `next` is set past the block, or past the BEGIN line when the block is not well formed.
std::optional<PemBlock> pemBlockAt(std::string_view s, size_t pos, size_t& next) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  std::string_view first = lineAt(s, pos, next);
  // The shortest line accepted has 16 characters, 11 of prefix and 5 of dashes, which leaves an
  // empty type.
  if (!first.ends_with(kDashes) || first.size() < kBegin.size() + kDashes.size()) {
    return std::nullopt;
  }
  PemBlock block;
  block.type = first.substr(kBegin.size(), first.size() - kBegin.size() - kDashes.size());
  std::string endLine = "-----END " + block.type + "-----";
  std::string body;
  bool inHeaders = true;
  for (size_t at = next; at < s.size();) {
    size_t after = 0;
    std::string_view line = lineAt(s, at, after);
    // The END line must repeat the type of the BEGIN line; other lines, even another block's
    // BEGIN, are taken as part of this block.
    if (line == endLine) {
      auto der = base64Decode(body, true);
      // `next` still stands just past the BEGIN line here, so the caller can go on to find a block
      // that starts inside this one.
      if (!der) return std::nullopt;
      block.der = std::move(*der);
      next = after;
      return block;
    }
    // Lines with a colon count as headers only until the first line without one, such as a blank
    // separator or the first base64 line.
    if (inHeaders && line.find(':') != std::string_view::npos) {
      block.hasHeaders = true;
    } else {
      inHeaders = false;
      for (char c : line) {
        if (c != ' ' && c != '\t' && c != '\r') body.push_back(c);
      }
    }
    at = after;
  }
  return std::nullopt;
}

// Every well-formed PEM block of the text, in order.
std::vector<PemBlock> pemBlocks(std::string_view s) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  std::vector<PemBlock> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t at = s.find(kBegin, pos);
    if (at == std::string_view::npos) break;
    if (at > 0 && s[at - 1] != '\n') {  // a BEGIN line starts a line
      pos = at + kBegin.size();
      continue;
    }
    size_t next = 0;
    if (auto block = pemBlockAt(s, at, next)) out.push_back(std::move(*block));
    // Resuming after a broken block's BEGIN line, not after its body, keeps one missing END line
    // from hiding a later block.
    pos = next;
  }
  return out;
}

// True when the bytes are exactly one DER-encoded X.509 certificate, which is added to the store.
bool addCertificate(X509_STORE* store, const Bytes& der) {
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) {
    ERR_clear_error();  // a skipped block leaves nothing behind for later checks
    return false;
  }
  // d2i_X509 moved p past what it parsed, so extra bytes after the certificate leave p short of
  // the end and the block is refused. The store takes its own reference, so cert is freed in
  // either case.
  bool ok = p == der.data() + der.size() && X509_STORE_add_cert(store, cert) == 1;
  X509_free(cert);
  return ok;
}

const char* const kWitnessShape =
    "witness trust must be a JSON object mapping witness IDs to public keys";

}  // namespace

Expected<std::string> normalizeExportFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Error(strf("open %s: %s", path.c_str(), osErrorText(errno).c_str()))
        .withContext("open export");
  }
  FdSource src(fd, path);
  // The result is held, not returned at once, so that the descriptor is closed on success and
  // failure alike.
  auto data = NormalizeExportReader(src);
  ::close(fd);
  return data;
}

Expected<Result> verifyExportFile(const std::string& path, const Bytes& pubKey,
                                  const VerifyOptions& opts) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Error(strf("open %s: %s", path.c_str(), osErrorText(errno).c_str()))
        .withContext("open export");
  }
  FdSource src(fd, path);
  auto res = verifyExportSource(src, kMaxExportBytes, pubKey, opts);
  ::close(fd);
  return res;
}

// An empty path gives a default CertPool without error, while a file that is blank or holds no
// certificate fails in ParseTSARootsPEM.
Expected<CertPool> loadTSARoots(const std::string& path) {
  if (path.empty()) return CertPool();
  auto pem = readWholeFile(path, kMaxTrustFileBytes);
  if (!pem) return pem.error().withContext("read TSA roots");
  return ParseTSARootsPEM(*pem);
}

Expected<CertPool> ParseTSARootsPEM(std::string_view pem) {
  if (trimSpace(pem).empty()) return Error("verifier: TSA roots PEM is empty");
  CertPool pool(X509_STORE_new(), X509StoreFree{});
  if (!pool) return Error("verifier: cannot create a certificate pool");
  size_t added = 0;
  for (const auto& block : pemBlocks(pem)) {
    // Blocks of another type, with headers, or that do not decode are passed over silently; only
    // ending up with no certificate at all is an error.
    if (block.type != "CERTIFICATE" || block.hasHeaders) continue;
    if (addCertificate(pool.get(), block.der)) ++added;
  }
  if (added == 0) return Error("verifier: TSA roots PEM contains no certificates");
  return pool;
}

// nullopt means that no file was named. It cannot be confused with an empty set of keys, since
// parseWitnessTrust never succeeds with one.
Expected<std::optional<WitnessKeys>> loadWitnessTrust(const std::string& path) {
  if (path.empty()) return std::optional<WitnessKeys>();
  auto content = readWholeFile(path, kMaxTrustFileBytes);
  if (!content) return content.error().withContext("read witness trust");
  auto keys = parseWitnessTrust(*content);
  if (!keys) return keys.error();
  return std::optional<WitnessKeys>(std::move(*keys));
}

// Works in two passes: texts are gathered by ID, then parsed as keys. The earlier text of a
// repeated ID is replaced before parsing, so only its last key has to be valid.
Expected<WitnessKeys> parseWitnessTrust(std::string_view content) {
  auto doc = json::parse(content);
  if (!doc) return doc.error().withContext(kWitnessShape);
  // A top-level null passes here but has no members, so it ends in the "names no trusted keys"
  // error below.
  if (doc->kind != json::Kind::Object && doc->kind != json::Kind::Null) {
    return Error(strf("cannot decode a JSON %s as an object", json::kindName(doc->kind).data()))
        .withContext(kWitnessShape);
  }
  // A repeated identifier: the later value counts.
  std::map<std::string, std::string> texts;
  for (const auto& m : doc->members) {
    if (m.value.kind != json::Kind::String && m.value.kind != json::Kind::Null) {
      return Error(strf("cannot decode a JSON %s as a string for %s",
                        json::kindName(m.value.kind).data(), quote(m.name).c_str()))
          .withContext(kWitnessShape);
    }
    texts[m.name] = m.value.text;
  }
  if (texts.empty()) return Error("witness trust file names no trusted keys");
  WitnessKeys keys;
  for (const auto& [id, text] : texts) {
    // IDs are refused rather than trimmed: " w1" has 3 characters but 2 after trimming, so it
    // cannot silently become "w1".
    if (trimSpace(id).empty() || trimSpace(id).size() != id.size()) {
      return Error("witness trust contains an empty or padded witness ID");
    }
    auto key = ParsePublicKey(text);
    if (!key) return key.error().withContext(strf("witness trust key for %s", quote(id).c_str()));
    keys[id] = std::move(*key);
  }
  return keys;
}

}  // namespace vesk
