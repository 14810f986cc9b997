/*
 * Makes fresh private keys with OpenSSL, turns them into PEM text through memory BIOs, and reads
 * such text back. generate chooses the key type, pkcs8 the plain or encrypted form, and the makers
 * join the two. Failing to make or write a key throws, while PEM text that cannot be read gives
 * empty bytes.
 */
#include "support/witness_keys.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace vesk::testing {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// data points into the BIO's own buffer, which has no terminating NUL, so the text is copied by
// length. The copy stays valid after pkcs8 frees the BIO.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

KeyPtr generate(const std::string& type) {
  // The call is variadic: RSA reads its bit count as a size_t, so the literal must have that type,
  // EC reads a curve name, and types such as ED25519 read nothing more.
  EVP_PKEY* key = type == "RSA"  ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024})
                  : type == "EC" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                                 : EVP_PKEY_Q_keygen(nullptr, nullptr, type.c_str());
  if (!key) throw std::runtime_error("could not make a " + type + " key");
  return KeyPtr(key, EVP_PKEY_free);
}

// The key as PEM PKCS#8, encrypted under passphrase when one is given.
std::string pkcs8(EVP_PKEY* key, const std::string& passphrase = "") {
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  const int ok =
      passphrase.empty()
          ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
          : PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), passphrase.data(),
                                          static_cast<int>(passphrase.size()), nullptr, nullptr);
  if (ok != 1) throw std::runtime_error("could not write a key");
  return bioText(bio.get());
}

}  // namespace

WitnessKeyPEM freshWitnessKey() {
  KeyPtr key = generate("ED25519");
  WitnessKeyPEM out{pkcs8(key.get()), Bytes(32)};
  size_t len = out.pub.size();
  EVP_PKEY_get_raw_public_key(key.get(), out.pub.data(), &len);
  return out;
}

std::string encryptedWitnessKeyPEM(const std::string& passphrase) {
  // The temporary key lives until the full expression ends, so the raw pointer is valid throughout
  // pkcs8.
  return pkcs8(generate("ED25519").get(), passphrase);
}

std::string otherKeyPEM(const std::string& type) {
  return pkcs8(generate(type).get());
}

Bytes publicKeyOfPEM(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  Bytes pub(32);
  size_t len = pub.size();
  // The null test comes first, so text that did not parse never reaches the second call. RSA and
  // EC keys have no raw form there and also give empty bytes.
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1) return {};
  return pub;
}

void writeKeyFile(const std::string& path, const std::string& text, mode_t mode) {
  // The unnamed stream is destroyed at the end of this statement, so the file is closed before its
  // mode is set.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

}  // namespace vesk::testing
