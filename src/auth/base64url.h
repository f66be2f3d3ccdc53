#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quillmoor::auth {

// Base64url without padding (RFC 4648 section 5): 32 bytes become 43 characters.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

}  // namespace quillmoor::auth
