#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// An HTTPS server written straight on a TLS socket on 127.0.0.1, for what a server library will
// not do: it keeps every connection alive after an answer, and it can take a request and then
// close the connection without sending any head, which a client sees exactly as a kept-alive
// connection that died under it.
namespace quillmoor::test {

struct SocketAnswer {
  enum class Kind { Respond, CloseBeforeHead };

  Kind kind = Kind::Respond;
  int status = 200;
  std::string body;  // sent as JSON with its content length; the connection stays open
};

SocketAnswer respond(int status, std::string body);
// Reads the whole request, then closes the connection without answering.
SocketAnswer close_before_head();

class TlsSocketServer {
 public:
  // Starts with a fresh CA and a server certificate for 127.0.0.1.
  static std::expected<std::unique_ptr<TlsSocketServer>, std::string> start();

  // Ends every open connection and waits for the server's threads.
  ~TlsSocketServer();
  TlsSocketServer(const TlsSocketServer&) = delete;
  TlsSocketServer& operator=(const TlsSocketServer&) = delete;

  // "https://127.0.0.1:<port>", without a trailing slash.
  std::string base_url() const;
  const std::string& ca_pem() const;

  // From now on requests with this method and path take these answers in turn; the last one
  // repeats. Unscripted requests get 404 with an empty body.
  void answer(std::string_view method, std::string_view path, std::vector<SocketAnswer> answers);

  // How many requests with this method and path arrived, answered or not.
  std::size_t received(std::string_view method, std::string_view path) const;

  struct Impl;

 private:
  explicit TlsSocketServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmoor::test
