/*
 * Restricts a server's SSL_CTX to TLS 1.2 or later with fixed lists of cipher suites and key
 * exchange groups, and returns kInvalid if the library refuses one of them.
 */
#include "app/platform/terminal/tls_profile.h"

namespace quorvane::terminal {
namespace {

constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr char kTls13Suites[] =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr char kTlsGroups[] = "X25519:P-256:P-384";

}  // namespace

Status ApplyServerTlsProfile(SSL_CTX* ctx) {
  // Stops at the first refusal, so after an error ctx may be partly configured.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1 ||
      SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1 ||
      SSL_CTX_set1_groups_list(ctx, kTlsGroups) != 1) {
    return Status(Code::kInvalid, "the TLS library does not offer the required cipher suites");
  }
  // Lets idle connections give back their read and write buffers.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  return Status::Ok();
}

}  // namespace quorvane::terminal
