/*
 * Runs AccountService over real TLS. Each test makes a temporary state folder and serves its
 * certificate and key from a loopback port on a listener thread, reached by a client that trusts
 * only the folder's CA. The sign-in path goes from the start page to the decide form, then through
 * a 303 to the native callback carrying a code and the app state. It ends with an exchange of code
 * and verifier for a bearer token that the session routes accept. The service reads the real clock
 * shifted by clock_offset_seconds_, which tests raise to step past a lifetime without waiting.
 */
#include "account_service.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "auth/base64url.h"
#include "state_folder.h"

namespace quillmoor::devservice {
namespace {

using nlohmann::json;

// Start pages are given CHALLENGE and exchanges send VERIFIER; exchanges succeed with this pair
// and are refused with CHALLENGE itself or 43 a's as the verifier.
const std::string VERIFIER = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";  // RFC 7636 appendix B
const std::string CHALLENGE = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

std::string start_path(const std::string& provider, const std::string& challenge,
                       const std::string& app_state) {
  // The callback is already percent-encoded here and the client is told not to encode again, so
  // the service sees exactly this query.
  return "/auth/start/" + provider + "?callback=quillmoor-desktop%3A%2F%2Fauth-callback" +
         "&code_challenge=" + challenge + "&code_challenge_method=S256&app_state=" + app_state;
}

// The query pairs of a callback address, decoded.
httplib::Params callback_query(const std::string& location) {
  const std::string prefix = std::string(NATIVE_CALLBACK_URL) + "?";
  // rfind at position 0 checks that the address starts with the callback URL and its question
  // mark.
  EXPECT_EQ(location.rfind(prefix, 0), 0u) << location;
  httplib::Params params;
  // Splits and percent-decodes the query after the prefix into a multimap, so a repeated key would
  // count twice in size().
  httplib::detail::parse_query_text(location.substr(prefix.size()), params);
  return params;
}

class AccountServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, which is why the string's own buffer is passed and
    // then kept as the folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "dev-service.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    auto files = ensure_state(folder_);
    ASSERT_TRUE(files.has_value()) << files.error();
    files_ = *files;
    server_ = std::make_unique<httplib::SSLServer>(files_.server_certificate.c_str(),
                                                   files_.server_key.c_str());
    ASSERT_TRUE(server_->is_valid());
    // Routes are installed before listening starts, so the first request already finds them.
    service_.install(*server_);
    port_ = server_->bind_to_any_port("127.0.0.1");
    // A value not above zero means the bind failed.
    ASSERT_GT(port_, 0);
    listener_ = std::thread([this] { server_->listen_after_bind(); });
  }

  void TearDown() override {
    // The server is stopped before joining, since listen_after_bind returns only once stopped; the
    // folder is removed last, after nothing serves its files.
    if (server_) server_->stop();
    if (listener_.joinable()) listener_.join();
    std::filesystem::remove_all(folder_);
  }

  std::unique_ptr<httplib::SSLClient> client() {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
    client->set_ca_cert_path(files_.ca_certificate.c_str());
    client->enable_server_certificate_verification(true);
    // Keeps queries built by start_path from being encoded a second time.
    client->set_url_encode(false);
    return client;
  }

  // Shows the start page and answers it; gives the callback address it redirects to.
  std::string decide(const std::string& provider, const std::string& decision,
                     const std::string& app_state = "state-1") {
    auto page = client()->Get(start_path(provider, CHALLENGE, app_state));
    EXPECT_TRUE(page && page->status == 200);
    if (!page) return {};
    std::smatch match;
    // The page carries the pending request in a hidden form field, and its value is posted back
    // with the decision.
    EXPECT_TRUE(
        std::regex_search(page->body, match, std::regex("name=\"request\" value=\"([^\"]+)\"")));
    auto answer =
        client()->Post("/auth/decide", "request=" + match[1].str() + "&decision=" + decision,
                       "application/x-www-form-urlencoded");
    EXPECT_TRUE(answer && answer->status == 303);
    // A 303 carries the callback address in Location.
    return answer ? answer->get_header_value("Location") : std::string();
  }

  std::string approved_code(const std::string& provider) {
    return callback_query(decide(provider, "approve")).find("code")->second;
  }

  httplib::Result exchange(const json& body) {
    return client()->Post("/auth/native/exchange", body.dump(), "application/json");
  }

  std::string sign_in(const std::string& provider) {
    auto answer = exchange(
        {{"code", approved_code(provider)}, {"provider", provider}, {"verifier", VERIFIER}});
    EXPECT_TRUE(answer && answer->status == 200);
    return answer ? json::parse(answer->body).at("token").get<std::string>() : std::string();
  }

  httplib::Result bearer_get(const std::string& path, const std::string& token) {
    return client()->Get(path, {{"Authorization", "Bearer " + token}});
  }
  httplib::Result bearer_post(const std::string& path, const std::string& token, const json& body) {
    return client()->Post(path, {{"Authorization", "Bearer " + token}}, body.dump(),
                          "application/json");
  }

  // Atomic because handlers on the listener thread read it while the test thread raises it;
  // declared before service_ so it exists when the clock lambda is built.
  std::atomic<long long> clock_offset_seconds_{0};
  // The service's clock is real time plus the offset, so setting the offset ages start requests,
  // codes and sessions together.
  AccountService service_{[this] {
    return AccountService::Clock::now() + std::chrono::seconds(clock_offset_seconds_.load());
  }};
  std::filesystem::path folder_;
  StateFiles files_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread listener_;
};

TEST_F(AccountServiceTest, AnswersTheDesktopAvailabilityOverVerifiedTls) {
  auto answer = client()->Get("/providers");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // Three providers, handoff version 2 and a desktop native client make up the whole answer; the
  // JSON compare ignores key order but not list order.
  EXPECT_EQ(json::parse(answer->body),
            json::parse(R"({"providers":["apple","google","microsoft"],"nativeHandoffVersion":2,)"
                        R"("nativeClients":["desktop"]})"));

  // A client that does not trust the state folder's CA is refused the handshake.
  httplib::SSLClient stranger("127.0.0.1", port_);
  stranger.enable_server_certificate_verification(true);
  // An empty CA file gives the client nothing to trust, so the handshake fails and the result is
  // empty.
  stranger.set_ca_cert_path("/dev/null");
  EXPECT_FALSE(stranger.Get("/providers"));
}

TEST_F(AccountServiceTest, StateFolderKeepsItsCertificatesAndNeverHoldsTheCaKey) {
  // A second ensure_state on a filled folder must keep the same CA rather than make a new one.
  auto again = ensure_state(folder_);
  ASSERT_TRUE(again.has_value());
  auto ca_before = files_.ca_certificate;
  EXPECT_EQ(again->ca_certificate, ca_before);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // The folder holds exactly three files, the CA certificate, the server key and the server
  // certificate, and no CA key file. They are sorted first, since directory order is unspecified.
  EXPECT_EQ(names, (std::vector<std::string>{"ca.pem", "server-key.pem", "server.pem"}));
  // Masking with perms::all ignores the file type bits, so the key must be mode 0600.
  EXPECT_EQ(std::filesystem::status(files_.server_key).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The same server keeps answering with the files made the first time.
  EXPECT_TRUE(client()->Get("/providers"));
}

TEST_F(AccountServiceTest, StartPageNamesTheProviderWithBothChoices) {
  for (auto [provider, name] :
       {std::pair{"apple", "Apple"}, {"google", "Google"}, {"microsoft", "Microsoft"}}) {
    SCOPED_TRACE(provider);
    auto page = client()->Get(start_path(provider, CHALLENGE, "s"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The capitalised display name appears in the heading for each lower-case route name.
    EXPECT_NE(page->body.find(std::string("Sign in with ") + name), std::string::npos);
    EXPECT_NE(page->body.find(">Approve<"), std::string::npos);
    EXPECT_NE(page->body.find(">Decline<"), std::string::npos);
  }
}

TEST_F(AccountServiceTest, StartPageRefusesMalformedRequests) {
  const std::string callback = "callback=quillmoor-desktop%3A%2F%2Fauth-callback";
  const std::string rest =
      "&code_challenge=" + CHALLENGE + "&code_challenge_method=S256&app_state=s";
  // An unknown or wrongly cased provider gets 404. A missing, foreign or repeated callback gets
  // 400, and so do the plain method, a challenge one character short, and a missing or repeated
  // app_state.
  const struct {
    std::string path;
    int status;
  } cases[] = {
      {"/auth/start/github?" + callback + rest, 404},
      {"/auth/start/Google?" + callback + rest, 404},
      {"/auth/start/google?" + rest.substr(1), 400},
      {"/auth/start/google?callback=https%3A%2F%2Fattacker.example%2F" + rest, 400},
      {"/auth/start/google?" + callback + "&callback=x" + rest, 400},
      {"/auth/start/google?" + callback + "&code_challenge=" + CHALLENGE +
           "&code_challenge_method=plain&app_state=s",
       400},
      {"/auth/start/google?" + callback + "&code_challenge=" + CHALLENGE.substr(1) +
           "&code_challenge_method=S256&app_state=s",
       400},
      {"/auth/start/google?" + callback + "&code_challenge=" + CHALLENGE +
           "&code_challenge_method=S256",
       400},
      {"/auth/start/google?" + callback + rest + "&app_state=t", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto page = client()->Get(c.path);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, c.status);
    // No refused page may offer the Approve button.
    EXPECT_EQ(page->body.find("Approve"), std::string::npos);
  }
}

TEST_F(AccountServiceTest, ApproveAndDeclineRedirectToTheCallbackWithTheAppState) {
  auto approved = callback_query(decide("google", "approve", "Zx-_09"));
  // Exactly two pairs, code and state, with the app state returned unchanged.
  EXPECT_EQ(approved.size(), 2u);
  EXPECT_EQ(approved.find("state")->second, "Zx-_09");
  const std::string code = approved.find("code")->second;
  EXPECT_EQ(code.size(), 43u);
  // The code is 43 characters from the base64url alphabet, and a second approval must yield a
  // different code.
  EXPECT_TRUE(std::regex_match(code, std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_NE(approved_code("google"), code);

  auto declined = callback_query(decide("apple", "decline", "xyz"));
  EXPECT_EQ(declined.size(), 2u);
  // Declining sends error=access_denied instead of a code, still with the state.
  EXPECT_EQ(declined.find("error")->second, "access_denied");
  EXPECT_EQ(declined.find("state")->second, "xyz");
}

TEST_F(AccountServiceTest, StartPageAnswersOnlyOnceAndOnlyWhileFresh) {
  auto page = client()->Get(start_path("google", CHALLENGE, "s"));
  ASSERT_TRUE(page);
  std::smatch match;
  ASSERT_TRUE(
      std::regex_search(page->body, match, std::regex("name=\"request\" value=\"([^\"]+)\"")));
  const std::string form = "request=" + match[1].str() + "&decision=approve";
  auto first = client()->Post("/auth/decide", form, "application/x-www-form-urlencoded");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  auto second = client()->Post("/auth/decide", form, "application/x-www-form-urlencoded");
  ASSERT_TRUE(second);
  // The same request posted again is refused with no redirect, so a page takes one decision.
  EXPECT_EQ(second->status, 400);
  EXPECT_FALSE(second->has_header("Location"));

  // This page is fetched while the offset is still zero; only its decision comes one second past
  // the lifetime.
  auto stale = client()->Get(start_path("google", CHALLENGE, "s"));
  ASSERT_TRUE(
      std::regex_search(stale->body, match, std::regex("name=\"request\" value=\"([^\"]+)\"")));
  clock_offset_seconds_ = std::chrono::seconds(START_REQUEST_LIFETIME).count() + 1;
  auto late = client()->Post("/auth/decide", "request=" + match[1].str() + "&decision=approve",
                             "application/x-www-form-urlencoded");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 400);
}

TEST_F(AccountServiceTest, DecisionRefusesMalformedForms) {
  auto page = client()->Get(start_path("google", CHALLENGE, "s"));
  ASSERT_TRUE(page);
  std::smatch match;
  ASSERT_TRUE(
      std::regex_search(page->body, match, std::regex("name=\"request\" value=\"([^\"]+)\"")));
  const std::string request = "request=" + match[1].str();
  for (const std::string& form :
       {request, request + "&decision=maybe", std::string("decision=approve"),
        request + "&decision=approve&decision=decline"}) {
    SCOPED_TRACE(form);
    auto answer = client()->Post("/auth/decide", form, "application/x-www-form-urlencoded");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_FALSE(answer->has_header("Location"));
  }
  // None of them used up the page.
  auto approved = client()->Post("/auth/decide", request + "&decision=approve",
                                 "application/x-www-form-urlencoded");
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->status, 303);
}

TEST_F(AccountServiceTest, ExchangeGivesATokenWhoseSessionNamesTheProvidersUser) {
  const std::string token = sign_in("microsoft");
  EXPECT_FALSE(token.empty());
  auto answer = bearer_get("/api/auth/get-session", token);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  json body = json::parse(answer->body);
  EXPECT_EQ(body["user"]["email"], "microsoft.demo@quillmoor.test");
  EXPECT_EQ(body["user"]["emailVerified"], false);
  EXPECT_FALSE(body["user"]["id"].get<std::string>().empty());
  EXPECT_TRUE(body["user"]["name"].is_string());

  std::tm expiry{};
  const std::string expires_at = body["session"]["expiresAt"];
  // strptime reads up to the seconds and stops before any fraction and the Z; timegm then takes
  // the fields as UTC.
  ASSERT_NE(strptime(expires_at.c_str(), "%Y-%m-%dT%H:%M:%S", &expiry), nullptr) << expires_at;
  // The offset is zero here, so the expiry must lie more than an hour past the real clock.
  EXPECT_GT(timegm(&expiry), std::time(nullptr) + 60 * 60);
  EXPECT_EQ(expires_at.back(), 'Z');
}

TEST_F(AccountServiceTest, ExchangeRefusesEveryCodeItCannotVouchFor) {
  const struct {
    const char* name;
    // Each case builds an exchange body from a freshly approved code.
    std::function<json(const std::string& code)> body;
  } cases[] = {
      {"other provider",
       [](const std::string& code) {
         return json{{"code", code}, {"provider", "apple"}, {"verifier", VERIFIER}};
       }},
      {"wrong verifier",
       [](const std::string& code) {
         return json{{"code", code}, {"provider", "google"}, {"verifier", std::string(43, 'a')}};
       }},
      {"challenge as verifier",
       [](const std::string& code) {
         return json{{"code", code}, {"provider", "google"}, {"verifier", CHALLENGE}};
       }},
      {"unknown code",
       [](const std::string&) {
         return json{
             {"code", std::string(43, 'x')}, {"provider", "google"}, {"verifier", VERIFIER}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = approved_code("google");
    auto refused = exchange(c.body(code));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(json::parse(refused->body)["error"], "invalid_grant");
    // A refused attempt spends the code: guessing the verifier gets one try.
    auto retried = exchange({{"code", code}, {"provider", "google"}, {"verifier", VERIFIER}});
    ASSERT_TRUE(retried);
    // Only the unknown-code case never presented the real code, so only there does the correct
    // retry still succeed.
    EXPECT_EQ(retried->status, c.name == std::string("unknown code") ? 200 : 400);
  }
}

TEST_F(AccountServiceTest, ExchangeAcceptsACodeOnceAndOnlyWhileRecent) {
  const std::string code = approved_code("apple");
  const json body{{"code", code}, {"provider", "apple"}, {"verifier", VERIFIER}};
  auto first = exchange(body);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  // A code already exchanged once is refused even with the right verifier.
  auto again = exchange(body);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 400);

  const std::string old_code = approved_code("apple");
  // old_code is issued before the clock moves, then presented one second past CODE_LIFETIME.
  clock_offset_seconds_ = std::chrono::seconds(CODE_LIFETIME).count() + 1;
  auto late = exchange({{"code", old_code}, {"provider", "apple"}, {"verifier", VERIFIER}});
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 400);
}

TEST_F(AccountServiceTest, ExchangeExplainsMalformedBodies) {
  // The bodies are not JSON, not an object, missing the verifier, or carry a non-string code; the
  // last is a well-formed body sent as text/plain. Each gets invalid_request with a text message,
  // not invalid_grant.
  const struct {
    std::string body;
    std::string type;
  } cases[] = {
      {"not json", "application/json"},
      {"[]", "application/json"},
      {R"({"code":"c","provider":"google"})", "application/json"},
      {R"({"code":1,"provider":"google","verifier":"v"})", "application/json"},
      {R"({"code":"c","provider":"google","verifier":"v"})", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " as " + c.type);
    auto answer = client()->Post("/auth/native/exchange", c.body, c.type.c_str());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    // Parsed without exceptions, so a non-JSON reply fails the checks below instead of throwing.
    json error = json::parse(answer->body, nullptr, false);
    EXPECT_EQ(error["error"], "invalid_request");
    EXPECT_TRUE(error["message"].is_string());
  }
}

TEST_F(AccountServiceTest, SessionRequestsRefuseUnknownTokens) {
  const std::string token = sign_in("google");
  // No header, an empty bearer, an unknown token, another scheme and a lower-case scheme all get
  // 401.
  for (const std::string& header : std::vector<std::string>{"", "Bearer ", "Bearer nope",
                                                            "Basic " + token, "bearer " + token}) {
    SCOPED_TRACE(header);
    httplib::Headers headers;
    if (!header.empty()) headers.emplace("Authorization", header);
    auto session = client()->Get("/api/auth/get-session", headers);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->status, 401);
    // The three POST routes check the token too, so none of these requests can rename, sign out or
    // delete the real account.
    for (const char* path :
         {"/api/auth/update-user", "/api/auth/sign-out", "/api/auth/delete-user"}) {
      auto answer = client()->Post(path, headers, R"({"name":"x"})", "application/json");
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 401) << path;
    }
  }
  // The token still works, so none of the refused requests ended its session.
  EXPECT_EQ(bearer_get("/api/auth/get-session", token)->status, 200);
}

TEST_F(AccountServiceTest, RenameChangesTheNameTheSessionReports) {
  const std::string token = sign_in("google");
  // Non-ASCII UTF-8 goes through the JSON body and back unchanged.
  auto renamed = bearer_post("/api/auth/update-user", token, {{"name", "Ren Ámé"}});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->status, 200);
  EXPECT_EQ(json::parse(bearer_get("/api/auth/get-session", token)->body)["user"]["name"],
            "Ren Ámé");

  // A missing, empty or null name gets 400 and leaves the last good name in place.
  for (const json& body : {json::object(), json{{"name", ""}}, json{{"name", nullptr}}}) {
    SCOPED_TRACE(body.dump());
    auto refused = bearer_post("/api/auth/update-user", token, body);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
  }
  EXPECT_EQ(json::parse(bearer_get("/api/auth/get-session", token)->body)["user"]["name"],
            "Ren Ámé");
}

TEST_F(AccountServiceTest, SignOutEndsOnlyThatSession) {
  const std::string first = sign_in("google");
  // Two sign-ins to the same provider give two separate tokens.
  const std::string second = sign_in("google");
  auto answer = bearer_post("/api/auth/sign-out", first, json::object());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(bearer_get("/api/auth/get-session", first)->status, 401);
  EXPECT_EQ(bearer_get("/api/auth/get-session", second)->status, 200);
}

TEST_F(AccountServiceTest, SessionsEndWhenTheyExpire) {
  const std::string token = sign_in("apple");
  // One second past SESSION_LIFETIME the token is no longer known.
  clock_offset_seconds_ = std::chrono::seconds(SESSION_LIFETIME).count() + 1;
  EXPECT_EQ(bearer_get("/api/auth/get-session", token)->status, 401);
}

TEST_F(AccountServiceTest, DeleteRemovesTheAccountAndAllItsSessions) {
  const std::string first = sign_in("google");
  const std::string second = sign_in("google");
  // first and second share one account; other belongs to a different account under another
  // provider.
  const std::string other = sign_in("apple");
  const std::string old_id =
      json::parse(bearer_get("/api/auth/get-session", first)->body)["user"]["id"];
  bearer_post("/api/auth/update-user", first, {{"name", "Renamed"}});

  // Deleting through one session ends every session of that account but leaves other accounts
  // alone.
  auto deleted = bearer_post("/api/auth/delete-user", first, json::object());
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 200);
  EXPECT_EQ(bearer_get("/api/auth/get-session", first)->status, 401);
  EXPECT_EQ(bearer_get("/api/auth/get-session", second)->status, 401);
  EXPECT_EQ(bearer_get("/api/auth/get-session", other)->status, 200);

  // Signing in again makes a new account.
  json fresh = json::parse(bearer_get("/api/auth/get-session", sign_in("google"))->body)["user"];
  EXPECT_NE(fresh["id"], old_id);
  // The new account has a new id and the default name, so the rename did not carry over.
  EXPECT_EQ(fresh["name"], "Google Demo");
}

}  // namespace
}  // namespace quillmoor::devservice
