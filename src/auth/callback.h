#pragma once

#include <string_view>
#include <vector>

#include "auth/auth.h"
#include "url/url.h"

// The rules a callback URL's query must follow before its code is accepted.
namespace quillmoor::auth {

// Exactly 43 bytes, each A-Z, a-z, 0-9, "-" or "_".
bool is_valid_code(std::string_view text);

// The pairs whose key is "code", in order.
std::vector<url::FormPairs::value_type> code_pairs(const url::FormPairs& pairs);

// A key other than "code", "state" and "error".
bool has_unexpected_key(const url::FormPairs& pairs);

bool has_error_key(const url::FormPairs& pairs);

// "The sign-in response was invalid. Please try again."
CallbackOutcome invalid_callback_error();

}  // namespace quillmoor::auth
