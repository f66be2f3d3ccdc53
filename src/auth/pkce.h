#pragma once

#include <string>
#include <string_view>

// The PKCE values of a sign-in attempt (S256).
namespace quillmoor::auth {

// 32 bytes from the operating system's entropy source as base64url: 43 characters. Used for
// the verifier and for the state value.
std::string random_token();

// base64url of SHA-256 over the verifier's bytes.
std::string code_challenge(std::string_view verifier);

}  // namespace quillmoor::auth
