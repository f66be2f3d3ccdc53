/*
 * Builds requests to the account service and reads two of its answers, the provider list and the
 * current session, without touching any account state. make_service_request gives every request
 * its address, bearer header and JSON body. fetch_providers first checks that the service accepts
 * the desktop hand-off before it reports which providers it lists. fetch_session turns the status,
 * the body, the expiry and the user id into a profile, Unauthorized or a message, and leaves it to
 * the caller to act on Unauthorized.
 */
#include "auth/account_service.h"

#include <algorithm>
#include <utility>

#include "auth/messages.h"
#include "auth/rfc3339.h"

namespace quillmoor::auth {
namespace {

// The service must announce exactly this version; any other number, higher or lower, gives
// kDesktopSignInNotLive.
constexpr std::uint32_t kNativeHandoffVersion = 2;
constexpr std::string_view kDesktopClient = "desktop";

// Inclusive range: 204 counts as success, while 199 and 304 do not.
bool is_success(long status) {
  return status >= 200 && status <= 299;
}

bool contains(const std::vector<std::string>& list, std::string_view wanted) {
  return std::find(list.begin(), list.end(), wanted) != list.end();
}

// The body of a successful response, if it arrived in full.
const std::string* complete_body(const platform::HttpResponse& response) {
  // There are two layers. A missing outer value means no body was kept. An inner one without a
  // value means the body did not arrive whole. Either gives nullptr.
  if (!response.body || !response.body->has_value()) return nullptr;
  return &**response.body;
}

}  // namespace

platform::HttpRequest make_service_request(platform::HttpMethod method, std::string_view base_url,
                                           std::string_view path,
                                           std::optional<std::string_view> bearer_token,
                                           std::optional<std::string> json_body,
                                           platform::BodyWanted body_wanted) {
  platform::HttpRequest request;
  request.method = method;
  request.url = std::string(base_url) + std::string(path);
  if (bearer_token) {
    request.headers.push_back({"authorization", "Bearer " + std::string(*bearer_token)});
  }
  if (json_body) {
    request.headers.push_back({"content-type", "application/json"});
    // The content type is added only together with a body, so a GET carries neither.
    request.body = std::move(json_body);
  }
  request.body_wanted = body_wanted;
  return request;
}

std::expected<ProviderFlags, UserMessage> fetch_providers(platform::HttpClient& client,
                                                          std::string_view base_url) {
  const auto fail = [](std::string_view text) { return std::unexpected(UserMessage(text)); };

  const auto response = client.send(make_service_request(platform::HttpMethod::Get, base_url,
                                                         "/providers", std::nullopt, std::nullopt,
                                                         platform::BodyWanted::OnSuccess));
  // A failed send and a non-2xx status both read as unreachable; a 2xx with an unreadable body is
  // reported as sign-in unavailable instead.
  if (!response || !is_success(response->status)) return fail(messages::kUnreachable);

  const std::string* body = complete_body(*response);
  if (body == nullptr) return fail(messages::kSignInUnavailable);
  const auto availability = read_availability(*body);
  if (!availability) return fail(messages::kSignInUnavailable);

  if (availability->native_handoff_version != kNativeHandoffVersion ||
      !contains(availability->native_clients, kDesktopClient)) {
    return fail(messages::kDesktopSignInNotLive);
  }

  ProviderFlags flags;
  // Each flag is set only when its wire name is listed; names the client does not know are
  // ignored.
  flags.apple = contains(availability->providers, wire_name(Provider::Apple));
  flags.google = contains(availability->providers, wire_name(Provider::Google));
  flags.microsoft = contains(availability->providers, wire_name(Provider::Microsoft));
  return flags;
}

std::chrono::system_clock::time_point system_now() {
  return std::chrono::system_clock::now();
}

SessionOutcome fetch_session(platform::HttpClient& client, std::string_view base_url,
                             const Credential& credential, const UtcClock& now) {
  const auto response = client.send(
      make_service_request(platform::HttpMethod::Get, base_url, "/api/auth/get-session",
                           credential.token, std::nullopt, platform::BodyWanted::OnSuccess));
  if (!response) return UserMessage(messages::kUnreachable);
  // Tested before the generic success check, so a rejected token becomes Unauthorized rather than
  // "unreachable".
  if (response->status == 401 || response->status == 403) return Unauthorized{};
  if (!is_success(response->status)) return UserMessage(messages::kUnreachable);

  const std::string* body = complete_body(*response);
  if (body == nullptr) return UserMessage(messages::kAccountResponseUnverified);
  const auto session = read_session_response(*body);
  if (!session) return UserMessage(messages::kAccountResponseUnverified);
  // The body parsed but holds no session, so the token is treated as no longer accepted.
  if (!session->has_value()) return Unauthorized{};

  const auto expiry = parse_rfc3339((*session)->session.expires_at);
  if (!expiry) return UserMessage(messages::kSessionExpiryInvalid);
  // An expiry equal to the current instant has already ended.
  if (to_utc_instant(now()) >= *expiry) return Unauthorized{};

  const RemoteUser& user = (*session)->user;
  // A session without a user id counts as having no user.
  if (user.id.empty()) return Unauthorized{};
  // The provider is taken from the stored credential, not from the service's answer.
  return UserProfile{user.id, user.name, user.email, user.email_verified, credential.provider};
}

}  // namespace quillmoor::auth
