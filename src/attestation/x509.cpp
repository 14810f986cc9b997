/*
 * Wraps OpenSSL's certificate, digest and error calls for the token checks. Results are owned
 * values or views into a live certificate, and an empty result stands for one OpenSSL could not
 * give. Parsing clears the error queue first, so the reason it reports comes from its own call.
 */
#include "attestation/x509.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace vesk {

Expected<TokenCertificate> parseCertificate(std::span<const uint8_t> der) {
  ERR_clear_error();
  const unsigned char* p = der.data();
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x) return Error(takeOpenSSLError("not an X.509 certificate"));
  // d2i_X509 moves p past what it consumed, so any distance left to the end is trailing data.
  if (p != der.data() + der.size()) {
    return Error(
        strf("%zu bytes follow the certificate", static_cast<size_t>(der.data() + der.size() - p)));
  }
  return TokenCertificate{Bytes(der.begin(), der.end()), std::move(x)};
}

std::optional<der::Integer> certSerialNumber(const X509* cert) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  if (!serial) return std::nullopt;
  unsigned char* buf = nullptr;
  // With buf null, OpenSSL allocates the encoding, which is copied and then freed. Reading it back
  // through der::Reader gives the form that decoded serials have.
  int n = i2d_ASN1_INTEGER(serial, &buf);
  if (n <= 0) return std::nullopt;
  Bytes enc(buf, buf + n);
  OPENSSL_free(buf);
  der::Reader r(enc);
  auto v = r.readInteger();
  if (!v || !r.empty()) return std::nullopt;
  return *v;
}

std::span<const uint8_t> certIssuerName(const X509* cert) {
  const unsigned char* p = nullptr;
  size_t len = 0;
  if (X509_NAME_get0_der(X509_get_issuer_name(cert), &p, &len) != 1 || !p) return {};
  return std::span<const uint8_t>(p, len);
}

std::span<const uint8_t> certSubjectKeyID(const X509* cert) {
  const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(const_cast<X509*>(cert));
  if (!id) return {};
  return std::span<const uint8_t>(ASN1_STRING_get0_data(id),
                                  static_cast<size_t>(ASN1_STRING_length(id)));
}

Bytes digestOf(const EVP_MD* md, std::span<const uint8_t> data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out, &n, md, nullptr) != 1) {
    ERR_clear_error();
    return {};
  }
  return Bytes(out, out + n);
}

std::string takeOpenSSLError(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  // The reason is null for a code with no registered text; the generic form, which includes the
  // code, is used then.
  const char* reason = ERR_reason_error_string(code);
  if (reason) return reason;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

}  // namespace vesk
