#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

// A small HTTP proxy on 127.0.0.1 that only tunnels (CONNECT) and keeps what it was told:
// the CONNECT heads and every byte the client sent through the tunnel.
namespace quillmoor::test {

class ConnectProxy {
 public:
  static std::expected<std::unique_ptr<ConnectProxy>, std::string> start();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:<port>", for the proxy variables.
  std::string url() const;
  // The request heads received, e.g. "CONNECT 127.0.0.1:4433 HTTP/1.1\r\nHost: ...".
  std::vector<std::string> connect_heads() const;
  // Everything that passed from the client to the server inside the tunnels.
  std::string tunnelled_from_client() const;

  struct Impl;

 private:
  explicit ConnectProxy(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmoor::test
