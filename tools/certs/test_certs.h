#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// Certificates made with OpenSSL: a CA and server certificates it issues, for one test run or
// for the development account service's state folder.
namespace quillmoor::test {

inline constexpr std::chrono::hours TEST_VALIDITY = std::chrono::days{30};

struct KeyPair {
  std::string certificate_pem;
  std::string private_key_pem;
};

struct ServerNames {
  std::vector<std::string> dns = {"localhost"};
  std::vector<std::string> ip = {"127.0.0.1"};
};

// A self-signed CA (P-256, valid from an hour ago for `validity`).
std::expected<KeyPair, std::string> make_certificate_authority(
    std::string_view common_name, std::chrono::hours validity = TEST_VALIDITY);

// A TLS server certificate issued by `ca` for the given names.
std::expected<KeyPair, std::string> issue_server_certificate(
    const KeyPair& ca, const ServerNames& names = {}, std::chrono::hours validity = TEST_VALIDITY);

// Both at once: a fresh CA and a certificate for 127.0.0.1 and localhost.
struct TestPki {
  KeyPair ca;
  KeyPair server;
};
std::expected<TestPki, std::string> make_test_pki(std::string_view ca_name = "Quillmoor Test CA");

}  // namespace quillmoor::test
