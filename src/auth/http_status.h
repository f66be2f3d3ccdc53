#pragma once

namespace quillmoor::auth {

// What the account service's answers count as success. Redirects are not followed, so a 3xx
// answer is no success either.
inline bool is_success_status(long status) {
  return status >= 200 && status <= 299;
}

}  // namespace quillmoor::auth
