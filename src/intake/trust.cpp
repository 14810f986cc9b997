#include "intake/trust.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "attestation/x509.h"
#include "der/reader.h"
#include "intake/files.h"
#include "json/value.h"
#include "util/os_error.h"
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

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// The line starting at pos (without its newline and trailing blanks) and the position after it.
std::string_view lineAt(std::string_view s, size_t pos, size_t& next) {
  size_t nl = s.find('\n', pos);
  size_t end = nl == std::string_view::npos ? s.size() : nl;
  next = nl == std::string_view::npos ? s.size() : nl + 1;
  std::string_view line = s.substr(pos, end - pos);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

// The type a BEGIN or END line names ("-----BEGIN T-----" gives T), or nullopt when the line
// does not have that shape.
std::optional<std::string_view> typeOf(std::string_view line, std::string_view opener) {
  if (!line.starts_with(opener) || !line.ends_with(kDashes) ||
      line.size() < opener.size() + kDashes.size()) {
    return std::nullopt;
  }
  return line.substr(opener.size(), line.size() - opener.size() - kDashes.size());
}

// Where the lines that matter for block boundaries are, found in one pass over the text, so
// that no BEGIN line has to scan the rest of the text for its END line.
struct PemIndex {
  // END lines as (type, line start), sorted: the END line that closes a BEGIN line is the first
  // of its type after it.
  std::vector<std::pair<std::string_view, size_t>> ends;
  // Starts of the lines that begin with a BEGIN or END marker, ascending. Each holds '-', which
  // base64 does not allow, so no block whose body holds one of them decodes.
  std::vector<size_t> markers;
};

PemIndex indexPem(std::string_view s) {
  PemIndex index;
  for (size_t pos = 0, next = 0; pos < s.size(); pos = next) {
    std::string_view line = lineAt(s, pos, next);
    if (s.substr(pos).starts_with(kBegin)) {
      index.markers.push_back(pos);
    } else if (auto type = typeOf(line, kEnd)) {
      index.markers.push_back(pos);
      index.ends.emplace_back(*type, pos);
    }
  }
  std::sort(index.ends.begin(), index.ends.end());
  return index;
}

// What earlier blocks learned that later ones can reuse. Blocks are read in text order.
struct PemScan {
  // Lines from colonRunFrom up to colonRunEnd all hold ':'; the line at colonRunEnd does not
  // (or is the end of the text).
  size_t colonRunFrom = std::string_view::npos;
  size_t colonRunEnd = 0;
  // The last body (its first line and its END line) that did not decode. BEGIN lines among the
  // headers of a block share its body, and each of them would otherwise decode it again.
  std::optional<std::pair<size_t, size_t>> failedBody;
};

// The start of the first line at or after pos that holds no ':', or the end of the text.
size_t firstLineWithoutColon(std::string_view s, size_t pos, PemScan& scan) {
  if (pos >= scan.colonRunFrom && pos <= scan.colonRunEnd) return scan.colonRunEnd;
  size_t at = pos;
  while (at < s.size()) {
    size_t next = 0;
    if (lineAt(s, at, next).find(':') == std::string_view::npos) break;
    at = next;
  }
  scan.colonRunFrom = pos;
  scan.colonRunEnd = at;
  return at;
}

// Decodes the block whose BEGIN line starts at pos; nullopt when it is not a well-formed block.
// `next` is set past the block, or past the BEGIN line when the block is not well formed. The
// first lines after the BEGIN line that hold ':' are headers; the body runs from the first line
// without ':' to the END line.
std::optional<PemBlock> pemBlockAt(std::string_view s, const PemIndex& index, PemScan& scan,
                                   size_t pos, size_t& next) {
  auto type = typeOf(lineAt(s, pos, next), kBegin);
  if (!type) return std::nullopt;
  auto end = std::lower_bound(index.ends.begin(), index.ends.end(), std::pair(*type, next));
  if (end == index.ends.end() || end->first != *type) return std::nullopt;
  size_t endLine = end->second;
  size_t body = std::min(endLine, firstLineWithoutColon(s, next, scan));
  if (*std::lower_bound(index.markers.begin(), index.markers.end(), body) < endLine) {
    return std::nullopt;
  }
  if (scan.failedBody == std::pair(body, endLine)) return std::nullopt;
  std::string text;
  for (size_t at = body; at < endLine;) {
    size_t after = 0;
    for (char c : lineAt(s, at, after)) {
      if (c != ' ' && c != '\t' && c != '\r') text.push_back(c);
    }
    at = after;
  }
  auto der = base64Decode(text, true);
  if (!der) {
    scan.failedBody = std::pair(body, endLine);
    return std::nullopt;
  }
  PemBlock block;
  block.type = *type;
  block.hasHeaders = body > next;
  block.der = std::move(*der);
  lineAt(s, endLine, next);
  return block;
}

// Every well-formed PEM block of the text, in order. A BEGIN line whose block is not well formed
// is skipped, and the search goes on from the line after it.
std::vector<PemBlock> pemBlocks(std::string_view s) {
  PemIndex index = indexPem(s);
  PemScan scan;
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
    if (auto block = pemBlockAt(s, index, scan, at, next)) out.push_back(std::move(*block));
    pos = next;
  }
  return out;
}

// The certificate when the bytes are exactly one DER-encoded X.509 certificate, else null.
X509Ptr parseRoot(const Bytes& der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();  // a skipped block leaves nothing behind for later checks
  if (!cert || p != der.data() + der.size()) return nullptr;
  return cert;
}

// The hash of a certificate's subject name in the form path lookups ask for it (the hash of the
// name's canonical form, as OpenSSL's directory lookups use it), read without parsing the rest
// of the certificate; nullopt when the subject cannot be found in strict DER.
std::optional<unsigned long> subjectHash(const Bytes& der) {
  der::Reader top(der);
  auto cert = top.readSequence();
  if (!cert || !top.empty()) return std::nullopt;
  auto tbs = cert->readSequence();
  if (!tbs) return std::nullopt;
  const der::Tag version{der::Class::ContextSpecific, true, 0};
  auto v = tbs->readOptional(version);
  if (!v) return std::nullopt;
  for (int skip = 0; skip < 4; ++skip) {  // serial number, signature, issuer, validity
    if (!tbs->readAny()) return std::nullopt;
  }
  auto subject = tbs->readAny();
  if (!subject) return std::nullopt;
  const unsigned char* p = subject->encoding.data();
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(
      d2i_X509_NAME(nullptr, &p, static_cast<long>(subject->encoding.size())), X509_NAME_free);
  if (!name || p != subject->encoding.data() + subject->encoding.size()) {
    ERR_clear_error();
    return std::nullopt;
  }
  int ok = 0;
  unsigned long hash = X509_NAME_hash_ex(name.get(), nullptr, nullptr, &ok);
  ERR_clear_error();
  if (!ok) return std::nullopt;
  return hash;
}

// The roots of a bundle not parsed yet, by the hash of their subject. Parsing a certificate is
// most of what a root costs, and a path lookup asks for few subjects, so a root is parsed and put
// into the store only when a lookup first asks for its subject.
struct RootIndex {
  std::mutex mu;
  std::vector<Bytes> ders;
  std::vector<bool> loaded;
  std::unordered_multimap<unsigned long, size_t> bySubject;

  // Parses and adds to the store every root under this hash not parsed before.
  void load(X509_STORE* store, unsigned long hash) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<size_t> todo;
    auto [from, to] = bySubject.equal_range(hash);
    for (auto it = from; it != to; ++it) todo.push_back(it->second);
    add(store, todo);
  }
  void loadAll(X509_STORE* store) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<size_t> todo(ders.size());
    for (size_t k = 0; k < todo.size(); ++k) todo[k] = k;
    add(store, todo);
  }

 private:
  // The roots are parsed first and then put into the store under its lock all at once, so that a
  // lookup on another thread never sees some of the roots of a subject without the others.
  void add(X509_STORE* store, const std::vector<size_t>& todo) {
    std::vector<X509Ptr> certs;
    for (size_t k : todo) {
      if (loaded[k]) continue;
      loaded[k] = true;
      if (X509Ptr cert = parseRoot(ders[k])) certs.push_back(std::move(cert));
    }
    if (certs.empty() || X509_STORE_lock(store) != 1) return;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (const X509Ptr& cert : certs) {
      X509_OBJECT* object = X509_OBJECT_new();
      if (!object || X509_OBJECT_set1_X509(object, cert.get()) != 1 ||
          sk_X509_OBJECT_push(objects, object) <= 0) {
        X509_OBJECT_free(object);
      }
    }
    sk_X509_OBJECT_sort(objects);
    X509_STORE_unlock(store);
    ERR_clear_error();
  }
};

int rootIndexSlot() {
  static const int slot = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

// The store's lookup by subject: loads the roots of that name, then hands back one certificate of
// that name the store holds, as a directory lookup does (the store keeps its reference; the
// caller takes its own from ret).
int lookupRootsBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                         X509_OBJECT* ret) {
  if (type != X509_LU_X509 || name == nullptr) return 0;
  auto* index = static_cast<RootIndex*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  int ok = 0;
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  ERR_clear_error();
  if (!ok || index == nullptr || store == nullptr) return 0;
  index->load(store, hash);
  if (X509_STORE_lock(store) != 1) return 0;
  X509_OBJECT* found =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* cert = found ? X509_OBJECT_get0_X509(found) : nullptr;
  X509_STORE_unlock(store);
  if (cert == nullptr || X509_OBJECT_set1_X509(ret, cert) != 1) return 0;
  X509_free(cert);  // ret refers to the store's certificate without a reference of its own
  return 1;
}

X509_LOOKUP_METHOD* rootLookupMethod() {
  static X509_LOOKUP_METHOD* method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("vesk TSA roots");
    if (m) X509_LOOKUP_meth_set_get_by_subject(m, lookupRootsBySubject);
    return m;
  }();
  return method;
}

// Indexes the bundle's certificates, each distinct encoding once, and returns whether the bundle
// holds a certificate at all. Blocks are parsed in order until one parses; the others are parsed
// when a lookup first asks for their subject (a block whose subject cannot be read without
// parsing it is parsed now, for its subject). The store thus holds all the roots of a subject or
// none, as its lookups expect. Adding each root to the store at once would cost the square of the
// bundle's size, since the store scans for a duplicate on every addition.
bool indexRoots(RootIndex& index, const std::vector<PemBlock>& blocks) {
  std::unordered_set<std::string_view> seen;
  bool any = false;
  for (const auto& block : blocks) {
    if (block.type != "CERTIFICATE" || block.hasHeaders) continue;
    std::string_view encoding(reinterpret_cast<const char*>(block.der.data()), block.der.size());
    if (seen.contains(encoding)) continue;
    std::optional<unsigned long> hash = any ? subjectHash(block.der) : std::nullopt;
    if (!hash) {
      X509Ptr cert = parseRoot(block.der);
      if (!cert) continue;
      int ok = 0;
      hash = X509_NAME_hash_ex(X509_get_subject_name(cert.get()), nullptr, nullptr, &ok);
      ERR_clear_error();
      if (!ok) continue;
      any = true;
    }
    seen.insert(encoding);
    index.bySubject.emplace(*hash, index.ders.size());
    index.ders.push_back(block.der);
    index.loaded.push_back(false);
  }
  return any;
}

// One member of the witness trust object: where its decoded identifier lies in a buffer of
// identifiers, and where its value lies in the text.
struct trustMember {
  uint32_t name = 0;
  uint32_t nameSize = 0;
  uint32_t value = 0;
  uint32_t valueSize = 0;
};

// The kind of a value whose text is known to be valid JSON.
json::Kind kindOfValid(std::string_view text) {
  return json::Cursor(text).peek().value();
}

// The witness trust file's words in its messages.
constexpr KeyMapWords kWitnessWords = {
    "witness trust must be a JSON object mapping witness IDs to public keys",
    "witness trust file names no trusted keys",
    "witness trust contains an empty or padded witness ID",
    "witness trust key for",
};

// The tenant keys' words in their messages.
constexpr KeyMapWords kTenantKeyWords = {
    "keys must be a JSON object mapping tenant IDs to public keys",
    "keys file names no tenant keys",
    "keys contain an empty or padded tenant ID",
    "key for tenant",
};

}  // namespace

Expected<std::string> normalizeExportFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Error(strf("open %s: %s", path, osErrorText(errno))).withContext("open export");
  }
  FdSource src(fd, path);
  auto data = NormalizeExportReader(src);
  ::close(fd);
  return data;
}

Expected<veskverify::ExportResult> verifyExportFile(const std::string& path, const Bytes& pubKey,
                                                    const VerifyOptions& opts) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Error(strf("open %s: %s", path, osErrorText(errno))).withContext("open export");
  }
  FdSource src(fd, path);
  auto res = verifyExportSource(src, kMaxExportBytes, pubKey, opts);
  ::close(fd);
  return res;
}

Expected<CertPool> loadTSARoots(const std::string& path) {
  if (path.empty()) return CertPool();
  auto pem = readWholeFile(path, kMaxTrustFileBytes);
  if (!pem) return pem.error().withContext("read TSA roots");
  return ParseTSARootsPEM(*pem);
}

Expected<CertPool> ParseTSARootsPEM(std::string_view pem) {
  if (trimSpace(pem).empty()) return Error("verifier: TSA roots PEM is empty");
  auto index = std::make_shared<RootIndex>();
  // The index lives as long as the store that looks roots up in it.
  CertPool pool(X509_STORE_new(), [index](X509_STORE* s) { X509_STORE_free(s); });
  X509_LOOKUP* lookup =
      pool && rootLookupMethod() ? X509_STORE_add_lookup(pool.get(), rootLookupMethod()) : nullptr;
  if (!lookup || X509_LOOKUP_set_method_data(lookup, index.get()) != 1 ||
      X509_STORE_set_ex_data(pool.get(), rootIndexSlot(), index.get()) != 1) {
    ERR_clear_error();
    return Error("verifier: cannot create a certificate pool");
  }
  if (!indexRoots(*index, pemBlocks(pem))) {
    return Error("verifier: TSA roots PEM contains no certificates");
  }
  return pool;
}

size_t loadAllRoots(const CertPool& pool) {
  if (auto* index = static_cast<RootIndex*>(X509_STORE_get_ex_data(pool.get(), rootIndexSlot()))) {
    index->loadAll(pool.get());
  }
  return static_cast<size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(pool.get())));
}

Expected<std::optional<WitnessKeys>> loadWitnessTrust(const std::string& path) {
  if (path.empty()) return std::optional<WitnessKeys>();
  auto content = readWholeFile(path, kMaxTrustFileBytes);
  if (!content) return content.error().withContext("read witness trust");
  auto keys = parseWitnessTrust(*content);
  if (!keys) return keys.error();
  return std::optional<WitnessKeys>(std::move(*keys));
}

Expected<WitnessKeys> parseWitnessTrust(std::string_view content) {
  return parseKeyMap(content, kWitnessWords);
}

Expected<KeyMap> parseTenantKeys(std::string_view content) {
  return parseKeyMap(content, kTenantKeyWords);
}

Expected<KeyMap> parseKeyMap(std::string_view content, const KeyMapWords& words) {
  // Offsets into the text fit in 32 bits: every caller caps the file far below that.
  VESK_CHECK(content.size() <= UINT32_MAX);
  if (auto err = json::validate(content)) return err->withContext(words.shape);
  const std::string_view doc = trimSpace(content);
  const json::Kind kind = kindOfValid(doc);
  if (kind != json::Kind::Object && kind != json::Kind::Null) {
    return Error(strf("cannot decode a JSON %s as an object", json::kindName(kind).data()))
        .withContext(words.shape);
  }
  // Every member as a small record into the text: the identifiers decoded once into one buffer,
  // the values left as they stand until their turn comes.
  std::string names;
  std::vector<trustMember> members;
  if (kind == json::Kind::Object) {
    std::string name;
    json::CheckedMembers scan(doc);
    json::StringToken token;
    std::string_view value;
    while (scan.next(token, value)) {
      name.clear();
      json::appendDecoded(token, name);
      const json::Kind valueKind = kindOfValid(value);
      if (valueKind != json::Kind::String && valueKind != json::Kind::Null) {
        return Error(strf("cannot decode a JSON %s as a string for %s",
                          json::kindName(valueKind).data(), quote(name)))
            .withContext(words.shape);
      }
      members.push_back(trustMember{
          static_cast<uint32_t>(names.size()), static_cast<uint32_t>(name.size()),
          static_cast<uint32_t>(value.data() - doc.data()), static_cast<uint32_t>(value.size())});
      names += name;
    }
  }
  auto idOf = [&names](const trustMember& m) {
    return std::string_view(names).substr(m.name, m.nameSize);
  };
  // A repeated identifier: the later value counts. A stable sort keeps repeats in file order, so
  // the last of each run is the one that counts.
  std::stable_sort(members.begin(), members.end(),
                   [&](const trustMember& a, const trustMember& b) { return idOf(a) < idOf(b); });
  if (members.empty()) return Error(std::string(words.empty));
  KeyMap keys;
  std::string text;
  for (size_t k = 0; k < members.size(); ++k) {
    const std::string_view id = idOf(members[k]);
    if (k + 1 < members.size() && idOf(members[k + 1]) == id) continue;
    if (trimSpace(id).empty() || trimSpace(id).size() != id.size()) {
      return Error(std::string(words.padded));
    }
    const std::string_view value = doc.substr(members[k].value, members[k].valueSize);
    text.clear();
    if (kindOfValid(value) == json::Kind::String) {
      json::Cursor reader(value);
      // Cannot fail: the whole text was checked before.
      VESK_CHECK(!reader.readString(text));
    }
    auto key = ParsePublicKey(text);
    if (!key) return key.error().withContext(strf("%s %s", words.keyFor, quote(id)));
    keys.emplace_hint(keys.end(), std::string(id), std::move(*key));
  }
  return keys;
}

}  // namespace vesk
