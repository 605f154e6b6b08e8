// The TLS a server of the region offers: TLS 1.2 and 1.3, the forward-secret
// AEAD suites of the widely used "intermediate" server profile only (ECDHE key
// exchange; AES-GCM or ChaCha20-Poly1305), and record buffers given back by
// idle connections. One profile for every listener (TN3270 and the web page).
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "app/platform/base/status.h"

namespace quorvane::net {

// Applies the profile to a server context and loads its certificate chain
// and private key (PEM files): kInvalid when the TLS library does not offer
// the profile or the key does not match the certificate, kNoAccess when a
// file cannot be loaded; kInvalid too when one of the two is not given.
Status LoadServerTls(SSL_CTX* ctx, const std::string& cert_file, const std::string& key_file);

}  // namespace quorvane::net
