/*
 * Builds JSON POST requests to the account service, adding a bearer authorization header only when
 * a token is given, and treats only 2xx statuses as success.
 */
#include "auth/service_request.h"

namespace quillmoor::auth {

platform::HttpRequest service_post(const Auth& auth, std::string_view path, std::string body,
                                   std::optional<std::string_view> bearer_token,
                                   platform::BodyWanted body_wanted) {
  platform::HttpRequest request;
  request.method = platform::HttpMethod::Post;
  request.url = auth.account_service_url();
  // The path is appended with no separator added, so it must carry its own leading slash.
  request.url += path;
  if (bearer_token) {
    std::string value = "Bearer ";
    value += *bearer_token;
    request.headers.push_back({"authorization", std::move(value)});
  }
  request.headers.push_back({"content-type", "application/json"});
  request.body = std::move(body);
  request.body_wanted = body_wanted;
  return request;
}

bool is_success(long status) {
  // Only 2xx counts: 204 succeeds, while 199 and 300 fail.
  return status >= 200 && status <= 299;
}

}  // namespace quillmoor::auth
