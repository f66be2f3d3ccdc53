#pragma once

#include <chrono>

namespace quillmoor::auth {

// How long a sign-in waits for the browser to come back, from the moment the browser opened.
inline constexpr std::chrono::seconds SIGN_IN_TIMEOUT{300};

}  // namespace quillmoor::auth
