#pragma once
// SHA-256 by OpenSSL's one-shot digest, apart from the library's own hashing: the digest a test
// expects of bytes the library reports a digest of.

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "util/text.h"

namespace vesk::testing {

// The lower-case hex SHA-256 of data.
inline std::string sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  return hexEncode(md, n);
}

}  // namespace vesk::testing
