/*
 * Tests the libcurl-backed HttpClient against local TLS test servers. Each test starts a fake
 * service, builds a client whose trusted roots are that service's CA, scripts the answers, sends
 * requests and checks both the response and the requests the service recorded. The cases cover
 * which headers go out, when bodies are read by BodyWanted and status, redirects left unfollowed,
 * truncated and oversized bodies, and control characters in header values. They also cover scheme
 * limits, refused connections, concurrent sends, no resend after a dropped connection, trust
 * roots, proxy variables and the request time limit.
 */
#include "platform/curl/curl_http_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "platform/curl/builtin_roots.h"
#include "support/connect_proxy.h"
#include "support/fake_account_service.h"
#include "support/tls_socket_server.h"

namespace quillmoor::platform {
namespace {

using test::FakeAccountService;
using test::ScriptedResponse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// EXPECT cannot end the calling test from inside a helper, so a failed start is recorded with its
// error text and null comes back; callers then ASSERT on the pointer before using it.
std::unique_ptr<FakeAccountService> start_service() {
  auto service = FakeAccountService::start();
  EXPECT_TRUE(service) << service.error();
  return service ? std::move(*service) : nullptr;
}

// Same pattern as start_service: a client that fails to build from the PEM roots records the error
// and yields null.
std::unique_ptr<HttpClient> client_trusting(std::string roots) {
  auto client = make_curl_http_client(std::move(roots));
  EXPECT_TRUE(client) << client.error();
  return client ? std::move(*client) : nullptr;
}

// Sets only url and body_wanted; callers add method, headers or body afterwards as each test
// needs.
HttpRequest get(std::string url, BodyWanted wanted = BodyWanted::OnSuccess) {
  HttpRequest request;
  request.url = std::move(url);
  request.body_wanted = wanted;
  return request;
}

// Names only, duplicates collapsed, so a test can assert the exact set of headers sent whatever
// their order.
std::set<std::string> header_names(const test::RecordedRequest& request) {
  std::set<std::string> names;
  for (const auto& [name, value] : request.headers) names.insert(name);
  return names;
}

// A port on 127.0.0.1 that was free a moment ago: nothing listens there.
int closed_port() {
  // Binding to port 0 lets the kernel pick a free port, getsockname reads it back, and closing the
  // socket leaves nothing listening there, so a later connect is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // sin_port is in network byte order; ntohs gives the host-order number that goes into a URL.
  return ntohs(address.sin_port);
}

// Every test gets a fresh service and a client trusting only that service's CA, so no scripts,
// recorded requests or connections carry over between tests.
class CurlHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = start_service();
    ASSERT_TRUE(service_);
    client_ = client_trusting(service_->ca_pem());
    ASSERT_TRUE(client_);
  }
  std::string url(std::string_view path) const { return service_->base_url() + std::string(path); }

  std::unique_ptr<FakeAccountService> service_;
  std::unique_ptr<HttpClient> client_;  // declared after the service: closes its connections first
};

TEST_F(CurlHttpClientTest, GetSendsAcceptAndTheRequestsHeadersOnly) {
  service_->answer("GET", "/api/auth/get-session", test::json_response(200, R"({"a":1})"));
  auto request = get(url("/api/auth/get-session"));
  // A quote, a backslash and a non-ASCII character show the value travels byte for byte, with no
  // escaping added.
  request.headers.push_back({"authorization", "Bearer tok\"en\\é"});

  const auto response = client_->send(request);
  ASSERT_TRUE(response) << response.error().description;
  EXPECT_EQ(response->status, 200);
  ASSERT_TRUE(response->body.has_value());
  // body is an optional around an expected: the outer layer says whether the body was read at all,
  // the inner one whether reading it succeeded.
  ASSERT_TRUE(response->body->has_value());
  EXPECT_EQ(**response->body, R"({"a":1})");

  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& seen = requests[0];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.path, "/api/auth/get-session");
  // Exactly these three: the client adds host and accept on its own and nothing else, for instance
  // no user-agent.
  EXPECT_THAT(header_names(seen), UnorderedElementsAre("host", "accept", "authorization"));
  EXPECT_THAT(seen.header_values("accept"), ElementsAre("*/*"));
  EXPECT_THAT(seen.header_values("authorization"), ElementsAre("Bearer tok\"en\\é"));
  EXPECT_EQ(seen.body, "");
}

TEST_F(CurlHttpClientTest, PostSendsTheBodyWithItsContentType) {
  service_->answer("POST", "/auth/native/exchange", test::json_response(200, R"({"token":"t"})"));
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = url("/auth/native/exchange");
  request.headers.push_back({"content-type", "application/json"});
  // Long enough that a client adding "Expect: 100-continue" would do so.
  request.body = R"({"code":")" + std::string(3000, 'c') + R"(","provider":"apple"})";

  const auto response = client_->send(request);
  ASSERT_TRUE(response) << response.error().description;
  EXPECT_EQ(response->status, 200);

  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, *request.body);
  // An exact set, so content-length is present for the known-length body and no expect or
  // transfer-encoding header was added.
  EXPECT_THAT(header_names(requests[0]),
              UnorderedElementsAre("host", "accept", "content-type", "content-length"));
  EXPECT_THAT(requests[0].header_values("content-type"), ElementsAre("application/json"));
  EXPECT_THAT(requests[0].header_values("accept"), ElementsAre("*/*"));
}

// An unwanted body is never read: the scripted body stalls, so reading it would run into the
// time limit and come back as a body error.
TEST_F(CurlHttpClientTest, ReadsTheBodyOnlyWhenWanted) {
  struct Case {
    int status;
    BodyWanted wanted;
    bool read;
  };
  // OnSuccess reads bodies for 2xx only (200, 204 and 299 read; 403 and 500 not), Never reads none
  // even for 200, and Always reads even a 500.
  const Case cases[] = {
      {200, BodyWanted::OnSuccess, true},  {204, BodyWanted::OnSuccess, true},
      {299, BodyWanted::OnSuccess, true},  {403, BodyWanted::OnSuccess, false},
      {500, BodyWanted::OnSuccess, false}, {200, BodyWanted::Never, false},
      {401, BodyWanted::Never, false},     {500, BodyWanted::Always, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.status << " wanted " << static_cast<int>(c.wanted));
    const std::string path = "/s" + std::to_string(c.status);
    // 204 carries an empty body, as a no-content status should; the other statuses carry "{}".
    ScriptedResponse script = test::json_response(c.status, c.status == 204 ? "" : "{}");
    if (!c.read) {
      // 64 bytes are promised but only 8 are sent before the stall, so a client that went on
      // reading would hang on the rest.
      script.body = std::string(64, 'x');
      script.ending = ScriptedResponse::Ending::StallInBody;
      script.body_bytes_before_ending = 8;
    }
    service_->answer("GET", path, script);
    const auto response = client_->send(get(url(path), c.wanted));
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, c.status);
    // The outer optional must be present exactly when the case expects the body to be read.
    ASSERT_EQ(response->body.has_value(), c.read);
    if (c.read) {
      ASSERT_TRUE(response->body->has_value()) << response->body->error().description;
      EXPECT_EQ(**response->body, script.body);
    }
  }
}

TEST_F(CurlHttpClientTest, RedirectsAreHandedBackNotFollowed) {
  service_->answer("GET", "/elsewhere", test::json_response(200, "{}"));
  // /providers is scripted anew for each status, and every one must come back as the response
  // itself.
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    ScriptedResponse redirect = test::json_response(status, "");
    redirect.headers = {{"Location", url("/elsewhere")}};
    service_->answer("GET", "/providers", redirect);
    const auto response = client_->send(get(url("/providers"), BodyWanted::Always));
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, status);
  }
  // Had the client followed the Location header, a recorded request for /elsewhere would fail this
  // check.
  for (const auto& request : service_->requests()) EXPECT_EQ(request.path, "/providers");
}

TEST_F(CurlHttpClientTest, BodyCutShortIsABodyError) {
  ScriptedResponse script = test::json_response(200, R"({"providers":["apple","google"]})");
  // The service closes after 10 body bytes, so the head and status 200 arrive intact and only the
  // body read fails.
  script.ending = ScriptedResponse::Ending::CloseInBody;
  script.body_bytes_before_ending = 10;
  service_->answer("GET", "/providers", script);

  const auto response = client_->send(get(url("/providers")));
  ASSERT_TRUE(response) << response.error().description;
  EXPECT_EQ(response->status, 200);
  ASSERT_TRUE(response->body.has_value());
  EXPECT_FALSE(response->body->has_value());
}

TEST_F(CurlHttpClientTest, HoldsBodiesUpToTheCapAndNoMore) {
  // MAX_RESPONSE_BODY bytes is the largest body kept; one byte more still gives a response with
  // status, but its body becomes an error.
  service_->answer("GET", "/at-cap", test::json_response(200, std::string(MAX_RESPONSE_BODY, 'a')));
  service_->answer("GET", "/over-cap",
                   test::json_response(200, std::string(MAX_RESPONSE_BODY + 1, 'a')));

  const auto at_cap = client_->send(get(url("/at-cap")));
  ASSERT_TRUE(at_cap && at_cap->body && at_cap->body->has_value());
  EXPECT_EQ((*at_cap->body)->size(), MAX_RESPONSE_BODY);

  const auto over_cap = client_->send(get(url("/over-cap")));
  ASSERT_TRUE(over_cap);
  ASSERT_TRUE(over_cap->body.has_value());
  EXPECT_FALSE(over_cap->body->has_value());
}

TEST_F(CurlHttpClientTest, HeaderValueWithAControlCharacterIsNeverSent) {
  service_->answer("GET", "/api/auth/get-session", test::json_response(200, "{}"));
  // Line feed, carriage return, NUL (built with an explicit length of 3 so the string keeps it)
  // and the control bytes 0x01, 0x1f and 0x7f.
  const std::string refused[] = {"a\nb", "a\rb", std::string("a\0b", 3), "a\x01", "a\x1f", "a\x7f"};
  for (const auto& token : refused) {
    SCOPED_TRACE(::testing::PrintToString(token));
    auto request = get(url("/api/auth/get-session"));
    request.headers.push_back({"authorization", "Bearer " + token});
    // Each is refused before anything reaches the service, as the empty request log below
    // confirms.
    EXPECT_FALSE(client_->send(request));
  }
  EXPECT_THAT(service_->requests(), IsEmpty());

  // Horizontal tab is the one control character let through, and it arrives unchanged.
  auto with_tab = get(url("/api/auth/get-session"));
  with_tab.headers.push_back({"authorization", "Bearer a\tb"});
  const auto response = client_->send(with_tab);
  ASSERT_TRUE(response) << response.error().description;
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].header_values("authorization"), ElementsAre("Bearer a\tb"));
}

TEST_F(CurlHttpClientTest, OnlyHttpsIsSpoken) {
  // Plain http to the same live port, and ftp, both fail, and the service records nothing.
  const std::string plain = "http://127.0.0.1:" + std::to_string(service_->port()) + "/providers";
  EXPECT_FALSE(client_->send(get(plain)));
  EXPECT_FALSE(client_->send(get("ftp://127.0.0.1/providers")));
  EXPECT_THAT(service_->requests(), IsEmpty());
}

TEST_F(CurlHttpClientTest, NobodyListeningIsASendError) {
  // The port comes from closed_port, so the connection is refused and send returns an error rather
  // than a response.
  EXPECT_FALSE(client_->send(get("https://127.0.0.1:" + std::to_string(closed_port()) + "/")));
}

TEST_F(CurlHttpClientTest, ServesManyThreadsAtOnce) {
  service_->answer("GET", "/providers", test::json_response(200, R"({"providers":[]})"));
  // 8 threads times 5 sends each makes 40 requests; all of them must succeed and all must reach
  // the service.
  constexpr int kThreads = 8, kEach = 5;
  std::atomic<int> ok{0};
  {
    // jthreads join when the vector leaves this inner scope, so the counts below are read only
    // after every thread has finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          const auto response = client_->send(get(url("/providers")));
          if (response && response->status == 200 && response->body && response->body->has_value())
            ++ok;
        }
      });
    }
  }
  EXPECT_EQ(ok.load(), kThreads * kEach);
  EXPECT_EQ(service_->requests().size(), static_cast<std::size_t>(kThreads * kEach));
}

// A connection the service kept alive dies under the next request before any head: the request
// did not reach the service, and it is not sent a second time.
TEST(CurlHttpClientOneRequest, RequestDroppedBeforeTheHeadIsNotSentAgain) {
  auto server = test::TlsSocketServer::start();
  ASSERT_TRUE(server) << server.error();
  const auto client = client_trusting((*server)->ca_pem());
  ASSERT_TRUE(client);
  (*server)->answer("GET", "/providers", {test::respond(200, "{}")});

  struct Case {
    HttpMethod method;
    const char* path;
    BodyWanted wanted;
  };
  const Case cases[] = {
      {HttpMethod::Get, "/api/auth/get-session", BodyWanted::OnSuccess},
      {HttpMethod::Post, "/api/auth/sign-out", BodyWanted::Never},
      {HttpMethod::Post, "/api/auth/update-user", BodyWanted::Always},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The method name as the server keys its scripts and its counts.
    const char* method = c.method == HttpMethod::Get ? "GET" : "POST";
    (*server)->answer(method, c.path, {test::close_before_head(), test::respond(200, "{}")});
    // Leaves a connection that the service keeps alive.
    ASSERT_TRUE(client->send(get((*server)->base_url() + "/providers")));

    HttpRequest request = get((*server)->base_url() + c.path, c.wanted);
    request.method = c.method;
    if (c.method == HttpMethod::Post) request.body = "{}";
    // Fails for GET and POST alike, whatever BodyWanted says: the client does not retry on a fresh
    // connection.
    EXPECT_FALSE(client->send(request));
    // One arrival only, so the 200 scripted after close_before_head is never used.
    EXPECT_EQ((*server)->received(method, c.path), 1u);
  }
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
 public:
  using Settings = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // Saves each variable's current value, or nullopt when it is unset, before applying the new one;
  // a nullopt setting unsets the variable, and the destructor puts the saved values back.
  explicit ScopedEnvironment(const Settings& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Trust comes only from the roots handed to the client: the default certificate store pointing at
// the service's CA adds nothing, and the built-in roots alone do not cover the test CA.
TEST(CurlHttpClientTrust, OnlyTheGivenRootsAreTrusted) {
  auto service = start_service();
  ASSERT_TRUE(service);
  service->answer("GET", "/providers", test::json_response(200, "{}"));
  auto other_ca = test::make_certificate_authority("Some Other CA");
  ASSERT_TRUE(other_ca) << other_ca.error();

  // Pointing OpenSSL's default store at the service's CA must change nothing.
  const std::string ca_file = ::testing::TempDir() + "quillmoor-test-ca.pem";
  std::ofstream(ca_file) << service->ca_pem();
  // SSL_CERT_FILE and SSL_CERT_DIR name OpenSSL's default store; they stay set for every case
  // below.
  const ScopedEnvironment env({{"SSL_CERT_FILE", ca_file}, {"SSL_CERT_DIR", ::testing::TempDir()}});

  struct Case {
    const char* name;
    std::string roots;
    bool trusted;
  };
  const std::string builtin(builtin_root_certificates());
  // The bundle that combines both shows extra roots beside the service's CA do not stop it from
  // being used.
  const Case cases[] = {
      {"the service's CA", service->ca_pem(), true},
      {"the built-in roots and the service's CA", builtin + service->ca_pem(), true},
      {"the built-in roots", builtin, false},
      {"another CA", other_ca->certificate_pem, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto client = client_trusting(c.roots);
    ASSERT_TRUE(client);
    const auto before = service->requests().size();
    const auto response = client->send(get(service->base_url() + "/providers"));
    EXPECT_EQ(response.has_value(), c.trusted);
    // An untrusted certificate fails the handshake, so the service records no request; a trusted
    // one adds exactly one.
    EXPECT_EQ(service->requests().size(), before + (c.trusted ? 1 : 0));
  }
}

TEST(CurlHttpClientTrust, BuildingFailsWithoutUsableRoots) {
  // Empty input, text that is not PEM, and a PEM frame around data that is not a certificate must
  // each fail to build a client with a non-empty error message.
  for (const std::string& roots : {std::string(), std::string("not a certificate"),
                                   std::string("-----BEGIN CERTIFICATE-----\nAAAA\n"
                                               "-----END CERTIFICATE-----\n")}) {
    SCOPED_TRACE(roots);
    const auto client = make_curl_http_client(roots);
    ASSERT_FALSE(client);
    EXPECT_FALSE(client.error().empty());
  }
}

// For an https address libcurl takes https_proxy/HTTPS_PROXY, then all_proxy/ALL_PROXY, and
// honours no_proxy/NO_PROXY; http_proxy and HTTP_PROXY are for http addresses only.
TEST(CurlHttpClientProxy, HttpsRequestsUseTheHttpsAndAllProxyVariables) {
  auto service = start_service();
  ASSERT_TRUE(service);
  service->answer("GET", "/api/auth/get-session", test::json_response(200, "{}"));
  auto proxy = test::ConnectProxy::start();
  ASSERT_TRUE(proxy) << proxy.error();
  const std::string via = (*proxy)->url();
  // Sent as the authorization value; the checks after the loop require that neither this value nor
  // the header name reaches the proxy in readable form.
  const std::string token = "proxy-must-not-see-this";

  struct Case {
    const char* name;
    ScopedEnvironment::Settings set;
    bool through_proxy;
  };
  const Case cases[] = {
      {"HTTPS_PROXY", {{"HTTPS_PROXY", via}}, true},
      {"https_proxy", {{"https_proxy", via}}, true},
      {"ALL_PROXY", {{"ALL_PROXY", via}}, true},
      {"all_proxy", {{"all_proxy", via}}, true},
      {"HTTP_PROXY", {{"HTTP_PROXY", via}}, false},
      {"http_proxy", {{"http_proxy", via}}, false},
      {"HTTPS_PROXY with NO_PROXY", {{"HTTPS_PROXY", via}, {"NO_PROXY", "127.0.0.1"}}, false},
      {"ALL_PROXY with no_proxy", {{"ALL_PROXY", via}, {"no_proxy", "127.0.0.1"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every proxy variable is cleared first, then the case's settings are applied; destruction
    // runs in reverse order, so env goes first and clean then restores the originals.
    const ScopedEnvironment clean({{"ALL_PROXY", std::nullopt},
                                   {"all_proxy", std::nullopt},
                                   {"HTTP_PROXY", std::nullopt},
                                   {"http_proxy", std::nullopt},
                                   {"HTTPS_PROXY", std::nullopt},
                                   {"https_proxy", std::nullopt},
                                   {"NO_PROXY", std::nullopt},
                                   {"no_proxy", std::nullopt}});
    const ScopedEnvironment env(c.set);
    // Built inside the scope, so the case's variables are in effect when the client is made and
    // when it sends.
    const auto client = client_trusting(service->ca_pem());
    ASSERT_TRUE(client);
    const auto tunnels_before = (*proxy)->connect_heads().size();
    const auto requests_before = service->requests().size();

    auto request = get(service->base_url() + "/api/auth/get-session");
    request.headers.push_back({"authorization", "Bearer " + token});
    const auto response = client->send(request);
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, 200);

    const auto heads = (*proxy)->connect_heads();
    // Going through the proxy adds exactly one CONNECT head; otherwise the count stays the same
    // and the request reaches the service directly.
    ASSERT_EQ(heads.size(), tunnels_before + (c.through_proxy ? 1 : 0));
    if (c.through_proxy) {
      // The tunnel targets the service's own host and port, so the proxy sees only where to
      // connect.
      EXPECT_TRUE(heads.back().starts_with("CONNECT 127.0.0.1:" + std::to_string(service->port())))
          << heads.back();
    }
    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), requests_before + 1);
    EXPECT_THAT(requests.back().header_values("authorization"), ElementsAre("Bearer " + token));
  }

  // Only the CONNECT heads are plaintext to the proxy; the header travels inside the TLS tunnel,
  // so neither the head text nor the tunnelled bytes may contain it.
  std::string seen;
  for (const auto& head : (*proxy)->connect_heads()) seen += head;
  seen += (*proxy)->tunnelled_from_client();
  // A lowercased copy catches the header name in any casing.
  std::string lowered = seen;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  EXPECT_EQ(lowered.find("authorization"), std::string::npos);
  EXPECT_EQ(seen.find(token), std::string::npos);
}

// A peer that takes the connection and never says anything: the real time limit ends it.
TEST(CurlHttpClientTimeLimit, SilentServerIsCutOffAfterTheTimeLimit) {
  // Loopback socket on a kernel-chosen port that accepts connections but never writes, so the
  // client waits for a TLS handshake that never comes.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // the kernel completes connections; nobody answers
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  // The client trusts a real test CA, so any failure comes from the silence and not from building
  // the client.
  auto pki = test::make_test_pki();
  ASSERT_TRUE(pki);
  const auto client = client_trusting(pki->ca.certificate_pem);
  ASSERT_TRUE(client);
  const auto started = std::chrono::steady_clock::now();
  const auto response =
      client->send(get("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ::close(listener);

  EXPECT_FALSE(response);
  // The window runs from 100 ms short of REQUEST_TIMEOUT to 10 s past it, so the time limit
  // itself, not some earlier error, ended the request.
  EXPECT_GE(elapsed, REQUEST_TIMEOUT - std::chrono::milliseconds(100));
  EXPECT_LT(elapsed, REQUEST_TIMEOUT + std::chrono::seconds(10));
}

}  // namespace
}  // namespace quillmoor::platform
