/*
 * Makes the random tokens and the S256 challenge of a sign-in attempt. A token is 32 bytes from
 * getrandom; a challenge is the SHA-256 digest of a verifier, taken through OpenSSL's EVP
 * interface. Both are encoded with base64url.
 */
#include "auth/pkce.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "auth/base64url.h"

namespace quillmoor::auth {

std::string random_token() {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may fill fewer bytes than asked, so the loop asks again for the rest; an
    // interrupted call is retried without advancing.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without entropy there is no safe attempt; the caller's lock turns this into the
      // storage message.
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  return base64url_encode(bytes);
}

std::string code_challenge(std::string_view verifier) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
          1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-256 failed");
  }
  return base64url_encode(digest);
}

}  // namespace quillmoor::auth
