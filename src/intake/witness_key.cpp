#include "intake/witness_key.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "util/descriptor.h"
#include "util/os_error.h"
#include "util/text.h"

namespace vesk {

namespace {

// Memory holding bytes of the key, cleansed when it goes away.
class CleansedKeyBuffer {
 public:
  explicit CleansedKeyBuffer(size_t size) : bytes_(new char[size]), size_(size) {}
  ~CleansedKeyBuffer() { OPENSSL_cleanse(bytes_.get(), size_); }
  CleansedKeyBuffer(const CleansedKeyBuffer&) = delete;
  CleansedKeyBuffer& operator=(const CleansedKeyBuffer&) = delete;
  char* data() { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_;
};

// A PEM block as PEM_read_bio_ex gives it, from the secure heap, cleansed and freed when it goes
// away.
struct WitnessPemBlock {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  ~WitnessPemBlock() {
    OPENSSL_secure_clear_free(data, static_cast<size_t>(len > 0 ? len : 0));
    OPENSSL_secure_free(header);
    OPENSSL_secure_free(name);
  }
};

Error keyError(const std::string& path, std::string_view what) {
  return Error(strf("witness key %s %s", path, what));
}

// "a" or "an" before a key type's name, as the name is spelled out letter by letter.
std::string_view articleFor(std::string_view typeName) {
  return !typeName.empty() && std::strchr("AEFHILMNORSX", typeName.front()) ? "an" : "a";
}

// The open file is the user's own regular file, which no one else may read, write or search.
Status checkPrivateFile(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return Error(strf("examine witness key %s: %s", path, osErrorText(errno)));
  }
  if (!S_ISREG(st.st_mode)) return keyError(path, "is not a regular file");
  if (st.st_uid != ::geteuid()) return keyError(path, "belongs to another user");
  if ((st.st_mode & 077) != 0) {
    return keyError(path, strf("is open to group or others (mode %04o): make it private with "
                               "chmod 600",
                               static_cast<unsigned>(st.st_mode & 07777)));
  }
  return std::nullopt;
}

// Reads the whole open file into buf; the number of bytes, or an error when it does not fit.
Expected<size_t> readInto(int fd, CleansedKeyBuffer& buf, const std::string& path) {
  size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(strf("read witness key %s: %s", path, osErrorText(errno)));
    if (n == 0) return got;
    got += static_cast<size_t>(n);
  }
  return keyError(path, strf("is larger than %zu bytes", kMaxWitnessKeyFileBytes));
}

// The key of a PEM block: an unencrypted PKCS#8 Ed25519 private key, or why it is not one.
Expected<PrivateKey> keyOfBlock(const WitnessPemBlock& pem, const std::string& path) {
  const std::string_view label = pem.name ? pem.name : "";
  const bool encryptedHeader = pem.header && std::strstr(pem.header, "ENCRYPTED") != nullptr;
  if (label == "ENCRYPTED PRIVATE KEY" || encryptedHeader) {
    return keyError(path,
                    "is encrypted: it must be an unencrypted key, protected by its file instead "
                    "(mode 0600, owned by you, in a folder only you can reach)");
  }
  if (label == "RSA PRIVATE KEY") return keyError(path, "is an RSA key, not an Ed25519 key");
  if (label == "EC PRIVATE KEY") return keyError(path, "is an EC key, not an Ed25519 key");
  if (label != "PRIVATE KEY") {
    return keyError(path, strf("holds a PEM block %s, not a private key", quote(label)));
  }
  const unsigned char* at = pem.data;
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, pem.len), PKCS8_PRIV_KEY_INFO_free);
  PrivateKey key = holdPrivateKey(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
  ERR_clear_error();
  if (!key || at != pem.data + pem.len) {
    return keyError(path, "is not a PKCS#8 private key OpenSSL can read");
  }
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    const char* type = EVP_PKEY_get0_type_name(key.get());
    const std::string name = type ? type : "unknown";
    return keyError(path, strf("is %s %s key, not an Ed25519 key", articleFor(name), name));
  }
  return key;
}

}  // namespace

Expected<PrivateKey> readWitnessKey(const std::string& path) {
  // Non-blocking, so that a FIFO planted where the key goes cannot hold the open up.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ELOOP) {
      return keyError(path, "is a symbolic link; it is not followed: name the key file itself");
    }
    return Error(strf("open witness key %s: %s", path, osErrorText(errno)));
  }
  VESK_RETURN_IF_ERROR(checkPrivateFile(fd.get(), path));
  CleansedKeyBuffer buf(kMaxWitnessKeyFileBytes + 1);
  auto size = readInto(fd.get(), buf, path);
  if (!size) return size.error();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(buf.data(), static_cast<int>(*size)), BIO_free);
  WitnessPemBlock pem;
  if (!bio || PEM_read_bio_ex(bio.get(), &pem.name, &pem.header, &pem.data, &pem.len,
                              PEM_FLAG_SECURE | PEM_FLAG_EAY_COMPATIBLE) != 1) {
    ERR_clear_error();
    return keyError(path,
                    "holds no PEM private key: give an Ed25519 key in PKCS#8 PEM form, as "
                    "`openssl genpkey -algorithm ed25519` writes it");
  }
  return keyOfBlock(pem, path);
}

}  // namespace vesk
