#pragma once

#include <expected>
#include <filesystem>
#include <string>

// The service's state folder: the development CA's certificate, which the development build of
// the program trusts, and the server certificate for 127.0.0.1 with its key.
namespace quillmoor::devservice {

struct StateFiles {
  std::filesystem::path ca_certificate;
  std::filesystem::path server_certificate;
  std::filesystem::path server_key;
};

StateFiles state_files(const std::filesystem::path& folder);

// Makes the CA and the server certificate on first use; later calls keep what is there. The CA's
// key is never written, so nothing but this server carries a certificate the CA vouches for.
std::expected<StateFiles, std::string> ensure_state(const std::filesystem::path& folder);

}  // namespace quillmoor::devservice
