#include "support/fake_account_service.h"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "certs/deleter.h"

namespace quillmoor::test {
namespace {

// Converts each character through unsigned char because std::tolower is undefined for negative
// char values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

ScriptedResponse json_response(int status, std::string body) {
  ScriptedResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// Compares names exactly, so name must already be lower case to match the stored names. An absent
// header gives an empty vector.
std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (key == name) values.push_back(value);
  }
  return values;
}

struct FakeAccountService::Impl {
  TestPki pki;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread listener;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopping_changed;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, ScriptedResponse> answers;
  std::vector<RecordedRequest> requests;

  // Waits until `delay` has passed or the service stops; false when it stops.
  bool wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    // wait_for with a predicate returns true as soon as stopping is set, so the negation is true
    // only when the whole delay passed.
    return !stopping_changed.wait_for(lock, delay, [this] { return stopping; });
  }
  // Blocks for as long as the service runs; only the destructor's notify ends it.
  void wait_until_stopping() {
    std::unique_lock lock(mutex);
    stopping_changed.wait(lock, [this] { return stopping; });
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    ScriptedResponse script;
    {
      std::lock_guard lock(mutex);
      // The request is recorded before the lookup, so unscripted requests that get 404 also appear
      // in requests().
      RecordedRequest record{request.method, request.path, {}, request.body};
      for (const auto& [name, value] : request.headers) {
        // The server library adds these itself; they were not sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
          continue;
        }
        // Names are lower-cased to match RecordedRequest; values and their order are kept.
        record.headers.emplace_back(lower(name), value);
      }
      requests.push_back(std::move(record));
      const auto it = answers.find({request.method, request.path});
      if (it == answers.end()) {
        response.status = 404;
        return;
      }
      // The script is copied so the delay and body can play out without holding the mutex, which
      // leaves answer() and requests() usable in the meantime.
      script = it->second;
    }

    // A zero delay skips the wait. If the service stops during the wait, the handler returns
    // without applying the scripted status, headers or body.
    if (script.delay_before_head.count() > 0 && !wait(script.delay_before_head)) return;

    response.status = script.status;
    std::string content_type = "application/json";
    // Content-Type is matched in any case and passed to set_content or the provider rather than
    // set as a header. Other headers are copied as given.
    for (const auto& [name, value] : script.headers) {
      if (lower(name) == "content-type") {
        content_type = value;
      } else {
        response.set_header(name, value);
      }
    }
    if (script.ending == ScriptedResponse::Ending::Complete) {
      response.set_content(script.body, content_type);
      return;
    }
    // Caps the prefix at the body length. For a 10-byte body with body_bytes_before_ending 25, all
    // 10 bytes are sent and the connection still ends afterwards.
    const std::size_t sent_first = std::min(script.body_bytes_before_ending, script.body.size());
    const bool stall = script.ending == ScriptedResponse::Ending::StallInBody;
    // Announces the full body size, so the client expects more bytes than it receives.
    response.set_content_provider(
        script.body.size(), content_type,
        [this, body = script.body, sent_first, stall](std::size_t offset, std::size_t,
                                                      httplib::DataSink& sink) {
          // Writes only from offset up to sent_first. For a 100-byte body with 40 first bytes, a
          // call at offset 0 writes 40, then waits for stopping (StallInBody) or returns false at
          // once (CloseInBody).
          if (offset < sent_first && !sink.write(body.data() + offset, sent_first - offset)) {
            return false;
          }
          if (stall) wait_until_stopping();
          return false;  // ends the connection without the rest of the body
        });
  }
};

std::expected<std::unique_ptr<FakeAccountService>, std::string> FakeAccountService::start() {
  auto pki = make_test_pki();
  if (!pki) return std::unexpected(pki.error());
  return start(std::move(*pki));
}

std::expected<std::unique_ptr<FakeAccountService>, std::string> FakeAccountService::start(
    TestPki pki) {
  auto impl = std::make_unique<Impl>();
  impl->pki = std::move(pki);

  const auto& server_pair = impl->pki.server;
  // Memory BIOs read the PEM text in place. The unique_ptrs free the BIOs, the certificate and the
  // key on every return path.
  std::unique_ptr<BIO, Deleter<BIO_free>> cert_bio(BIO_new_mem_buf(
      server_pair.certificate_pem.data(), static_cast<int>(server_pair.certificate_pem.size())));
  std::unique_ptr<BIO, Deleter<BIO_free>> key_bio(BIO_new_mem_buf(
      server_pair.private_key_pem.data(), static_cast<int>(server_pair.private_key_pem.size())));
  std::unique_ptr<X509, Deleter<X509_free>> cert(
      PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key) return std::unexpected(std::string("could not read the server certificate"));

  // The server takes its own references to the certificate and key.
  impl->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  if (!impl->server->is_valid()) return std::unexpected(std::string("TLS server not valid"));

  Impl* raw = impl.get();
  // Captures the raw Impl pointer, which keeps its address after impl moves into
  // FakeAccountService and outlives the server it owns.
  const auto handler = [raw](const httplib::Request& request, httplib::Response& response) {
    raw->handle(request, response);
  };
  // The ".*" pattern sends every path to handle, so the answers map alone decides the reply.
  impl->server->Get(".*", handler);
  impl->server->Post(".*", handler);
  impl->server->Put(".*", handler);
  impl->server->Delete(".*", handler);
  impl->server->Patch(".*", handler);

  impl->port = impl->server->bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) return std::unexpected(std::string("could not bind 127.0.0.1"));
  impl->listener = std::thread([raw] { raw->server->listen_after_bind(); });
  // stop() only reaches a server that is already listening.
  while (!impl->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<FakeAccountService>(new FakeAccountService(std::move(impl)));
}

FakeAccountService::FakeAccountService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Sets stopping under the mutex before notifying, so a waiter checking the predicate cannot miss
// it. Handlers blocked in wait or wait_until_stopping return, which lets stop() and the join
// complete.
FakeAccountService::~FakeAccountService() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_changed.notify_all();
  impl_->server->stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

std::string FakeAccountService::base_url() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port);
}

int FakeAccountService::port() const {
  return impl_->port;
}

const std::string& FakeAccountService::ca_pem() const {
  return impl_->pki.ca.certificate_pem;
}

// A later call for the same method and path replaces the earlier response.
void FakeAccountService::answer(std::string_view method, std::string_view path,
                                ScriptedResponse response) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[{std::string(method), std::string(path)}] = std::move(response);
}

// Returns a copy taken under the lock, so the caller can read it while requests keep arriving.
std::vector<RecordedRequest> FakeAccountService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace quillmoor::test
