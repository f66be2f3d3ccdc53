// fetch_providers and fetch_session through the real HTTPS client against a TLS server on
// 127.0.0.1.
#include "auth/account_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "auth/messages.h"
#include "platform/curl/curl_http_client.h"
#include "support/fake_account_service.h"
#include "support/served_client.h"

namespace quillmoor::auth {
namespace {

using namespace std::chrono;
using test::FakeAccountService;
using test::ScriptedResponse;

// Every lookup in these tests happens at 2030-06-01T10:00:00Z.
const UtcClock kPinnedNow = [] {
  return system_clock::time_point(sys_days(2030y / June / 1) + 10h);
};

// The credential for every session lookup. The bearer test expects its token on the wire, and its
// provider is the one the expected profile carries.
const Credential kCredential{"token-1", Provider::Microsoft};
// The profile a live session is expected to yield. Its provider matches kCredential's, while
// session_body never sends a provider, and the "provider is ignored" case expects the same profile
// even when the reply names another provider.
const UserProfile kUser{"u1", "Ada", "ada@example.com", true, Provider::Microsoft};

// Builds the object form of a get-session reply. Only the expiry text and the user id vary; name,
// email and emailVerified always match kUser, so a case changes just those two inputs.
std::string session_body(std::string_view expires_at, std::string_view id = "u1") {
  return R"({"session":{"expiresAt":")" + std::string(expires_at) + R"("},"user":{"id":")" +
         std::string(id) + R"(","name":"Ada","email":"ada@example.com","emailVerified":true}})";
}

// A 200 reply whose connection closes after five body bytes, so the body cannot be parsed. The
// cases expect this to count as an unreadable answer, not as an unreachable service.
ScriptedResponse cut_short(std::string body) {
  ScriptedResponse script = test::json_response(200, std::move(body));
  script.ending = ScriptedResponse::Ending::CloseInBody;
  script.body_bytes_before_ending = 5;
  return script;
}

// Like cut_short, but after five body bytes the server neither finishes nor closes. A lookup that
// reads this body can only return through the request time limit.
ScriptedResponse stalled(int status, std::string body) {
  ScriptedResponse script = test::json_response(status, std::move(body));
  script.ending = ScriptedResponse::Ending::StallInBody;
  script.body_bytes_before_ending = 5;
  return script;
}

class AccountServiceTest : public ::testing::Test {
 protected:
  // Every test gets a fresh fake service and an HTTPS client set up to reach it. If starting
  // fails, the assertion reports the error and stops the test before the members are used.
  void SetUp() override {
    auto started = test::start_service_with_client();
    ASSERT_TRUE(started) << started.error();
    service_ = std::move(started->service);
    client_ = started->client;
  }

  // Scripts the reply to GET /providers and then runs the real lookup, so each case passes through
  // HTTP, TLS and parsing, not parsing alone.
  std::expected<ProviderFlags, UserMessage> providers_after(ScriptedResponse script) {
    service_->answer("GET", "/providers", std::move(script));
    return fetch_providers(*client_, service_->base_url());
  }
  // Same as providers_after for the session endpoint, always with kCredential and the pinned
  // clock.
  SessionOutcome session_after(ScriptedResponse script) {
    service_->answer("GET", "/api/auth/get-session", std::move(script));
    return fetch_session(*client_, service_->base_url(), kCredential, kPinnedNow);
  }

  std::unique_ptr<FakeAccountService> service_;
  std::shared_ptr<platform::HttpClient> client_;
};

// Wraps a user message as the error side of an expected, so a case can hold either flags or a
// message as its expected result and compare it with EXPECT_EQ.
std::unexpected<UserMessage> message(std::string_view text) {
  return std::unexpected(UserMessage(text));
}

TEST_F(AccountServiceTest, ProvidersAnswerFollowsStatusBodyGateAndFlags) {
  using Result = std::expected<ProviderFlags, UserMessage>;
  // The version is the integer 2 and "desktop" is listed, which is the combination the flag cases
  // below require.
  const std::string good = R"({"providers":["apple","google","microsoft"],)"
                           R"("nativeHandoffVersion":2,"nativeClients":["desktop"]})";
  ScriptedResponse redirect = test::json_response(302, good);
  redirect.headers = {{"Location", "https://127.0.0.1:1/providers"}};
  struct Case {
    const char* name;
    ScriptedResponse script;
    Result expected;
  };
  // The cases fall into four outcomes. Flags result when the body reads and the gate passes.
  // kDesktopSignInNotLive results when the gate fails: version missing, null or 3, or "Desktop" in
  // another case. kSignInUnavailable results for unreadable or wrongly typed bodies, including 2.0
  // and "2". kUnreachable results for the redirect and the 4xx and 5xx statuses. Provider names
  // must match exactly, and repeated names still set one flag.
  const Case cases[] = {
      {"all offered", test::json_response(200, good), ProviderFlags{true, true, true}},
      {"only exact names count",
       test::json_response(200, R"({"providers":["google","GOOGLE","github"],)"
                                R"("nativeHandoffVersion":2,"nativeClients":["web","desktop"]})"),
       ProviderFlags{false, true, false}},
      {"repeated names",
       test::json_response(200, R"({"nativeClients":["desktop"],"nativeHandoffVersion":2,)"
                                R"("providers":["microsoft","microsoft"]})"),
       ProviderFlags{false, false, true}},
      {"none offered",
       test::json_response(200, R"({"providers":[],"nativeHandoffVersion":2,)"
                                R"("nativeClients":["desktop"]})"),
       ProviderFlags{}},
      {"array form", test::json_response(200, R"([["apple"],2,["desktop"]])"),
       ProviderFlags{true, false, false}},
      {"Desktop in capitals",
       test::json_response(200, R"({"providers":["apple"],"nativeHandoffVersion":2,)"
                                R"("nativeClients":["Desktop"]})"),
       message(messages::kDesktopSignInNotLive)},
      {"version 3",
       test::json_response(200, R"({"providers":["apple"],"nativeHandoffVersion":3,)"
                                R"("nativeClients":["desktop"]})"),
       message(messages::kDesktopSignInNotLive)},
      {"no version",
       test::json_response(200, R"({"providers":["apple"],"nativeClients":["desktop"]})"),
       message(messages::kDesktopSignInNotLive)},
      {"version null",
       test::json_response(200, R"({"providers":["apple"],"nativeHandoffVersion":null,)"
                                R"("nativeClients":["desktop"]})"),
       message(messages::kDesktopSignInNotLive)},
      {"no native clients",
       test::json_response(200, R"({"providers":["apple"],"nativeHandoffVersion":2})"),
       message(messages::kDesktopSignInNotLive)},
      {"version 2.0",
       test::json_response(200, R"({"providers":["apple"],"nativeHandoffVersion":2.0,)"
                                R"("nativeClients":["desktop"]})"),
       message(messages::kSignInUnavailable)},
      {"version as text",
       test::json_response(200, R"({"providers":["apple"],"nativeHandoffVersion":"2",)"
                                R"("nativeClients":["desktop"]})"),
       message(messages::kSignInUnavailable)},
      {"null body", test::json_response(200, "null"), message(messages::kSignInUnavailable)},
      {"empty object", test::json_response(200, "{}"), message(messages::kSignInUnavailable)},
      {"not JSON", test::json_response(200, "<html>"), message(messages::kSignInUnavailable)},
      {"body cut short", cut_short(good), message(messages::kSignInUnavailable)},
      {"redirect", redirect, message(messages::kUnreachable)},
      {"401", test::json_response(401, good), message(messages::kUnreachable)},
      {"403", test::json_response(403, good), message(messages::kUnreachable)},
      {"404", test::json_response(404, good), message(messages::kUnreachable)},
      {"500", test::json_response(500, good), message(messages::kUnreachable)},
  };
  // All cases share one EXPECT_EQ, so SCOPED_TRACE names the case that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(providers_after(c.script), c.expected);
  }
}

// The fake service logs what reached it. This pins that the providers lookup carries no
// credential, no client identification and no body.
TEST_F(AccountServiceTest, ProvidersRequestIsAPlainGet) {
  ASSERT_TRUE(providers_after(test::json_response(
      200, R"({"providers":[],"nativeHandoffVersion":2,"nativeClients":["desktop"]})")));
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/providers");
  EXPECT_EQ(requests[0].header_values("accept"), std::vector<std::string>{"*/*"});
  EXPECT_FALSE(requests[0].has_header("authorization"));
  EXPECT_FALSE(requests[0].has_header("user-agent"));
  EXPECT_FALSE(requests[0].has_header("content-type"));
  EXPECT_EQ(requests[0].body, "");
}

// The cases follow the order of the lookup's checks. The status comes first, then whether the body
// reads, then whether the expiry parses, then expiry against now, and last the user id. Each pair
// of faults expects the earlier check's answer.
TEST_F(AccountServiceTest, SessionAnswerFollowsTheLookupInOrder) {
  const SessionOutcome unauthorized = Unauthorized{};
  const SessionOutcome unreachable = UserMessage(messages::kUnreachable);
  const SessionOutcome unverified = UserMessage(messages::kAccountResponseUnverified);
  const SessionOutcome bad_expiry = UserMessage(messages::kSessionExpiryInvalid);
  // One minute after the pinned instant, so this expiry means a live session.
  const std::string live = session_body("2030-06-01T10:01:00Z");
  ScriptedResponse redirect = test::json_response(302, live);
  redirect.headers = {{"Location", "https://127.0.0.1:1/api/auth/get-session"}};
  struct Case {
    const char* name;
    ScriptedResponse script;
    SessionOutcome expected;
  };
  // Expiry must be strictly later than now. An expiry equal to the pinned instant counts as ended,
  // and one nanosecond later counts as live. 12:00 at +02:00 is 10:00 UTC, the pinned instant, so
  // the offset is applied and sub-second digits are kept to the nanosecond.
  const Case cases[] = {
      {"live session", test::json_response(200, live), kUser},
      {"live in array form",
       test::json_response(200,
                           R"([["2030-06-01T10:01:00Z"],["u1","Ada","ada@example.com",true]])"),
       kUser},
      {"the service's provider is ignored",
       test::json_response(200, R"({"user":{"id":"u1","name":"Ada","email":"ada@example.com",)"
                                R"("emailVerified":true,"provider":"google"},)"
                                R"("session":{"expiresAt":"2030-06-01T10:01:00Z","id":"s"}})"),
       kUser},
      // The bodies below stall: a lookup that read them would run into the time limit.
      {"401", stalled(401, live), unauthorized},
      {"403", stalled(403, live), unauthorized},
      {"404", test::json_response(404, live), unreachable},
      {"500", test::json_response(500, live), unreachable},
      {"redirect", redirect, unreachable},
      {"null body", test::json_response(200, "null"), unauthorized},
      {"null with white space", test::json_response(200, " \n null \t"), unauthorized},
      {"null and more", test::json_response(200, "null x"), unverified},
      {"body cut short", cut_short(live), unverified},
      {"not JSON", test::json_response(200, "<html>"), unverified},
      {"name null",
       test::json_response(200,
                           R"({"session":{"expiresAt":"2030-06-01T10:01:00Z"},)"
                           R"("user":{"id":"u1","name":null,"email":"e","emailVerified":true}})"),
       unverified},
      {"emailVerified as text",
       test::json_response(200,
                           R"({"session":{"expiresAt":"2030-06-01T10:01:00Z"},)"
                           R"("user":{"id":"u1","name":"n","email":"e","emailVerified":"true"}})"),
       unverified},
      {"unreadable body before unreadable expiry",
       test::json_response(200,
                           R"({"session":{"expiresAt":"2030-06-02"},)"
                           R"("user":{"id":"u1","name":null,"email":"e","emailVerified":true}})"),
       unverified},
      {"date without time", test::json_response(200, session_body("2030-06-02")), bad_expiry},
      {"unreadable expiry before empty id", test::json_response(200, session_body("tomorrow", "")),
       bad_expiry},
      {"a second ago", test::json_response(200, session_body("2030-06-01T09:59:59Z")),
       unauthorized},
      {"ends right now", test::json_response(200, session_body("2030-06-01T10:00:00Z")),
       unauthorized},
      {"ends a nanosecond from now",
       test::json_response(200, session_body("2030-06-01T10:00:00.000000001Z")), kUser},
      {"twelve at +02:00 is now",
       test::json_response(200, session_body("2030-06-01T12:00:00+02:00")), unauthorized},
      {"just after twelve at +02:00",
       test::json_response(200, session_body("2030-06-01T12:00:00.000000001+02:00")), kUser},
      {"ended, with an empty id",
       test::json_response(200, session_body("2030-06-01T09:00:00Z", "")), unauthorized},
      {"live, with an empty id", test::json_response(200, session_body("2030-06-01T10:01:00Z", "")),
       unauthorized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_after(c.script), c.expected);
  }
}

TEST_F(AccountServiceTest, SessionLookupSendsTheTokenAsBearer) {
  ASSERT_EQ(session_after(test::json_response(200, session_body("2030-06-01T10:01:00Z"))),
            SessionOutcome(kUser));
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/auth/get-session");
  EXPECT_EQ(requests[0].header_values("authorization"), std::vector<std::string>{"Bearer token-1"});
  EXPECT_EQ(requests[0].header_values("accept"), std::vector<std::string>{"*/*"});
  EXPECT_FALSE(requests[0].has_header("user-agent"));
  EXPECT_EQ(requests[0].body, "");
}

// Tokens holding a line feed, carriage return, NUL, escape or DEL must be refused before any
// request goes out, answering kUnreachable. A tab is allowed and reaches the scripted live reply.
TEST_F(AccountServiceTest, TokenThatCannotStandInAHeaderNeverLeaves) {
  service_->answer("GET", "/api/auth/get-session",
                   test::json_response(200, session_body("2030-06-01T10:01:00Z")));
  // The explicit length keeps the NUL and the "b". A plain literal would end the string at the
  // NUL.
  const std::string refused[] = {"a\nb", "a\rb", std::string("a\0b", 3), "a\x1b", "a\x7f"};
  for (const auto& token : refused) {
    SCOPED_TRACE(::testing::PrintToString(token));
    EXPECT_EQ(fetch_session(*client_, service_->base_url(), {token, Provider::Apple}, kPinnedNow),
              SessionOutcome(UserMessage(messages::kUnreachable)));
  }
  // Checked after all five lookups, so none of the refused tokens produced a request.
  EXPECT_TRUE(service_->requests().empty());

  const auto with_tab =
      fetch_session(*client_, service_->base_url(), {"a\tb", Provider::Apple}, kPinnedNow);
  EXPECT_TRUE(std::holds_alternative<UserProfile>(with_tab));
}

// Binds a socket to an ephemeral loopback port, reads which port the system chose, then closes it.
// The port then very likely has no listener when both lookups try to connect.
TEST(AccountServiceUnreachable, NoServiceGivesTheUnreachableMessage) {
  // A port that was free a moment ago.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname uses length both as the buffer size and as the result size. Afterwards address
  // holds the assigned port in network byte order, hence the ntohs below.
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  const std::string base = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  // This test has no fixture, so it builds its own client trusting the test CA. Both lookups must
  // turn the refused connection into kUnreachable.
  auto pki = test::make_test_pki();
  ASSERT_TRUE(pki);
  auto client = platform::make_curl_http_client(pki->ca.certificate_pem);
  ASSERT_TRUE(client);
  EXPECT_EQ(fetch_providers(**client, base), message(messages::kUnreachable));
  EXPECT_EQ(fetch_session(**client, base, kCredential, kPinnedNow),
            SessionOutcome(UserMessage(messages::kUnreachable)));
}

// The two tests below wait out the real 15-second limit; they run in parallel under CTest.
TEST_F(AccountServiceTest, ProvidersWithoutAHeadAreCutOffAtTheTimeLimit) {
  // The head would come only after a minute, far beyond the request limit, so only the client's
  // time limit can end this lookup.
  ScriptedResponse silent = test::json_response(200, "{}");
  silent.delay_before_head = minutes(1);
  const auto started = steady_clock::now();
  EXPECT_EQ(providers_after(silent), message(messages::kUnreachable));
  const auto elapsed = steady_clock::now() - started;
  // 100 ms of slack below REQUEST_TIMEOUT for timer granularity, and ten seconds above it for time
  // spent outside the wait.
  EXPECT_GE(elapsed, platform::REQUEST_TIMEOUT - milliseconds(100));
  EXPECT_LT(elapsed, platform::REQUEST_TIMEOUT + seconds(10));
}

TEST_F(AccountServiceTest, SessionBodyStalledIsCutOffAtTheTimeLimit) {
  // Here the head and five body bytes arrive before the stall. The expected answer is
  // kAccountResponseUnverified, unlike the headless providers case, which answers kUnreachable.
  const auto started = steady_clock::now();
  EXPECT_EQ(session_after(stalled(200, session_body("2030-06-01T10:01:00Z"))),
            SessionOutcome(UserMessage(messages::kAccountResponseUnverified)));
  const auto elapsed = steady_clock::now() - started;
  EXPECT_GE(elapsed, platform::REQUEST_TIMEOUT - milliseconds(100));
  EXPECT_LT(elapsed, platform::REQUEST_TIMEOUT + seconds(10));
}

}  // namespace
}  // namespace quillmoor::auth
