#pragma once
// Certificates carried in time-stamp tokens, parsed by OpenSSL and owned through unique_ptr,
// with the few accessors the token checks need.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "der/reader.h"
#include "util/error.h"
#include "util/text.h"

namespace vesk {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct EvpMdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter>;

// A certificate as a token carries it: the encoding exactly as received (what certificate hashes
// cover) and OpenSSL's parsed form of it.
struct TokenCertificate {
  Bytes der;
  X509Ptr x509;
};

// Parses one DER certificate. Fails with OpenSSL's reason when it does not parse, and when bytes
// follow the certificate.
Expected<TokenCertificate> parseCertificate(std::span<const uint8_t> der);

// The certificate's serial number in the DER reader's form, or nullopt when it has none.
std::optional<der::Integer> certSerialNumber(const X509* cert);
// The encoding of the certificate's issuer Name as it appears in the certificate; empty when
// OpenSSL cannot give it. The view is valid while the certificate lives.
std::span<const uint8_t> certIssuerName(const X509* cert);
// The subjectKeyIdentifier extension's key identifier; empty when there is none. The view is
// valid while the certificate lives.
std::span<const uint8_t> certSubjectKeyID(const X509* cert);

// The digest of data with the given algorithm (SHA-1, SHA-256, SHA-384, SHA-512, ...).
Bytes digestOf(const EVP_MD* md, std::span<const uint8_t> data);

// The reason text of the oldest error in OpenSSL's queue, or fallback when the queue is empty.
// Clears the queue either way, so no stale error leaks into a later message.
std::string takeOpenSSLError(std::string_view fallback);

}  // namespace vesk
