#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "certs/test_certs.h"

// A stand-in for the account service: a real HTTPS server on 127.0.0.1 (an ephemeral port)
// with a certificate from a CA made for the run. Tests script what each method and path
// answers and read back what was requested.
namespace quillmoor::test {

struct ScriptedResponse {
  // How the answer ends.
  enum class Ending {
    Complete,     // head and the whole body
    StallInBody,  // head (announcing the whole body), the first body bytes, then nothing more
    CloseInBody,  // head (announcing the whole body), the first body bytes, then the connection
                  // closes
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // content-type defaults to JSON
  std::string body;
  std::chrono::milliseconds delay_before_head{0};
  Ending ending = Ending::Complete;
  std::size_t body_bytes_before_ending = 0;  // for StallInBody and CloseInBody
};

// Shorthand for a complete answer with a JSON body.
ScriptedResponse json_response(int status, std::string body);

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;

  // Every value of the header `name` (lower case).
  std::vector<std::string> header_values(std::string_view name) const;
  bool has_header(std::string_view name) const { return !header_values(name).empty(); }
};

class FakeAccountService {
 public:
  // Starts with a fresh CA and server certificate, or with the given ones.
  static std::expected<std::unique_ptr<FakeAccountService>, std::string> start();
  static std::expected<std::unique_ptr<FakeAccountService>, std::string> start(TestPki pki);

  // Stops the server; stalled and delayed answers are released first.
  ~FakeAccountService();
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  // "https://127.0.0.1:<port>", without a trailing slash.
  std::string base_url() const;
  int port() const;
  // The CA that issued the server certificate, to build a client that trusts it.
  const std::string& ca_pem() const;

  // From now on every request with this method ("GET", "POST") and path gets `response`.
  // Unscripted requests get 404 with an empty body.
  void answer(std::string_view method, std::string_view path, ScriptedResponse response);

  // Everything received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;

  struct Impl;

 private:
  explicit FakeAccountService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmoor::test
