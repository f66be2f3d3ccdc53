#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/records.h"
#include "auth/user_message.h"
#include "platform/http_client.h"

// Requests to the account service. Each call blocks until its one request has ended (at most
// the client's time limit); callers run it in a task, never under the account-state lock.
namespace quillmoor::auth {

// What every request shares: `path` appended to `base_url`; "authorization: Bearer <token>"
// when a token is given; a JSON body with its content type when one is given.
platform::HttpRequest make_service_request(platform::HttpMethod method, std::string_view base_url,
                                           std::string_view path,
                                           std::optional<std::string_view> bearer_token,
                                           std::optional<std::string> json_body,
                                           platform::BodyWanted body_wanted);

// Which providers the service offers, once it accepts desktop sign-in.
std::expected<ProviderFlags, UserMessage> fetch_providers(platform::HttpClient& client,
                                                          std::string_view base_url);

// The service no longer accepts the token: rejected, no session, ended, or without a user.
struct Unauthorized {
  friend bool operator==(const Unauthorized&, const Unauthorized&) = default;
};

// The user of a live session, Unauthorized, or the message the lookup failed with.
using SessionOutcome = std::variant<UserProfile, Unauthorized, UserMessage>;

using UtcClock = std::function<std::chrono::system_clock::time_point()>;
std::chrono::system_clock::time_point system_now();

// Looks the session of `credential` up; the profile carries the credential's provider.
SessionOutcome fetch_session(platform::HttpClient& client, std::string_view base_url,
                             const Credential& credential, const UtcClock& now = system_now);

}  // namespace quillmoor::auth
