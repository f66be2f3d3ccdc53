/*
 * Serves scripted HTTPS answers from raw TLS sockets on loopback. start builds the TLS context
 * from a fresh test PKI, opens the listener and launches an accept thread. Each accepted
 * connection gets its own thread, which reads requests in a loop and asks next_answer, under the
 * shared mutex, for the scripted reply to its method and path. answer and received reach the same
 * maps from the test's thread. The destructor stops accepting, shuts down open sockets to wake
 * blocked reads, and joins every thread.
 */
#include "support/tls_socket_server.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <csignal>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "certs/deleter.h"
#include "certs/test_certs.h"
#include "support/loopback_listener.h"

namespace quillmoor::test {
namespace {

using SslContext = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Deleter<SSL_free>>;

// How often, in milliseconds, the accept loop rechecks stopping while no client connects.
constexpr int kPollMs = 50;
// Buffered request bytes above 1 MiB end the connection.
constexpr std::size_t kMaxRequest = 1 << 20;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    // Loops on what each write reports as sent; an error or a closed peer gives false, and the
    // rest is dropped.
    const int sent = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

struct Request {
  std::string method;
  std::string path;
};

// Reads one request (head and a body of its content length) from `pending` and the connection;
// false when the peer goes away first or sends something that is not a request.
bool read_request(SSL* ssl, std::string& pending, Request& request) {
  char buffer[16384];
  const auto fill = [&] {
    const int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(got));
    // More than kMaxRequest bytes buffered counts as a failure, the same as end of stream.
    return pending.size() <= kMaxRequest;
  };

  std::size_t head_end;
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return false;
  }
  // head keeps the CRLF that ends its last field line, so every field below ends in CRLF and the
  // scan stops exactly at head's end.
  const std::string_view head = std::string_view(pending).substr(0, head_end + 2);
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const auto first_space = line.find(' ');
  const auto second_space = line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    return false;
  }
  request.method = std::string(line.substr(0, first_space));
  request.path = std::string(line.substr(first_space + 1, second_space - first_space - 1));

  std::size_t length = 0;
  for (std::size_t at = line.size() + 2; at < head.size();) {
    const auto end = head.find("\r\n", at);
    const std::string_view field = head.substr(at, end - at);
    at = end + 2;
    const auto colon = field.find(':');
    // Names match without regard to case; a later Content-Length overrides an earlier one, and no
    // such field means no body.
    if (colon == std::string_view::npos || lower(field.substr(0, colon)) != "content-length") {
      continue;
    }
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // from_chars stops at the first non-digit, so a value like "12 " parses as 12, but one that
    // starts with a non-digit fails.
    if (std::from_chars(value.data(), value.data() + value.size(), length).ec != std::errc()) {
      return false;
    }
  }

  // Example: a blank line found at offset 40 and a Content-Length of 5 make a 49-byte request.
  const std::size_t total = head_end + 4 + length;
  while (pending.size() < total) {
    if (!fill()) return false;
  }
  // Anything after this request, such as a pipelined next one, stays in pending for the next call.
  pending.erase(0, total);
  return true;
}

}  // namespace

SocketAnswer respond(int status, std::string body) {
  return SocketAnswer{SocketAnswer::Kind::Respond, status, std::move(body)};
}

SocketAnswer close_before_head() {
  return SocketAnswer{SocketAnswer::Kind::CloseBeforeHead, 0, {}};
}

struct TlsSocketServer::Impl {
  TestPki pki;
  SslContext context;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  mutable std::mutex mutex;
  std::vector<std::thread> connections;
  std::set<int> open_sockets;  // shut down on stop to wake their threads
  struct Script {
    std::vector<SocketAnswer> answers;
    std::size_t next = 0;
  };
  std::map<std::pair<std::string, std::string>, Script> scripts;
  std::map<std::pair<std::string, std::string>, std::size_t> counts;

  void accept_loop() {
    while (!stopping) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, kPollMs) <= 0) continue;
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      // Recorded under the lock before the thread starts, so the destructor can shut this socket
      // down.
      open_sockets.insert(fd);
      connections.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Counts the request and takes its answer.
  SocketAnswer next_answer(const std::pair<std::string, std::string>& key) {
    std::lock_guard lock(mutex);
    // Counted even when unscripted, so received() sees requests that got the default 404.
    ++counts[key];
    const auto it = scripts.find(key);
    if (it == scripts.end() || it->second.answers.empty()) return respond(404, "");
    Script& script = it->second;
    // Clamps to the last answer: with two answers, the third request has next 2, and min(2, 1)
    // gives 1, so the second answer repeats.
    const std::size_t n = std::min(script.next++, script.answers.size() - 1);
    return script.answers[n];
  }

  void serve(int fd) {
    Ssl ssl(SSL_new(context.get()));
    if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
      std::string pending;
      Request request;
      // Requests are answered in turn on one connection until the peer leaves, a read fails or the
      // server stops.
      while (!stopping && read_request(ssl.get(), pending, request)) {
        const SocketAnswer answer = next_answer({request.method, request.path});
        if (answer.kind == SocketAnswer::Kind::CloseBeforeHead) {
          // Sends a close_notify only; the socket is closed after the loop, before any head is
          // written.
          SSL_shutdown(ssl.get());
          break;
        }
        const std::string head = "HTTP/1.1 " + std::to_string(answer.status) +
                                 " Answer\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(answer.body.size()) + "\r\n\r\n";
        if (!write_all(ssl.get(), head + answer.body)) break;
      }
    }
    // The SSL object goes before the descriptor it uses is closed.
    ssl.reset();
    std::lock_guard lock(mutex);
    // Erased under the lock before closing, so the destructor never shuts down a descriptor number
    // that was already closed and reused.
    open_sockets.erase(fd);
    ::close(fd);
  }
};

std::expected<std::unique_ptr<TlsSocketServer>, std::string> TlsSocketServer::start() {
  // A client that goes away while an answer is written must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);

  auto impl = std::make_unique<Impl>();
  auto pki = make_test_pki();
  if (!pki) return std::unexpected(pki.error());
  impl->pki = std::move(*pki);

  impl->context.reset(SSL_CTX_new(TLS_server_method()));
  if (!impl->context) return std::unexpected(std::string("could not make a TLS context"));
  const auto& pair = impl->pki.server;
  std::unique_ptr<BIO, Deleter<BIO_free>> cert_bio(
      BIO_new_mem_buf(pair.certificate_pem.data(), static_cast<int>(pair.certificate_pem.size())));
  std::unique_ptr<BIO, Deleter<BIO_free>> key_bio(
      BIO_new_mem_buf(pair.private_key_pem.data(), static_cast<int>(pair.private_key_pem.size())));
  std::unique_ptr<X509, Deleter<X509_free>> cert(
      PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key || SSL_CTX_use_certificate(impl->context.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(impl->context.get(), key.get()) != 1) {
    return std::unexpected(std::string("could not load the server certificate"));
  }

  auto listener = listen_on_loopback();
  if (!listener) return std::unexpected(listener.error());
  impl->listener = listener->fd;
  impl->port = listener->port;
  // The thread keeps the Impl address, which stays valid when the unique_ptr moves into the
  // server.
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<TlsSocketServer>(new TlsSocketServer(std::move(impl)));
}

TlsSocketServer::TlsSocketServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TlsSocketServer::~TlsSocketServer() {
  impl_->stopping = true;
  // Joining the acceptor first means no connection thread is added after the list is taken below.
  impl_->acceptor.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(impl_->mutex);
    // Shutdown makes each blocked SSL_read return, so its thread can finish.
    for (const int fd : impl_->open_sockets) ::shutdown(fd, SHUT_RDWR);
    connections.swap(impl_->connections);
  }
  // Joined outside the lock because each connection thread takes the mutex while it cleans up.
  for (auto& connection : connections) connection.join();
  ::close(impl_->listener);
}

std::string TlsSocketServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port);
}

const std::string& TlsSocketServer::ca_pem() const {
  return impl_->pki.ca.certificate_pem;
}

void TlsSocketServer::answer(std::string_view method, std::string_view path,
                             std::vector<SocketAnswer> answers) {
  std::lock_guard lock(impl_->mutex);
  // Replacing a script restarts it at its first answer; counts are kept.
  impl_->scripts[{std::string(method), std::string(path)}] = Impl::Script{std::move(answers), 0};
}

std::size_t TlsSocketServer::received(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->counts.find({std::string(method), std::string(path)});
  return it == impl_->counts.end() ? 0 : it->second;
}

}  // namespace quillmoor::test
