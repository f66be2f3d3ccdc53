/*
 * Exercises the account commands end to end against a scripted fake account service reached over a
 * real HTTP client: sign-in, user lookup, provider list, sign-out, rename and deletion. Each test
 * overrides the endpoint answers it needs and drives a command, often on a std::async thread so
 * the test can meanwhile play the browser, cancel or change the account. It then checks the
 * answer, the requests the service recorded, the credential left in the in-memory keychain and the
 * generation counter. Slow responses made with delay_before_head open a window in which a
 * concurrent change lands. The last fixture swaps in a TLS socket server that drops connections,
 * to check that each request is sent only once.
 */
#include "auth/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "auth/credential_store.h"
#include "auth/messages.h"
#include "auth/pkce.h"
#include "platform/curl/curl_http_client.h"
#include "platform/memory_keychain.h"
#include "platform/thread_executor.h"
#include "support/fake_account_service.h"
#include "support/fake_message_dialog.h"
#include "support/fake_url_opener.h"
#include "support/served_client.h"
#include "support/tls_socket_server.h"
#include "url/url.h"

namespace quillmoor::auth {
namespace {

using namespace std::chrono_literals;
using test::json_response;
using test::RecordedRequest;
using test::ScriptedResponse;
using testing::FakeMessageDialog;

// A sign-in whose provider is missing from this list fails with kProviderUnavailable, as
// FailuresBeforeTheBrowserReturns shows.
constexpr std::string_view kAllProviders =
    R"({"providers":["apple","google","microsoft"],"nativeHandoffVersion":2,"nativeClients":["desktop"]})";
// 43 characters, the length is_valid_code requires, so callback URLs built with it are accepted.
const std::string kCode(43, 'C');
// An expiry far ahead, so a session built with the default never counts as expired.
constexpr std::string_view kFuture = "2999-01-01T00:00:00Z";

std::string session_body(std::string_view name = "Ada Lovelace",
                         std::string_view expires_at = kFuture) {
  nlohmann::json body = {
      {"session", {{"expiresAt", expires_at}}},
      {"user",
       {{"id", "user-1"}, {"name", name}, {"email", "ada@example.com"}, {"emailVerified", true}}},
  };
  return body.dump();
}

std::string exchange_body(std::string_view token) {
  return nlohmann::json{{"token", token}}.dump();
}

// The profile that session_body describes, tagged with a provider. The service's JSON carries no
// provider, so it comes from the stored credential.
UserProfile ada(Provider provider, std::string name = "Ada Lovelace") {
  return UserProfile{"user-1", std::move(name), "ada@example.com", true, provider};
}

UserMessage message(std::string_view text) {
  return UserMessage(text);
}

using UserAnswer = std::expected<std::optional<UserProfile>, UserMessage>;
// A successful answer with nobody signed in, which is not the same as an error answer.
const UserAnswer kNobody{std::optional<UserProfile>()};

template <typename T>
T get_within(std::future<T>& future, std::chrono::seconds limit = 20s) {
  // A command that never answers would hang the suite. A plain return is no way out either,
  // because the destructor of a std::async future blocks, so the failure is recorded and the
  // process aborts.
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the command did not answer in time";
    std::abort();
  }
  return future.get();
}

class AccountCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts its own fake service with a client set up to reach it.
    auto started = test::start_service_with_client();
    ASSERT_TRUE(started) << started.error();
    service = std::move(started->service);
    http = started->client;
    // Auth shares the fixture's client and keychain, so store() and stored() act on exactly what
    // Auth sees.
    auth = std::make_unique<Auth>(http, keychain, service->base_url());

    // These defaults make every command succeed. A later answer() for the same method and path
    // replaces them, as the tests do.
    service->answer("GET", "/providers", json_response(200, std::string(kAllProviders)));
    service->answer("GET", "/api/auth/get-session", json_response(200, session_body()));
    service->answer("POST", "/auth/native/exchange", json_response(200, exchange_body("t")));
    service->answer("POST", "/api/auth/sign-out", json_response(200, "{}"));
    service->answer("POST", "/api/auth/update-user", json_response(200, "{}"));
    service->answer("POST", "/api/auth/delete-user", json_response(200, "{}"));
  }

  void store(const Credential& credential) {
    keychain->put(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT, write_credential(credential));
  }
  std::optional<std::string> stored() const {
    return keychain->peek(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
  }

  std::vector<RecordedRequest> requests_to(std::string_view path) const {
    std::vector<RecordedRequest> found;
    for (auto& request : service->requests()) {
      if (request.path == path) found.push_back(std::move(request));
    }
    return found;
  }
  // Waits until the service has received `count` requests for `path`.
  bool wait_for_request(std::string_view path, std::size_t count = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every 5 ms for up to 10 s. Tests use it to know that a slow request has reached the
    // service before they change the account, so the change lands while the response is delayed.
    while (requests_to(path).size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  std::uint64_t generation() {
    return auth->with_state([](AuthState& state, platform::Keychain&) { return state.generation; })
        .value();
  }
  bool pending() {
    return auth
        ->with_state(
            [](AuthState& state, platform::Keychain&) { return state.pending.has_value(); })
        .value();
  }
  // Whatever a command left behind, a new attempt can be reserved.
  void expect_new_attempt_possible() {
    // Reserving succeeds only when no attempt is pending, so this proves the command under test
    // left the pending slot empty. The abort then frees it for the next case.
    auto reservation = auth->reserve_attempt(Provider::Apple, auth->requester());
    ASSERT_TRUE(reservation) << reservation.error().text;
    auth->abort_attempt(reservation->attempt);
  }
  void break_lock() {
    // The lambda throws while it holds the state lock. with_state reports the failure, and later
    // commands on this Auth find the lock broken.
    auto result = auth->with_state(
        [](AuthState&, platform::Keychain&) -> int { throw std::runtime_error("broken"); });
    ASSERT_FALSE(result);
  }

  std::future<std::expected<UserProfile, UserMessage>> start_sign_in(
      Provider provider = Provider::Google, std::chrono::steady_clock::duration timeout = 60s) {
    // Sign-in blocks until a callback, a timeout or a cancel, so it runs on its own thread while
    // the test plays the browser. The requester is taken on that thread when the call starts.
    return std::async(std::launch::async, [this, provider, timeout] {
      return auth_sign_in(*auth, opener, provider, auth->requester(), timeout);
    });
  }

  // The state value of the n-th URL the browser was asked to open, once it was.
  std::string browser_state(std::size_t n = 1) {
    // n counts every URL opened during the test, so loops pass a running count. The answer is
    // empty when no URL was opened or it carries no app_state.
    const auto opened = opener.wait_for_open(n);
    if (!opened) {
      ADD_FAILURE() << "the browser was not opened";
      return {};
    }
    const auto url = url::parse(*opened);
    if (!url || !url->query) return {};
    for (const auto& [key, value] : url::form_urlencoded_parse(*url->query)) {
      if (key == "app_state") return value;
    }
    return {};
  }
  static std::string callback_url(std::string_view state, std::string_view code = kCode) {
    // Code comes before state here, and the callback accepts either order.
    return "quillmoor-desktop://auth-callback?code=" + std::string(code) +
           "&state=" + std::string(state);
  }
  // Plays the browser's part for the n-th opened URL: the account service redirects back.
  void come_back_from_browser(std::size_t n = 1) { auth->callback(callback_url(browser_state(n))); }

  std::unique_ptr<test::FakeAccountService> service;
  std::shared_ptr<platform::HttpClient> http;
  // keychain is built with the fixture object, before SetUp hands it to the new Auth; service,
  // http and auth are filled in by SetUp.
  std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
  std::unique_ptr<Auth> auth;
  testing::FakeUrlOpener opener;
};

// Sign-in.

TEST(SignInTimeout, IsFiveMinutes) {
  EXPECT_EQ(SIGN_IN_TIMEOUT, std::chrono::seconds(300));
}

using SignInTest = AccountCommandsTest;

TEST_F(SignInTest, RoundTripStoresTheCredentialAndAnswersTheProfile) {
  auto sign_in = start_sign_in(Provider::Google);
  // The opened start URL is kept so that its code_challenge can later be compared with the
  // verifier sent in the exchange.
  const std::string opened = opener.wait_for_open().value_or("");
  come_back_from_browser();
  auto answer = get_within(sign_in);

  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, ada(Provider::Google));
  // The stored form holds the token the exchange returned and the provider as lower-case text.
  EXPECT_EQ(stored(), R"({"token":"t","provider":"google"})");

  // The exchange proves the verifier behind the challenge the browser was sent with.
  const auto exchanges = requests_to("/auth/native/exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].method, "POST");
  EXPECT_EQ(exchanges[0].header_values("content-type"),
            std::vector<std::string>{"application/json"});
  // The exchange goes out with no bearer token; the code and the verifier alone authorise it.
  EXPECT_FALSE(exchanges[0].has_header("authorization"));
  const auto body = nlohmann::json::parse(exchanges[0].body);
  const std::string verifier = body.value("verifier", "");
  ASSERT_EQ(verifier.size(), 43u);
  // The whole body is compared, which pins the key order code, provider, verifier and the absence
  // of any other field. The verifier is the only value not known beforehand.
  EXPECT_EQ(exchanges[0].body,
            R"({"code":")" + kCode + R"(","provider":"google","verifier":")" + verifier + "\"}");
  const auto start = url::parse(opened);
  ASSERT_TRUE(start && start->query);
  // The second query pair of the start URL must be code_challenge applied to the verifier the
  // exchange sent, which ties the browser round trip to this attempt.
  EXPECT_EQ(url::form_urlencoded_parse(*start->query)[1],
            (url::FormPairs::value_type{"code_challenge", code_challenge(verifier)}));

  const auto lookups = requests_to("/api/auth/get-session");
  ASSERT_EQ(lookups.size(), 1u);
  // The session lookup already uses the token the exchange just returned.
  EXPECT_EQ(lookups[0].header_values("authorization"), std::vector<std::string>{"Bearer t"});
  EXPECT_FALSE(pending());
}

TEST_F(SignInTest, ReplacesAStoredCredential) {
  store({"old-token", Provider::Apple});
  // The credential is overwritten rather than merged, and the stored provider follows the new
  // sign-in.
  service->answer("POST", "/auth/native/exchange", json_response(200, exchange_body("new")));
  auto sign_in = start_sign_in(Provider::Microsoft);
  come_back_from_browser();
  ASSERT_TRUE(get_within(sign_in));
  EXPECT_EQ(stored(), R"({"token":"new","provider":"microsoft"})");
}

TEST_F(SignInTest, ExchangeFailuresAnswerTheirMessageAndStoreNothing) {
  // MAX_TOKEN_BYTES is the largest token accepted: one byte more gives kTokenInvalid, and exactly
  // that many is stored.
  const std::string longest(MAX_TOKEN_BYTES, 'x');
  struct Case {
    std::string name;
    ScriptedResponse response;
    std::optional<std::string_view> failure;  // nullopt: the sign-in succeeds
  };
  const std::vector<Case> cases = {
      {"302", json_response(302, ""), messages::kSignInLinkExpired},
      {"400", json_response(400, exchange_body("t")), messages::kSignInLinkExpired},
      {"not JSON", json_response(200, "token=t"), messages::kExchangeFailed},
      {"token not a text", json_response(200, R"({"token":7})"), messages::kExchangeFailed},
      {"empty token", json_response(200, exchange_body("")), messages::kTokenInvalid},
      {"4097 bytes", json_response(200, exchange_body(longest + "x")), messages::kTokenInvalid},
      {"4096 bytes", json_response(200, exchange_body(longest)), std::nullopt},
  };
  // Counts the browser URLs opened across cases, because browser_state indexes every URL opened in
  // the test.
  std::size_t opened = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears any pending attempt, and the credential a successful case stored, before the next
    // exchange answer is scripted.
    ASSERT_TRUE(auth->cancel());
    service->answer("POST", "/auth/native/exchange", c.response);
    auto sign_in = start_sign_in();
    come_back_from_browser(++opened);
    auto answer = get_within(sign_in);
    if (c.failure) {
      // Every failing exchange, whether it is a redirect, a 400, a body that is not JSON or a bad
      // token, leaves the keychain empty.
      EXPECT_EQ(answer, std::unexpected(message(*c.failure)));
      EXPECT_EQ(stored(), std::nullopt);
    } else {
      EXPECT_TRUE(answer);
      EXPECT_EQ(stored(), write_credential({longest, Provider::Google}));
    }
    expect_new_attempt_possible();
  }
}

TEST_F(SignInTest, FailuresBeforeTheBrowserReturns) {
  struct Case {
    std::string name;
    std::string_view providers;
    int providers_status;
    bool opener_fails;
    std::string_view failure;
    bool browser_opened;
  };
  // Availability is checked before the browser opens, so the first two cases open nothing, while a
  // failing opener still records one open.
  const std::vector<Case> cases = {
      {"availability refused", kAllProviders, 500, false, messages::kUnreachable, false},
      {"provider not offered",
       R"({"providers":["apple","microsoft"],"nativeHandoffVersion":2,"nativeClients":["desktop"]})",
       200, false, messages::kProviderUnavailable, false},
      {"browser cannot open", kAllProviders, 200, true, messages::kBrowserOpenFailed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before each case, because the opener keeps the URLs from earlier iterations.
    const std::size_t opened_before = opener.opened().size();
    service->answer("GET", "/providers",
                    json_response(c.providers_status, std::string(c.providers)));
    opener.set_failing(c.opener_fails);
    auto sign_in = start_sign_in(Provider::Google);
    EXPECT_EQ(get_within(sign_in), std::unexpected(message(c.failure)));
    EXPECT_EQ(opener.opened().size(), opened_before + (c.browser_opened ? 1 : 0));
    expect_new_attempt_possible();
  }
  // None of these cases gets as far as the exchange.
  EXPECT_TRUE(requests_to("/auth/native/exchange").empty());
}

TEST_F(SignInTest, TimesOutWithoutACallback) {
  // A 200 ms timeout in place of the real one keeps the test short.
  auto sign_in = start_sign_in(Provider::Google, 200ms);
  EXPECT_EQ(get_within(sign_in), std::unexpected(message(messages::kSignInTimedOut)));
  // A timed-out attempt no longer holds the pending slot.
  EXPECT_FALSE(pending());
  // The late callback finds nothing to answer.
  auth->callback(callback_url(browser_state()));
  EXPECT_TRUE(requests_to("/auth/native/exchange").empty());
  expect_new_attempt_possible();
}

TEST_F(SignInTest, CallbackMessageEndsTheAttempt) {
  auto sign_in = start_sign_in();
  // An error key with the right state ends the attempt with the declined message instead of being
  // ignored.
  auth->callback("quillmoor-desktop://auth-callback?error=access_denied&state=" + browser_state());
  EXPECT_EQ(get_within(sign_in), std::unexpected(message(messages::kCallbackDeclined)));
  expect_new_attempt_possible();
}

TEST_F(SignInTest, CancelWhileTheBrowserIsOpenIgnoresTheLateCallback) {
  store({"old", Provider::Apple});
  auto sign_in = start_sign_in();
  const std::string state = browser_state();
  // A cancel also removes the credential that was stored before the sign-in began, as the last
  // check shows.
  ASSERT_TRUE(auth->cancel());
  EXPECT_EQ(get_within(sign_in), std::unexpected(message(messages::kSignInCancelled)));
  auth->callback(callback_url(state));
  EXPECT_TRUE(requests_to("/auth/native/exchange").empty());
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(SignInTest, CancelOrThePageGoingDuringTheExchangeOrTheLookupStoresNothing) {
  // A cancel also clears the stored credential; a page that goes leaves it as it was.
  const struct {
    const char* name;
    std::function<void()> end;
    bool keeps_stored;
  } endings[] = {
      {"cancel", [&] { ASSERT_TRUE(auth->cancel()); }, false},
      {"the page goes", [&] { auth->abandon_requests(); }, true},
  };
  for (const auto& ending : endings) {
    for (const std::string path : {"/auth/native/exchange", "/api/auth/get-session"}) {
      SCOPED_TRACE(std::string(ending.name) + " during " + path);
      store({"old", Provider::Apple});
      auto slow = path == "/auth/native/exchange" ? json_response(200, exchange_body("t"))
                                                  : json_response(200, session_body());
      // Holding back the response head for 300 ms keeps the command inside that request long
      // enough for the ending to land while it is under way.
      slow.delay_before_head = 300ms;
      service->answer(path == "/auth/native/exchange" ? "POST" : "GET", path, slow);
      // Counted first, because earlier iterations already sent requests to this path.
      const std::size_t before = requests_to(path).size();
      auto sign_in = start_sign_in();
      // The next URL index, since every earlier iteration opened one.
      come_back_from_browser(opener.opened().size() + 1);
      ASSERT_TRUE(wait_for_request(path, before + 1));
      ending.end();
      EXPECT_EQ(get_within(sign_in), std::unexpected(message(messages::kSignInCancelled)));
      EXPECT_EQ(stored(), ending.keeps_stored
                              ? std::optional(write_credential({"old", Provider::Apple}))
                              : std::nullopt);
      expect_new_attempt_possible();
      // Restores the prompt answer so that the next iteration is not slowed at a stage it does not
      // test.
      service->answer(path == "/auth/native/exchange" ? "POST" : "GET", path,
                      path == "/auth/native/exchange" ? json_response(200, exchange_body("t"))
                                                      : json_response(200, session_body()));
    }
  }
}

TEST_F(SignInTest, ThePageGoingWhileTheBrowserIsOpenEndsTheAttemptAndIgnoresItsCallback) {
  store({"old", Provider::Apple});
  auto sign_in = start_sign_in();
  const std::string state = browser_state();
  // After abandon_requests the callback does not complete the attempt, and the sign-in keeps
  // waiting.
  auth->abandon_requests();
  auth->callback(callback_url(state));
  EXPECT_EQ(sign_in.wait_for(100ms), std::future_status::timeout);
  // Only end_abandoned_attempt ends it, with the cancelled message and no exchange, and unlike a
  // cancel it leaves the stored credential as it was.
  auth->end_abandoned_attempt();
  EXPECT_EQ(get_within(sign_in), std::unexpected(message(messages::kSignInCancelled)));
  EXPECT_TRUE(requests_to("/auth/native/exchange").empty());
  EXPECT_EQ(stored(), write_credential({"old", Provider::Apple}));
  expect_new_attempt_possible();
}

TEST_F(SignInTest, ASignInAskedForByAPageThatHasGoneNeverOpensTheBrowser) {
  const Requester gone = auth->requester();
  auth->abandon_requests();
  // A requester taken before abandon_requests is stale. The sign-in refuses it before it fetches
  // providers or opens the browser, so no request is recorded.
  EXPECT_EQ(auth_sign_in(*auth, opener, Provider::Google, gone, 1s),
            std::unexpected(message(messages::kSignInCancelled)));
  EXPECT_TRUE(opener.opened().empty());
  EXPECT_TRUE(service->requests().empty());
  expect_new_attempt_possible();
}

TEST_F(SignInTest, WrongStateCallbackKeepsWaiting) {
  auto sign_in = start_sign_in();
  const std::string state = browser_state();
  // 43 'Z' characters make a well-formed state that belongs to no attempt, so the callback is
  // ignored and the sign-in keeps waiting.
  auth->callback(callback_url(std::string(43, 'Z')));
  EXPECT_EQ(sign_in.wait_for(100ms), std::future_status::timeout);
  auth->callback(callback_url(state));
  EXPECT_EQ(get_within(sign_in), ada(Provider::Google));
}

TEST_F(SignInTest, SessionCheckOfTheNewTokenFailsAndNothingIsStored) {
  // A 401 means the account is unverified, a 500 that the service is unreachable, and a 200 with a
  // body that is not a session object an unverified response. In each case the new token is never
  // stored.
  const std::vector<std::pair<ScriptedResponse, std::string_view>> cases = {
      {json_response(401, ""), messages::kAccountUnverified},
      {json_response(500, ""), messages::kUnreachable},
      {json_response(200, "[]"), messages::kAccountResponseUnverified},
  };
  std::size_t opened = 0;
  for (const auto& [lookup, failure] : cases) {
    SCOPED_TRACE(failure);
    service->answer("GET", "/api/auth/get-session", lookup);
    auto sign_in = start_sign_in();
    come_back_from_browser(++opened);
    EXPECT_EQ(get_within(sign_in), std::unexpected(message(failure)));
    EXPECT_EQ(stored(), std::nullopt);
    expect_new_attempt_possible();
  }
}

TEST_F(SignInTest, SecondSignInWhileOneWaitsIsRefused) {
  auto first = start_sign_in();
  browser_state();
  // The first sign-in is waiting at the browser, so the second is refused at once rather than
  // queued, and the first still completes afterwards.
  EXPECT_EQ(auth_sign_in(*auth, opener, Provider::Apple, auth->requester(), 1s),
            std::unexpected(message(messages::kSignInInProgress)));
  come_back_from_browser();
  EXPECT_TRUE(get_within(first));
}

TEST_F(SignInTest, KeychainWriteFailureAnswersTheStorageMessage) {
  // A failing keychain write turns an otherwise successful exchange and lookup into the storage
  // message, and the pending slot is still released.
  keychain->fail(platform::MemoryKeychain::Operation::Set);
  auto sign_in = start_sign_in();
  come_back_from_browser();
  EXPECT_EQ(get_within(sign_in), std::unexpected(message(messages::kStorageUnavailable)));
  expect_new_attempt_possible();
}

// Account queries.

using AccountQueriesTest = AccountCommandsTest;

TEST_F(AccountQueriesTest, GetUserWithoutCredentialSendsNothing) {
  // With no stored credential the answer is a successful nobody, and the service is never asked.
  EXPECT_EQ(auth_get_user(*auth), kNobody);
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(AccountQueriesTest, GetUserAnswersTheStoredUsersProfile) {
  store({"tok", Provider::Microsoft});
  EXPECT_EQ(auth_get_user(*auth), UserAnswer(ada(Provider::Microsoft)));
  const auto lookups = requests_to("/api/auth/get-session");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].header_values("authorization"), std::vector<std::string>{"Bearer tok"});
}

TEST_F(AccountQueriesTest, GetUserRemovesACredentialTheServiceRejects) {
  // A rejection (401 or 403), a null body or a past expiry all mean the credential is no longer
  // good: the answer is nobody and the credential is deleted.
  const std::vector<std::pair<std::string, ScriptedResponse>> cases = {
      {"401", json_response(401, "")},
      {"403", json_response(403, "")},
      {"null body", json_response(200, "null")},
      {"expired", json_response(200, session_body("Ada", "2000-01-01T00:00:00Z"))},
  };
  for (const auto& [name, response] : cases) {
    SCOPED_TRACE(name);
    store({"tok", Provider::Apple});
    service->answer("GET", "/api/auth/get-session", response);
    EXPECT_EQ(auth_get_user(*auth), kNobody);
    EXPECT_EQ(stored(), std::nullopt);
  }

  store({"tok", Provider::Apple});
  // If that deletion fails, the command reports the storage message instead of nobody.
  keychain->fail(platform::MemoryKeychain::Operation::Delete);
  EXPECT_EQ(auth_get_user(*auth), std::unexpected(message(messages::kStorageUnavailable)));
}

TEST_F(AccountQueriesTest, GetUserKeepsTheCredentialWhenTheLookupFails) {
  store({"tok", Provider::Apple});
  service->answer("GET", "/api/auth/get-session", json_response(500, ""));
  // A server error is a failure to ask, not a rejection, so the credential stays.
  EXPECT_EQ(auth_get_user(*auth), std::unexpected(message(messages::kUnreachable)));

  // The same keychain with an unreachable service also keeps the credential.
  Auth offline(http, keychain, "https://127.0.0.1:1");
  EXPECT_EQ(auth_get_user(offline), std::unexpected(message(messages::kUnreachable)));
  EXPECT_TRUE(stored());
}

TEST_F(AccountQueriesTest, GetUserAnswersNullWhenTheAccountChangedDuringTheLookup) {
  // Each change lands while the lookup is under way; the rejected credential is kept because
  // it may already be a newer one.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"sign-in reserved",
       [&] { ASSERT_TRUE(auth->reserve_attempt(Provider::Apple, auth->requester())); }},
      {"cancel", [&] { ASSERT_TRUE(auth->cancel()); }},
      {"sign-out", [&] { ASSERT_TRUE(auth_sign_out(*auth)); }},
  };
  // A lookup that succeeds and one that is rejected must both answer nobody once the account
  // changed under them.
  for (const int status : {200, 401}) {
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(name + " during a lookup answered " + std::to_string(status));
      store({"tok", Provider::Apple});
      auto slow = status == 200 ? json_response(200, session_body()) : json_response(401, "");
      slow.delay_before_head = 300ms;
      service->answer("GET", "/api/auth/get-session", slow);
      const std::size_t before = requests_to("/api/auth/get-session").size();
      // The lookup runs on another thread, so the change can land while its response is delayed.
      auto user = std::async(std::launch::async, [&] { return auth_get_user(*auth); });
      ASSERT_TRUE(wait_for_request("/api/auth/get-session", before + 1));
      change();
      EXPECT_EQ(get_within(user), kNobody);
      // A new attempt does not touch the keychain, so the credential is still there, even
      // when the service rejected it.
      if (name == "sign-in reserved") {
        EXPECT_TRUE(stored());
      }
      // Resets for the next iteration by clearing any reserved attempt and the stored credential.
      ASSERT_TRUE(auth->cancel());
    }
  }
}

TEST_F(AccountQueriesTest, GetUserKeepsACredentialStoredByASignInDuringTheLookup) {
  // The sign-in was reserved before the lookup began, so the counter does not move when it
  // stores the new credential; the old one's rejection must not remove the new one.
  ASSERT_TRUE(auth->reserve_attempt(Provider::Google, auth->requester()));
  store({"old", Provider::Apple});
  auto slow = json_response(401, "");
  slow.delay_before_head = 300ms;
  service->answer("GET", "/api/auth/get-session", slow);
  auto user = std::async(std::launch::async, [&] { return auth_get_user(*auth); });
  ASSERT_TRUE(wait_for_request("/api/auth/get-session"));
  // Written straight to the keychain, as the reserved sign-in would do when it completes, while
  // the old token's lookup is still delayed.
  store({"new", Provider::Google});
  EXPECT_EQ(get_within(user), kNobody);
  EXPECT_EQ(read_credential(stored().value_or("")), (Credential{"new", Provider::Google}));
}

TEST_F(AccountQueriesTest, BrokenLockAnswersTheStorageMessageButProvidersStillWork) {
  store({"tok", Provider::Apple});
  // With the state lock broken, a user lookup fails before sending any request, while the provider
  // list needs no account state and still works.
  break_lock();
  EXPECT_EQ(auth_get_user(*auth), std::unexpected(message(messages::kStorageUnavailable)));
  EXPECT_TRUE(requests_to("/api/auth/get-session").empty());
  EXPECT_EQ(auth_get_providers(*auth), (ProviderFlags{true, true, true}));
}

TEST_F(AccountQueriesTest, GetProvidersDoesNotDependOnTheSignedInUser) {
  service->answer("GET", "/providers",
                  json_response(200, R"({"providers":["google"],"nativeHandoffVersion":2,)"
                                     R"("nativeClients":["desktop"]})"));
  // Asked while signed out and again with a credential stored; the two answers must match.
  const auto signed_out = auth_get_providers(*auth);
  store({"tok", Provider::Apple});
  EXPECT_EQ(auth_get_providers(*auth), signed_out);
  EXPECT_EQ(signed_out, (ProviderFlags{false, true, false}));
}

// Sign-out.

using SignOutTest = AccountCommandsTest;

TEST_F(SignOutTest, RemovesTheCredentialThenTellsTheService) {
  store({"tok", Provider::Apple});
  const auto before = generation();
  // The credential is removed and the counter moves once; the service is told with the token that
  // was removed.
  EXPECT_TRUE(auth_sign_out(*auth));
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(generation(), before + 1);
  const auto sent = requests_to("/api/auth/sign-out");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header_values("authorization"), std::vector<std::string>{"Bearer tok"});
  // The sign-out request carries an empty JSON object as its body.
  EXPECT_EQ(sent[0].body, "{}");

  // Again: nothing stored, nothing sent, the counter still moves.
  EXPECT_TRUE(auth_sign_out(*auth));
  EXPECT_EQ(requests_to("/api/auth/sign-out").size(), 1u);
  EXPECT_EQ(generation(), before + 2);
}

TEST_F(SignOutTest, ServiceFailureStillSignsOut) {
  store({"tok", Provider::Apple});
  // Sign-out succeeds locally whatever the service does: unreachable here, a 500 below.
  Auth offline(http, keychain, "https://127.0.0.1:1");
  EXPECT_TRUE(auth_sign_out(offline));
  EXPECT_EQ(stored(), std::nullopt);

  store({"tok", Provider::Apple});
  service->answer("POST", "/api/auth/sign-out", json_response(500, ""));
  EXPECT_TRUE(auth_sign_out(*auth));
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(SignOutTest, EndsAWaitingSignIn) {
  auto sign_in = start_sign_in();
  browser_state();
  // The waiting sign-in is cancelled. With no credential stored, no sign-out request goes out.
  EXPECT_TRUE(auth_sign_out(*auth));
  EXPECT_EQ(get_within(sign_in), std::unexpected(message(messages::kSignInCancelled)));
  EXPECT_TRUE(requests_to("/api/auth/sign-out").empty());
}

TEST_F(SignOutTest, KeychainFailuresAnswerTheStorageMessageAfterInvalidating) {
  for (const auto operation :
       {platform::MemoryKeychain::Operation::Get, platform::MemoryKeychain::Operation::Delete}) {
    store({"tok", Provider::Apple});
    keychain->fail(operation);
    const auto before = generation();
    // A failing keychain read or delete still moves the counter, but the answer is the storage
    // message and nothing is sent.
    EXPECT_EQ(auth_sign_out(*auth), std::unexpected(message(messages::kStorageUnavailable)));
    EXPECT_EQ(generation(), before + 1);
    // Turns the failure off so the next iteration starts with a working keychain.
    keychain->fail(operation, false);
  }
  EXPECT_TRUE(requests_to("/api/auth/sign-out").empty());
}

// Rename.

TEST(ValidateName, TrimsUnicodeWhiteSpaceAndCountsCodePoints) {
  const std::string four_byte = "\xF0\x9F\x98\x80";  // U+1F600
  std::string hundred;
  // 100 four-byte characters are 400 bytes. The limit counts code points, so this name is accepted
  // and 101 of them are not.
  for (int i = 0; i < 100; ++i) hundred += four_byte;
  struct Case {
    std::string name;
    std::string input;
    std::optional<std::string> valid;  // nullopt: rejected
  };
  // Only the ends are trimmed and interior white space stays. The limit is 100 code points after
  // trimming, whether each is one byte or four.
  const std::vector<Case> cases = {
      {"two spaces around", "  Ada  ", "Ada"},
      {"interior kept", " Ada  Lovelace\t", "Ada  Lovelace"},
      {"only spaces, tabs and U+3000", " \t\xE3\x80\x80 ", std::nullopt},
      {"empty", "", std::nullopt},
      {"every white space character",
       "\x09\x0A\x0B\x0C\x0D\x20\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"
       "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80"
       "x\xE3\x80\x80\x20",
       "x"},
      {"U+200B is no white space", "\xE2\x80\x8B", "\xE2\x80\x8B"},
      {"leading U+FEFF kept",
       "\xEF\xBB\xBF"
       "Ada ",
       "\xEF\xBB\xBF"
       "Ada"},
      {"100 four-byte characters", " " + hundred + " ", hundred},
      {"101 four-byte characters", hundred + four_byte, std::nullopt},
      {"100 ASCII", std::string(100, 'a'), std::string(100, 'a')},
      {"101 ASCII", std::string(101, 'a'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = validate_name(c.input);
    if (c.valid) {
      EXPECT_EQ(result, *c.valid);
    } else {
      EXPECT_EQ(result, std::unexpected(message(messages::kNameInvalid)));
    }
  }
}

using RenameTest = AccountCommandsTest;

TEST_F(RenameTest, SendsTheTrimmedNameAndAnswersTheProfileTheServiceReports) {
  store({"tok", Provider::Google});
  // The name sent is the trimmed one, but the answer comes from a fresh session lookup, so the
  // profile shows the name the service reports.
  service->answer("GET", "/api/auth/get-session", json_response(200, session_body("Grace")));
  EXPECT_EQ(auth_update_name(*auth, "  Grace "), ada(Provider::Google, "Grace"));
  const auto sent = requests_to("/api/auth/update-user");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"name":"Grace"})");
  EXPECT_EQ(sent[0].header_values("authorization"), std::vector<std::string>{"Bearer tok"});
  EXPECT_EQ(sent[0].header_values("content-type"), std::vector<std::string>{"application/json"});
}

TEST_F(RenameTest, RefusalsBeforeAnyRequest) {
  // Without a credential the answer is the sign-in-again message; with one, a blank name is
  // refused. Neither sends a request, and the credential stays.
  EXPECT_EQ(auth_update_name(*auth, "Grace"), std::unexpected(message(messages::kSignInAgain)));
  store({"tok", Provider::Google});
  EXPECT_EQ(auth_update_name(*auth, " \t "), std::unexpected(message(messages::kNameInvalid)));
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(stored(), write_credential({"tok", Provider::Google}));
}

TEST_F(RenameTest, ServiceFailures) {
  store({"tok", Provider::Google});
  struct Case {
    std::string name;
    ScriptedResponse update;
    ScriptedResponse lookup;
    std::string_view failure;
  };
  // A redirect counts as not saved, just as an error does. After a saved update the lookup
  // decides: a rejection asks the user to sign in again, and a failure reports the service
  // unreachable.
  const std::vector<Case> cases = {
      {"refused", json_response(500, ""), json_response(200, session_body()),
       messages::kNameNotSaved},
      {"redirected", json_response(302, ""), json_response(200, session_body()),
       messages::kNameNotSaved},
      {"lookup rejects", json_response(200, ""), json_response(401, ""), messages::kSignInAgain},
      {"lookup fails", json_response(200, ""), json_response(500, ""), messages::kUnreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service->answer("POST", "/api/auth/update-user", c.update);
    service->answer("GET", "/api/auth/get-session", c.lookup);
    EXPECT_EQ(auth_update_name(*auth, "Grace"), std::unexpected(message(c.failure)));
    // None of these failures removes the credential, not even the rejected lookup.
    EXPECT_TRUE(stored());
  }
  Auth offline(http, keychain, "https://127.0.0.1:1");
  EXPECT_EQ(auth_update_name(offline, "Grace"), std::unexpected(message(messages::kUnreachable)));
}

TEST_F(RenameTest, SignOutDuringTheRenameAnswersSessionChanged) {
  store({"tok", Provider::Google});
  auto slow = json_response(200, "{}");
  slow.delay_before_head = 300ms;
  service->answer("POST", "/api/auth/update-user", slow);
  auto rename = std::async(std::launch::async, [&] { return auth_update_name(*auth, "Grace"); });
  ASSERT_TRUE(wait_for_request("/api/auth/update-user"));
  // Sign-out lands while the update request is delayed, so the rename reports that the session
  // changed instead of answering a profile.
  ASSERT_TRUE(auth_sign_out(*auth));
  EXPECT_EQ(get_within(rename), std::unexpected(message(messages::kSessionChanged)));
}

// Account deletion.

class DeleteAccountTest : public AccountCommandsTest {
 protected:
  std::future<std::expected<bool, UserMessage>> start_delete() {
    // Runs on its own thread because a dialog in Wait mode blocks until the test answers it.
    return std::async(std::launch::async, [this] {
      return auth_delete_account(*auth, dialog, executor, auth->requester());
    });
  }
  // Wait mode keeps the dialog open until answer is called; other tests switch it to accept,
  // decline or fail at once.
  FakeMessageDialog dialog{FakeMessageDialog::Mode::Wait};
  platform::ThreadExecutor executor;
};

TEST_F(DeleteAccountTest, ConfirmedDeletionRemovesTheSession) {
  store({"tok", Provider::Apple});
  const auto before = generation();
  auto deletion = start_delete();
  ASSERT_TRUE(dialog.wait_until_shown());
  const auto shown = dialog.shown().at(0);
  EXPECT_EQ(shown.title, "Delete Quillmoor account?");
  EXPECT_EQ(shown.message,
            "Permanently delete your Quillmoor account? This removes your account and signs you "
            "out. This cannot be undone.");
  EXPECT_EQ(shown.kind, platform::DialogKind::Warning);
  EXPECT_EQ(shown.ok_label, "Delete Account");
  EXPECT_EQ(shown.cancel_label, "Cancel");
  ASSERT_TRUE(dialog.answer(platform::DialogChoice::Ok));

  // Confirmed by the user and accepted by the service: the command answers true, the credential is
  // gone and the counter moved once.
  EXPECT_EQ(get_within(deletion), true);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(generation(), before + 1);
  const auto sent = requests_to("/api/auth/delete-user");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header_values("authorization"), std::vector<std::string>{"Bearer tok"});
  EXPECT_EQ(sent[0].body, "{}");
}

TEST_F(DeleteAccountTest, EndingsWithoutARequest) {
  // Without a credential the command is refused before any dialog is shown.
  EXPECT_EQ(auth_delete_account(*auth, dialog, executor, auth->requester()),
            std::unexpected(message(messages::kSignInAgain)));
  EXPECT_TRUE(dialog.shown().empty());

  store({"tok", Provider::Apple});
  const auto before = generation();
  dialog.set_mode(FakeMessageDialog::Mode::Decline);
  // A declined dialog answers false and a failing dialog the confirmation message. None of these
  // reaches the service, touches the credential or moves the counter.
  EXPECT_EQ(auth_delete_account(*auth, dialog, executor, auth->requester()), false);
  dialog.set_mode(FakeMessageDialog::Mode::Fail);
  EXPECT_EQ(auth_delete_account(*auth, dialog, executor, auth->requester()),
            std::unexpected(message(messages::kConfirmationFailed)));

  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(stored(), write_credential({"tok", Provider::Apple}));
  EXPECT_EQ(generation(), before);
}

TEST_F(DeleteAccountTest, APageThatHasGoneGetsNoDialogAndDeletesNothing) {
  store({"tok", Provider::Apple});
  const Requester gone = auth->requester();
  auth->abandon_requests();
  dialog.set_mode(FakeMessageDialog::Mode::Accept);
  // A stale requester gets a plain false and no dialog, even though the dialog would accept.
  EXPECT_EQ(auth_delete_account(*auth, dialog, executor, gone), false);
  EXPECT_TRUE(dialog.shown().empty());
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(stored(), write_credential({"tok", Provider::Apple}));
}

TEST_F(DeleteAccountTest, SessionReplacedWhileTheDialogIsOpen) {
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"signed out", [&] { ASSERT_TRUE(auth_sign_out(*auth)); }},
      {"signed in again",
       [&] {
         // Written straight to the keychain, so only the stored token differs while the counter
         // stays where it was.
         store({"tok-2", Provider::Apple});
       }},
  };
  std::size_t shown = 0;
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    store({"tok", Provider::Apple});
    auto deletion = start_delete();
    // shown counts dialogs across iterations, so each iteration waits for one more.
    ASSERT_TRUE(dialog.wait_until_shown(++shown));
    change();
    ASSERT_TRUE(dialog.answer(platform::DialogChoice::Ok));
    // Whether the user signed out or a different token was stored while the dialog was open,
    // confirming answers the account-changed message and sends no deletion.
    EXPECT_EQ(get_within(deletion), std::unexpected(message(messages::kAccountChanged)));
  }
  EXPECT_TRUE(requests_to("/api/auth/delete-user").empty());
}

TEST_F(DeleteAccountTest, RefusedDeletionKeepsTheSession) {
  dialog.set_mode(FakeMessageDialog::Mode::Accept);
  store({"tok", Provider::Apple});
  // A 401 or a 403 means the deletion needs a recent sign-in, and the credential is kept.
  for (const int status : {401, 403}) {
    SCOPED_TRACE(status);
    service->answer("POST", "/api/auth/delete-user", json_response(status, ""));
    EXPECT_EQ(auth_delete_account(*auth, dialog, executor, auth->requester()),
              std::unexpected(message(messages::kDeletionNeedsRecentSignIn)));
    EXPECT_EQ(stored(), write_credential({"tok", Provider::Apple}));
  }
  // An unreachable service also keeps the credential.
  Auth offline(http, keychain, "https://127.0.0.1:1");
  EXPECT_EQ(auth_delete_account(offline, dialog, executor, offline.requester()),
            std::unexpected(message(messages::kUnreachable)));
  EXPECT_EQ(stored(), write_credential({"tok", Provider::Apple}));
}

TEST_F(DeleteAccountTest, ACredentialStoredDuringTheRequestSurvives) {
  dialog.set_mode(FakeMessageDialog::Mode::Accept);
  store({"tok", Provider::Apple});
  auto slow = json_response(200, "{}");
  slow.delay_before_head = 300ms;
  service->answer("POST", "/api/auth/delete-user", slow);
  auto deletion = start_delete();
  ASSERT_TRUE(wait_for_request("/api/auth/delete-user"));
  // Sign-out and a new credential both land while the deletion request is delayed.
  ASSERT_TRUE(auth_sign_out(*auth));
  store({"later", Provider::Google});
  const auto before = generation();
  // The deletion still reports success, but it leaves the later credential and the counter as they
  // were.
  EXPECT_EQ(get_within(deletion), true);
  EXPECT_EQ(stored(), write_credential({"later", Provider::Google}));
  EXPECT_EQ(generation(), before);
}

TEST_F(DeleteAccountTest, DeletionDuringAGetUserLookupMakesItAnswerNull) {
  dialog.set_mode(FakeMessageDialog::Mode::Accept);
  store({"tok", Provider::Apple});
  auto slow = json_response(200, session_body());
  slow.delay_before_head = 500ms;
  service->answer("GET", "/api/auth/get-session", slow);
  auto user = std::async(std::launch::async, [&] { return auth_get_user(*auth); });
  ASSERT_TRUE(wait_for_request("/api/auth/get-session"));
  // A lookup delayed past a completed deletion answers nobody instead of the profile it fetched.
  EXPECT_EQ(auth_delete_account(*auth, dialog, executor, auth->requester()), true);
  EXPECT_EQ(get_within(user), kNobody);
}

TEST_F(DeleteAccountTest, AGetUserAfterTheConfirmationAnswersWhatTheDeletionLeaves) {
  // A page loaded while the deletion request is under way asks who is signed in.
  const struct {
    int status;
    UserAnswer user;
    bool kept;
  } cases[] = {
      {200, kNobody, false},
      {403, UserAnswer(ada(Provider::Apple)), true},
  };
  dialog.set_mode(FakeMessageDialog::Mode::Accept);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    store({"tok", Provider::Apple});
    auto slow = json_response(c.status, "{}");
    slow.delay_before_head = 300ms;
    service->answer("POST", "/api/auth/delete-user", slow);
    const std::size_t deletions = requests_to("/api/auth/delete-user").size();
    const std::size_t lookups = requests_to("/api/auth/get-session").size();
    auto deletion = start_delete();
    ASSERT_TRUE(wait_for_request("/api/auth/delete-user", deletions + 1));
    auto user = std::async(std::launch::async, [&] { return auth_get_user(*auth); });
    // The expected answer depends on how the deletion ends, so the lookup waits for that outcome
    // before it answers.
    EXPECT_EQ(get_within(user), c.user);
    (void)get_within(deletion);
    // It did not ask the service about the account while the deletion was under way.
    EXPECT_EQ(requests_to("/api/auth/get-session").size(), lookups + (c.kept ? 1 : 0));
    EXPECT_EQ(stored().has_value(), c.kept);
  }
}

TEST_F(DeleteAccountTest, CompletedDeletionEndsAWaitingSignIn) {
  dialog.set_mode(FakeMessageDialog::Mode::Accept);
  store({"tok", Provider::Apple});
  auto sign_in = start_sign_in();
  browser_state();
  EXPECT_EQ(auth_delete_account(*auth, dialog, executor, auth->requester()), true);
  EXPECT_EQ(get_within(sign_in), std::unexpected(message(messages::kSignInCancelled)));
}

// One request per call: an account service that answers with keep-alive and then closes that
// connection under the next request, before any head. Sent again, the request would reach the
// service twice and the user would read the second answer.

class DroppedConnectionTest : public DeleteAccountTest {
 protected:
  void SetUp() override {
    // In gtest a fatal failure in the base SetUp only returns from that function, so it is checked
    // here before going on.
    DeleteAccountTest::SetUp();
    if (HasFatalFailure()) return;
    auto started = test::TlsSocketServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    // A curl client built with the socket server's CA certificate, so it can reach the TLS server;
    // it and a new Auth replace the ones the base SetUp made.
    auto client = platform::make_curl_http_client(server->ca_pem());
    ASSERT_TRUE(client) << client.error();
    http = std::move(*client);
    auth = std::make_unique<Auth>(http, keychain, server->base_url());
  }
  std::unique_ptr<test::TlsSocketServer> server;
};

TEST_F(DroppedConnectionTest, SignInSendsTheExchangeOnce) {
  server->answer("GET", "/providers", {test::respond(200, std::string(kAllProviders))});
  // The first exchange connection is closed before any head. A second send would meet the scripted
  // 400 and answer the link-expired message instead of unreachable.
  server->answer("POST", "/auth/native/exchange",
                 {test::close_before_head(), test::respond(400, "")});
  auto sign_in = start_sign_in();
  come_back_from_browser();
  const auto answer = get_within(sign_in);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, messages::kUnreachable);
  EXPECT_EQ(server->received("GET", "/providers"), 1u);
  // One exchange received means the dropped request was not sent again.
  EXPECT_EQ(server->received("POST", "/auth/native/exchange"), 1u);
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(DroppedConnectionTest, DeletionIsRequestedOnce) {
  dialog.set_mode(FakeMessageDialog::Mode::Accept);
  store({"tok", Provider::Apple});
  server->answer("GET", "/api/auth/get-session", {test::respond(200, session_body())});
  // The lookup first opens a keep-alive connection. The deletion then meets the close and must
  // report unreachable after a single try, keeping the credential, instead of reaching the
  // scripted 401.
  server->answer("POST", "/api/auth/delete-user",
                 {test::close_before_head(), test::respond(401, "")});
  ASSERT_EQ(auth_get_user(*auth), UserAnswer(ada(Provider::Apple)));
  const auto answer = auth_delete_account(*auth, dialog, executor, auth->requester());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, messages::kUnreachable);
  EXPECT_EQ(server->received("POST", "/api/auth/delete-user"), 1u);
  EXPECT_EQ(stored(), write_credential({"tok", Provider::Apple}));
}

}  // namespace
}  // namespace quillmoor::auth
