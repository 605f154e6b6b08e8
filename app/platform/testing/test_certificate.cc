/*
 * Runs the openssl command through the shell to write a self-signed certificate and an unencrypted
 * key, valid for two days. The exit status decides the result, and the paths in `out` are set even
 * on failure.
 */
#include "app/platform/testing/test_certificate.h"

#include <cstdlib>

namespace quorvane::testing {

bool MakeTestCertificate(const std::filesystem::path& dir, TestCertificate* out) {
  std::filesystem::create_directories(dir);
  out->cert = (dir / "cert.pem").string();
  out->key = (dir / "key.pem").string();
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + out->key +
                          " -out " + out->cert +
                          " -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost"
                          " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace quorvane::testing
