#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The one HTTPS client of the process, as the account session needs it.
namespace quillmoor::platform {

inline constexpr std::chrono::seconds REQUEST_TIMEOUT{15};

enum class HttpMethod { Get, Post };

struct HttpHeader {
  std::string name;
  std::string value;
};

// Which responses the caller reads the body of; for the others the transfer ends at the head.
enum class BodyWanted { Never, OnSuccess, Always };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<HttpHeader> headers;  // added to "accept: */*"
  std::optional<std::string> body;
  BodyWanted body_wanted = BodyWanted::OnSuccess;
};

// The request did not reach the service: not built, not sent, TLS failed, or no response head
// within REQUEST_TIMEOUT. The description is for diagnostics only.
struct HttpSendError {
  std::string description;
};

// The body could not be read in full (cut short, time limit, larger than the client holds).
struct HttpBodyError {
  std::string description;
};

struct HttpResponse {
  long status = 0;
  // Present when the body was wanted for this status.
  std::optional<std::expected<std::string, HttpBodyError>> body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Safe to call from many threads at once; blocks the calling thread.
  virtual std::expected<HttpResponse, HttpSendError> send(const HttpRequest& request) = 0;
};

}  // namespace quillmoor::platform
