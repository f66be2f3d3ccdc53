#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "platform/http_client.h"

namespace quillmoor::platform {

// The most response body the client holds; records from the account service are a few
// hundred bytes, so anything near this is not one of them.
inline constexpr std::size_t MAX_RESPONSE_BODY = std::size_t{1} << 20;

// Builds the process's HTTPS client on libcurl. Server certificates are verified only against
// `root_certificates` (PEM, one or more certificates); the system's own store is never used.
// On failure the error describes what could not be set up.
std::expected<std::unique_ptr<HttpClient>, std::string> make_curl_http_client(
    std::string root_certificates);

}  // namespace quillmoor::platform
