#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quillmoor::devservice {

struct ServerCertificates {
  std::string ca_certificate_pem;
  std::string server_certificate_pem;
  std::string server_key_pem;
};

// A fresh CA and a server certificate it signed for one IP address, all PEM.
std::expected<ServerCertificates, std::string> make_server_certificates(std::string_view ip);

}  // namespace quillmoor::devservice
