/*
 * Runs a loopback HTTP proxy that accepts only CONNECT requests and relays bytes in both
 * directions. start() takes a listening socket from listen_on_loopback and runs accept_loop on its
 * own thread. Each accepted client gets its own tunnel thread, which reads the request head,
 * connects to the named host and copies data until either side closes or the proxy stops. The
 * mutex guards the tunnel threads, the recorded heads and the client-to-server bytes, and the
 * getters return copies of these. Every waiting loop polls with kPollMs, so the destructor's
 * stopping flag is seen quickly before it joins the acceptor and then every tunnel.
 */
#include "support/connect_proxy.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "support/loopback_listener.h"

namespace quillmoor::test {
namespace {

// Owns one file descriptor and closes it on reset, on destruction, or when another socket is moved
// in. A move leaves the source at -1, so each descriptor is closed once.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Socket() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

constexpr int kPollMs = 50;

// Loops because send may write only part of the buffer. MSG_NOSIGNAL makes a closed peer return an
// error instead of raising SIGPIPE. Returns false on an error or a zero-byte send, leaving the
// rest unsent.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Tries each address from getaddrinfo in order and keeps the first socket that connects; the loop
// stops once result holds a descriptor. An empty Socket means the lookup or every connect failed.
// Failed sockets close when s leaves scope.
Socket connect_to(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return {};
  Socket result;
  for (addrinfo* a = found; a != nullptr && !result; a = a->ai_next) {
    Socket s(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
    if (s && ::connect(s.get(), a->ai_addr, a->ai_addrlen) == 0) result = std::move(s);
  }
  ::freeaddrinfo(found);
  return result;
}

}  // namespace

struct ConnectProxy::Impl {
  Socket listener;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::thread> tunnels;
  std::vector<std::string> heads;
  std::string from_client;

  // Polls rather than blocking in accept, so the stopping flag is checked every kPollMs.
  void accept_loop() {
    while (!stopping) {
      pollfd p{listener.get(), POLLIN, 0};
      if (::poll(&p, 1, kPollMs) <= 0) continue;
      Socket client(::accept(listener.get(), nullptr, nullptr));
      if (!client) continue;
      std::lock_guard lock(mutex);
      // The accepted socket moves into the thread, which owns and closes it. The lock keeps this
      // push apart from the destructor's swap of tunnels.
      tunnels.emplace_back([this, c = std::move(client)]() mutable { tunnel(std::move(c)); });
    }
  }

  // Reads the head; false when the client goes away or the proxy stops first.
  bool read_head(int fd, std::string& head, std::string& rest) {
    char buffer[4096];
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kPollMs) <= 0) continue;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      head.append(buffer, static_cast<std::size_t>(got));
      // The head ends at the first blank line. Bytes read past it were sent for the tunnel, so
      // they are returned in rest and forwarded rather than dropped.
      if (const auto end = head.find("\r\n\r\n"); end != std::string::npos) {
        rest = head.substr(end + 4);
        head.resize(end + 4);
        return true;
      }
    }
    return false;
  }

  void tunnel(Socket client) {
    std::string head, early;
    if (!read_head(client.get(), head, early)) return;
    {
      std::lock_guard lock(mutex);
      // The head is recorded before it is checked, so rejected requests also appear in
      // connect_heads.
      heads.push_back(head);
      from_client += early;
    }
    // "CONNECT host:port HTTP/1.1"
    const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
    const auto first_space = line.find(' ');
    const auto second_space = line.find(' ', first_space + 1);
    const auto authority = first_space == std::string_view::npos
                               ? std::string_view()
                               : line.substr(first_space + 1, second_space - first_space - 1);
    // Uses rfind so the colons of an IPv6 literal stay in the host: "[::1]:443" splits into
    // "[::1]" and "443".
    const auto colon = authority.rfind(':');
    if (!line.starts_with("CONNECT ") || colon == std::string_view::npos) {
      send_all(client.get(), "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    std::string host(authority.substr(0, colon));
    // Strips the brackets, so "[::1]" becomes "::1", the bare form getaddrinfo takes.
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    Socket server = connect_to(host, std::string(authority.substr(colon + 1)));
    if (!server) {
      send_all(client.get(), "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    // Sends the 200 reply first, then passes the bytes that arrived with the head to the server
    // before relaying starts, which keeps them in order.
    if (!send_all(client.get(), "HTTP/1.1 200 Connection established\r\n\r\n") ||
        !send_all(server.get(), early)) {
      return;
    }
    char buffer[16384];
    while (!stopping) {
      pollfd p[2] = {{client.get(), POLLIN, 0}, {server.get(), POLLIN, 0}};
      if (::poll(p, 2, kPollMs) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        // POLLHUP and POLLERR also lead to recv, whose zero or negative result ends the tunnel;
        // returning closes both sockets.
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t got = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        const std::string_view data(buffer, static_cast<std::size_t>(got));
        // Only client-to-server bytes are recorded, appended under the lock as they pass.
        if (i == 0) {
          std::lock_guard lock(mutex);
          from_client.append(data);
        }
        if (!send_all(i == 0 ? server.get() : client.get(), data)) return;
      }
    }
  }
};

// The acceptor thread gets a raw Impl pointer. Impl keeps its address when ownership moves into
// ConnectProxy, so the pointer stays valid until the destructor joins that thread.
std::expected<std::unique_ptr<ConnectProxy>, std::string> ConnectProxy::start() {
  auto impl = std::make_unique<Impl>();
  auto listener = listen_on_loopback();
  if (!listener) return std::unexpected(listener.error());
  impl->listener = Socket(listener->fd);
  impl->port = listener->port;
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<ConnectProxy>(new ConnectProxy(std::move(impl)));
}

ConnectProxy::ConnectProxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Joins the acceptor first so no tunnel can be added after the swap. Each tunnel sees stopping
// within one poll period and returns.
ConnectProxy::~ConnectProxy() {
  impl_->stopping = true;
  impl_->acceptor.join();
  std::vector<std::thread> tunnels;
  {
    std::lock_guard lock(impl_->mutex);
    tunnels.swap(impl_->tunnels);
  }
  for (auto& t : tunnels) t.join();
}

std::string ConnectProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<std::string> ConnectProxy::connect_heads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->heads;
}

std::string ConnectProxy::tunnelled_from_client() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->from_client;
}

}  // namespace quillmoor::test
