/*
 * Prepares a caller's SSL_CTX in a fixed order: protocol versions, cipher and group lists, then
 * the certificate chain and the private key. The first step that fails ends the work and becomes
 * the returned Status. The steps act on the caller's context directly and nothing is rolled back,
 * so after an error it keeps what was already set.
 */
#include "app/platform/net/tls_profile.h"

#include <openssl/err.h>

namespace quorvane::net {
namespace {

constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
// A list of its own, because OpenSSL configures TLS 1.3 suites through a separate call; the list
// for TLS 1.2 has no effect on them.
constexpr char kTls13Suites[] =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr char kTlsGroups[] = "X25519:P-256:P-384";

// The reason of the TLS library's last error, as "reason (library)".
std::string LastTlsError() {
  // The code has to be read before the queue is cleared. The texts can be looked up afterwards, as
  // they depend on the code alone; either may be null, hence the fallbacks.
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  const char* reason = ERR_reason_error_string(e);
  const char* lib = ERR_lib_error_string(e);
  std::string text = reason != nullptr ? reason : "unknown error";
  if (lib != nullptr) text += std::string(" (") + lib + ")";
  return text;
}

}  // namespace

Status LoadServerTls(SSL_CTX* ctx, const std::string& cert_file, const std::string& key_file) {
  if (cert_file.empty() || key_file.empty()) {
    return Status(Code::kInvalid, "TLS needs both a certificate and a key file");
  }
  SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 |
                               SSL_OP_NO_TLSv1_1 | SSL_OP_NO_COMPRESSION | SSL_OP_SINGLE_DH_USE);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1 ||
      SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1 ||
      SSL_CTX_set1_groups_list(ctx, kTlsGroups) != 1) {
    return Status(Code::kInvalid, "the TLS library does not offer the required cipher suites");
  }
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1) {
    return Status(Code::kNoAccess,
                  "cannot load TLS certificate " + cert_file + ": " + LastTlsError());
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return Status(Code::kNoAccess, "cannot load TLS key " + key_file + ": " + LastTlsError());
  }
  // Comes last because it compares two things the context must already hold, the certificate and
  // the key.
  if (SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    return Status(Code::kInvalid, "TLS key " + key_file + " does not match the certificate");
  }
  return Status::Ok();
}

}  // namespace quorvane::net
