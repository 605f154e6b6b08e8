// A self-signed certificate for TLS tests of the terminal server, made with
// the openssl command (installed by the test command).
#pragma once

#include <filesystem>
#include <string>

namespace quorvane::testing {

struct TestCertificate {
  std::string cert;  // PEM files in the directory given to Make
  std::string key;
};

// Writes cert.pem and key.pem for localhost into `dir` (created if needed).
// False when openssl fails.
bool MakeTestCertificate(const std::filesystem::path& dir, TestCertificate* out);

}  // namespace quorvane::testing
