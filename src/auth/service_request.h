#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/auth.h"
#include "platform/http_client.h"

// The requests the account commands send besides the availability and session lookups.
namespace quillmoor::auth {

// A POST of the JSON object `body` to `path` under the account service, with the bearer
// token when one is given.
platform::HttpRequest service_post(const Auth& auth, std::string_view path, std::string body,
                                   std::optional<std::string_view> bearer_token,
                                   platform::BodyWanted body_wanted);

bool is_success(long status);

}  // namespace quillmoor::auth
