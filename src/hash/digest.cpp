#include "hash/digest.h"

#include <openssl/sha.h>

namespace vesk::hash {

Digest sha256(std::string_view b) {
  Digest d;
  ::SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), d.data());
  return d;
}

void hexDigest(const Digest& d, char* out) {
  static const char kHex[] = "0123456789abcdef";
  for (uint8_t byte : d) {
    *out++ = kHex[byte >> 4];
    *out++ = kHex[byte & 0xF];
  }
}

std::string hexDigest(const Digest& d) {
  std::string out(64, '\0');
  hexDigest(d, out.data());
  return out;
}

std::string SHA256Hex(std::string_view b) {
  return hexDigest(sha256(b));
}

Expected<std::string> HashObject(const canon::Value& v) {
  auto bytes = CanonicalJSON(v);
  if (!bytes) return bytes.error();
  return SHA256Hex(*bytes);
}

Expected<std::string> HashObject(const json::Value& v) {
  auto bytes = CanonicalJSON(v);
  if (!bytes) return bytes.error();
  return SHA256Hex(*bytes);
}

std::string Chain(std::string_view prevHash, std::string_view entry) {
  std::string_view past = prevHash.empty() ? kGenesis : prevHash;
  std::string buf;
  buf.reserve(past.size() + 1 + entry.size());
  buf.append(past);
  buf.push_back('\0');
  buf.append(entry);
  return SHA256Hex(buf);
}

std::string DeriveLogID(std::string_view tenantID) {
  std::string buf;
  buf.reserve(kLogIDPrefix.size() + tenantID.size());
  buf.append(kLogIDPrefix);
  buf.append(tenantID);
  return std::string(kLogIDPrefix) + SHA256Hex(buf);
}

}  // namespace vesk::hash
