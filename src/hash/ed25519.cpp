/*
 * Wraps OpenSSL's one-shot signing and verification for raw 32-byte keys and 64-byte signatures,
 * reporting failure as false or empty bytes; signing and reading the public key first check that
 * the key is non-null and of the Ed25519 type.
 */
#include "hash/ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace vesk {

namespace {

using MdContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool isEd25519(const PrivateKey& key) {
  return key && EVP_PKEY_get_id(key.get()) == EVP_PKEY_ED25519;
}

}  // namespace

bool ed25519Verify(const Bytes& key, std::string_view msg, const Bytes& sig) {
  if (key.size() != 32 || sig.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  MdContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 hashes the message itself; OpenSSL refuses a
  // named digest here.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  // Compared with 1 because OpenSSL may return a negative value on error, which would count as
  // true.
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

PrivateKey holdPrivateKey(EVP_PKEY* key) {
  return PrivateKey(key, EVP_PKEY_free);
}

Bytes ed25519Sign(const PrivateKey& key, std::string_view msg) {
  if (!isEd25519(key)) return {};
  MdContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Bytes sig(64);
  size_t len = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len,
                     reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) != 1 ||
      len != sig.size()) {
    // The error queue belongs to the thread, so entries left here could be mistaken for a later
    // call's failure.
    ERR_clear_error();
    return {};
  }
  return sig;
}

Bytes ed25519PublicKey(const PrivateKey& key) {
  if (!isEd25519(key)) return {};
  Bytes pub(32);
  size_t len = pub.size();
  // len goes in as the buffer's room and comes back as the bytes written, so anything but 32 is
  // refused.
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size()) {
    ERR_clear_error();
    return {};
  }
  return pub;
}

}  // namespace vesk
