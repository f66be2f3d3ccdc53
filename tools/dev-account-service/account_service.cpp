/*
 * Runs an in-memory development account service on cpp-httplib: a browser sign-in with PKCE for a
 * native client, plus a few session endpoints. A native client opens the start page with the
 * registered callback, an S256 challenge and its app_state; the page posts approve or decline,
 * which redirects to the callback with a one-time code or an error. The client then trades the
 * code and its verifier for a bearer token at the exchange endpoint, and that token authorizes the
 * session, rename, sign-out and delete calls. Start requests, codes, sessions and accounts live in
 * maps guarded by mutex_, with lifetimes measured on the injected clock now_.
 */
#include "account_service.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>

#include "auth/base64url.h"

namespace quillmoor::devservice {
namespace {

using nlohmann::json;

// Fixed details of one demo provider: wire_name is its id in URLs and stored records, and the
// other fields fill the page and the account made for it.
struct ProviderInfo {
  std::string_view wire_name;
  std::string_view display_name;
  std::string_view demo_name;
  std::string_view demo_email;
  bool demo_email_verified;
};

constexpr std::array<ProviderInfo, 3> PROVIDERS{{
    {"apple", "Apple", "Apple Demo", "apple.demo@quillmoor.test", true},
    {"google", "Google", "Google Demo", "google.demo@quillmoor.test", true},
    {"microsoft", "Microsoft", "Microsoft Demo", "microsoft.demo@quillmoor.test", false},
}};

// Linear search over the three providers; gives nullptr for any name that is not one of their wire
// names.
const ProviderInfo* find_provider(std::string_view wire_name) {
  for (const auto& provider : PROVIDERS) {
    if (provider.wire_name == wire_name) return &provider;
  }
  return nullptr;
}

// 32 random bytes as 43 base64url characters: codes, tokens, ids.
std::optional<std::string> random_token() {
  std::array<std::uint8_t, 32> bytes{};
  // A failed random draw gives no token, and each caller turns that into a 500 response.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  return auth::base64url_encode(bytes);
}

// PKCE S256: base64url of the SHA-256 of the verifier, 43 characters. A digest failure returns an
// empty string, which never equals a stored challenge because start_page only accepts 43-character
// challenges.
std::string s256(std::string_view verifier) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
      1) {
    return {};
  }
  return auth::base64url_encode(std::span(digest.data(), length));
}

// CRYPTO_memcmp takes the same time wherever the bytes differ; only the lengths are compared
// first, and here both sides are 43 characters long.
bool constant_time_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Accepts the base64url alphabet without '=' padding; an empty string passes, so callers check the
// length themselves.
bool is_base64url(std::string_view text) {
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// RFC 7636: 43 to 128 unreserved characters.
bool is_valid_verifier(std::string_view verifier) {
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  for (char c : verifier) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

// Percent-encodes every byte outside the RFC 3986 unreserved set, so spaces, '&', '=' and '+' in
// app_state cannot break the callback query; e.g. "a b&c" becomes "a%20b%26c".
std::string form_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble, then low nibble, in uppercase hex.
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

// The callback address in an href: only "&" occurs that HTML would read otherwise.
std::string html_attribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

// Truncates to milliseconds and prints UTC as YYYY-MM-DDTHH:MM:SS.mmmZ, with millis % 1000 padded
// to three digits as the fraction.
std::string rfc3339(std::chrono::system_clock::time_point time) {
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 40> text{};
  std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
  std::array<char, 8> fraction{};
  std::snprintf(fraction.data(), fraction.size(), ".%03dZ", static_cast<int>(millis % 1000));
  return std::string(text.data(), length) + fraction.data();
}

// Every JSON reply is marked no-store, so codes, tokens and account data are not kept by caches.
void json_answer(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(body.dump(), "application/json");
}

void json_error(httplib::Response& response, int status, std::string_view error,
                std::string_view message) {
  json_answer(response, status, json{{"error", error}, {"message", message}});
}

void page_answer(httplib::Response& response, int status, std::string_view title,
                 std::string_view body_html) {
  // The title and body_html are inserted as given; this only wraps them in a fixed head with
  // inline styles.
  std::string page =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      std::string(title) +
      "</title><style>"
      "body{font-family:system-ui,sans-serif;max-width:28rem;margin:4rem auto;padding:0 1rem}"
      "button{font-size:1rem;padding:.5rem 1.25rem;margin-right:.5rem}"
      "</style></head><body>" +
      std::string(body_html) + "</body></html>\n";
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  // The page carries no script and must not be framed: a click on it signs someone in.
  response.set_header("Content-Security-Policy",
                      "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
  response.set_header("X-Frame-Options", "DENY");
  response.set_content(page, "text/html; charset=utf-8");
}

void page_error(httplib::Response& response, int status, std::string_view message) {
  page_answer(response, status, "Quillmoor sign-in",
              "<h1>Quillmoor sign-in</h1><p>" + std::string(message) + "</p>");
}

// The one value of a query or form key; absent when missing or given more than once.
std::optional<std::string> single_param(const httplib::Request& request, const char* key) {
  // A repeated key counts as missing, so a request that repeats callback or code_challenge is
  // refused rather than having one of its values picked.
  if (request.get_param_value_count(key) != 1) return std::nullopt;
  return request.get_param_value(key);
}

std::optional<json> json_body(const httplib::Request& request) {
  const std::string type = request.get_header_value("Content-Type");
  // rfind at position 0 is a prefix test, so "application/json; charset=utf-8" also passes.
  if (type.rfind("application/json", 0) != 0) return std::nullopt;
  // Malformed JSON yields a discarded value instead of an exception, and is_object() then rejects
  // it, as it rejects arrays and scalars.
  json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

std::optional<std::string> string_member(const json& object, const char* key) {
  auto found = object.find(key);
  // A member that is present but not a string, e.g. a number for code, counts as absent.
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

// now_ supplies the time for every lifetime check and expiry below.
AccountService::AccountService(Now now) : now_(std::move(now)) {}

void AccountService::install(httplib::Server& server) {
  // Wraps a member handler in a lambda that captures this, so the service must outlive the
  // server's use of these routes.
  auto route =
      [this](void (AccountService::*handler)(const httplib::Request&, httplib::Response&)) {
        return [this, handler](const httplib::Request& request, httplib::Response& response) {
          (this->*handler)(request, response);
        };
      };
  server.Get("/providers", route(&AccountService::providers));
  // The capture group is the provider's wire name, read back as request.matches[1].
  server.Get(R"(/auth/start/([^/]+))", route(&AccountService::start_page));
  server.Post("/auth/decide", route(&AccountService::decide));
  server.Post("/auth/native/exchange", route(&AccountService::exchange));
  server.Get("/api/auth/get-session", route(&AccountService::get_session));
  server.Post("/api/auth/update-user", route(&AccountService::update_user));
  server.Post("/api/auth/sign-out", route(&AccountService::sign_out));
  server.Post("/api/auth/delete-user", route(&AccountService::delete_user));
}

void AccountService::providers(const httplib::Request&, httplib::Response& response) {
  json names = json::array();
  for (const auto& provider : PROVIDERS) names.push_back(provider.wire_name);
  json_answer(
      response, 200,
      json{{"providers", names}, {"nativeHandoffVersion", 2}, {"nativeClients", {"desktop"}}});
}

void AccountService::start_page(const httplib::Request& request, httplib::Response& response) {
  const ProviderInfo* provider = find_provider(request.matches[1].str());
  if (provider == nullptr) {
    page_error(response, 404, "This sign-in provider is not offered.");
    return;
  }
  auto callback = single_param(request, "callback");
  auto challenge = single_param(request, "code_challenge");
  auto method = single_param(request, "code_challenge_method");
  auto app_state = single_param(request, "app_state");
  // The callback must equal the registered address exactly; decide always redirects to
  // NATIVE_CALLBACK_URL and never to this parameter.
  if (!callback || *callback != NATIVE_CALLBACK_URL) {
    page_error(response, 400, "The callback address is missing or not registered for Quillmoor.");
    return;
  }
  // The challenge must be 43 base64url characters, the length of an unpadded SHA-256 digest, so
  // that exchange can compare it with s256 of the verifier.
  if (!method || *method != "S256" || !challenge || challenge->size() != 43 ||
      !is_base64url(*challenge)) {
    page_error(response, 400, "The sign-in request lacks a valid S256 code challenge.");
    return;
  }
  // An app_state of 1 to 512 characters is stored unchanged and comes back form-encoded as state
  // on the callback.
  if (!app_state || app_state->empty() || app_state->size() > 512) {
    page_error(response, 400, "The sign-in request lacks its app_state.");
    return;
  }
  auto id = random_token();
  if (!id) {
    page_error(response, 500, "The sign-in could not be started. Please try again.");
    return;
  }
  std::string email;
  {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    // Expired start requests are dropped at each new start, so the map only holds requests younger
    // than START_REQUEST_LIFETIME plus ones that are not yet swept.
    std::erase_if(start_requests_, [&](const auto& entry) {
      return now - entry.second.created > START_REQUEST_LIFETIME;
    });
    start_requests_[*id] =
        StartRequest{std::string(provider->wire_name), *challenge, *app_state, now};
    // account_for makes the provider's demo account if it has none, so the page can show its email
    // before any decision.
    email = account_for(std::string(provider->wire_name)).email;
  }
  const std::string name(provider->display_name);
  page_answer(response, 200, "Sign in with " + name,
              "<h1>Sign in with " + name + "</h1><p>Quillmoor desktop asks to sign you in as <b>" +
                  email +
                  "</b>.</p><form method=\"post\" action=\"/auth/decide\">"
                  "<input type=\"hidden\" name=\"request\" value=\"" +
                  *id +
                  "\"><button type=\"submit\" name=\"decision\" value=\"approve\">Approve</button>"
                  "<button type=\"submit\" name=\"decision\" value=\"decline\">Decline</button>"
                  "</form>");
}

void AccountService::decide(const httplib::Request& request, httplib::Response& response) {
  // The form arrives as application/x-www-form-urlencoded, which the server reads into params.
  auto id = single_param(request, "request");
  auto decision = single_param(request, "decision");
  // Anything other than approve or decline is refused before the request id is used up.
  if (!id || !decision || (*decision != "approve" && *decision != "decline")) {
    page_error(response, 400, "The sign-in decision was not understood.");
    return;
  }
  std::string location(NATIVE_CALLBACK_URL);
  {
    std::lock_guard lock(mutex_);
    auto found = start_requests_.find(*id);
    const auto now = now_();
    // An expired entry is erased as well, so each request id serves at most one decision, whether
    // it is approved, declined or has expired.
    if (found == start_requests_.end() || now - found->second.created > START_REQUEST_LIFETIME) {
      if (found != start_requests_.end()) start_requests_.erase(found);
      page_error(response, 400,
                 "This sign-in page has expired or was already used. Start again from Quillmoor.");
      return;
    }
    // The request is removed before branching, so a second submission of the same form finds
    // nothing.
    StartRequest start = std::move(found->second);
    start_requests_.erase(found);
    if (*decision == "decline") {
      // Decline returns error=access_denied with app_state as state and issues no code.
      location += "?error=access_denied&state=" + form_encode(start.app_state);
    } else {
      auto code = random_token();
      if (!code) {
        page_error(response, 500, "The sign-in could not be completed. Please try again.");
        return;
      }
      // Old codes are pruned only when a new one is issued; exchange still checks each code's age
      // itself.
      std::erase_if(codes_,
                    [&](const auto& entry) { return now - entry.second.created > CODE_LIFETIME; });
      // Recreates the account if it was deleted after the start page was shown.
      account_for(start.provider);
      codes_[*code] = Code{start.provider, start.code_challenge, now};
      // The code is already base64url and needs no encoding; only app_state is form-encoded.
      location += "?code=" + *code + "&state=" + form_encode(start.app_state);
    }
  }
  // A 303 makes the browser follow with a GET to the callback; the page body holds the same
  // address as a link.
  response.set_header("Location", location);
  page_answer(response, 303, "Return to Quillmoor",
              "<h1>Return to Quillmoor</h1><p><a href=\"" + html_attribute(location) +
                  "\">Open Quillmoor</a> to finish.</p>");
}

void AccountService::exchange(const httplib::Request& request, httplib::Response& response) {
  auto body = json_body(request);
  if (!body) {
    json_error(response, 400, "invalid_request", "The body must be a JSON object.");
    return;
  }
  auto code = string_member(*body, "code");
  auto provider = string_member(*body, "provider");
  auto verifier = string_member(*body, "verifier");
  if (!code || !provider || !verifier) {
    json_error(response, 400, "invalid_request",
               "The body needs the text members code, provider and verifier.");
    return;
  }
  // The lock is held from lookup to session creation, so two exchanges of one code cannot both
  // succeed.
  std::lock_guard lock(mutex_);
  auto found = codes_.find(*code);
  if (found == codes_.end()) {
    json_error(response, 400, "invalid_grant", "The code is unknown or was already used.");
    return;
  }
  // A code is spent by its first exchange, whether that succeeds or not.
  Code issued = std::move(found->second);
  codes_.erase(found);
  const auto now = now_();
  if (now - issued.created > CODE_LIFETIME) {
    json_error(response, 400, "invalid_grant", "The code has expired.");
    return;
  }
  // The provider must match the one chosen on the start page, e.g. a code from /auth/start/google
  // sent with provider "apple" is refused.
  if (issued.provider != *provider) {
    json_error(response, 400, "invalid_grant", "The code was issued for another provider.");
    return;
  }
  // The verifier's form is checked before hashing; then s256 of the verifier must equal the stored
  // challenge.
  if (!is_valid_verifier(*verifier) ||
      !constant_time_equal(s256(*verifier), issued.code_challenge)) {
    json_error(response, 400, "invalid_grant", "The verifier does not match the code challenge.");
    return;
  }
  auto token = random_token();
  if (!token) {
    json_error(response, 500, "server_error", "No token could be issued.");
    return;
  }
  // Makes sure an account exists, since session_of treats a session whose provider has no account
  // as dead.
  account_for(issued.provider);
  sessions_[*token] = Session{issued.provider, now + SESSION_LIFETIME};
  json_answer(response, 200, json{{"token", *token}});
}

// Returns the live session named by an "Authorization: Bearer <token>" header, and must be called
// with mutex_ held. A session that has expired, or whose account was deleted, is erased on lookup
// and reported as missing.
std::optional<std::map<std::string, AccountService::Session>::iterator> AccountService::session_of(
    const httplib::Request& request) {
  static constexpr std::string_view BEARER = "Bearer ";
  const std::string header = request.get_header_value("Authorization");
  // A header of just "Bearer " carries no token and is refused by the <= test.
  if (header.size() <= BEARER.size() || header.compare(0, BEARER.size(), BEARER) != 0) {
    return std::nullopt;
  }
  auto found = sessions_.find(header.substr(BEARER.size()));
  if (found == sessions_.end()) return std::nullopt;
  if (now_() >= found->second.expires || !accounts_.contains(found->second.provider)) {
    sessions_.erase(found);
    return std::nullopt;
  }
  return found;
}

// Returns the provider's account, making one if it has none; provider must be one of the known
// wire names, as every stored provider is. The id counter is shared by all providers and never
// resets, so the first account made is user-<provider>-1 and later ones count up from there.
AccountService::Account& AccountService::account_for(const std::string& provider) {
  auto found = accounts_.find(provider);
  if (found != accounts_.end()) return found->second;
  const ProviderInfo* info = find_provider(provider);
  // A deleted demo account comes back as a new account with a new id on its next sign-in.
  Account account{"user-" + provider + "-" + std::to_string(++accounts_created_),
                  std::string(info->demo_name), std::string(info->demo_email),
                  info->demo_email_verified};
  return accounts_.emplace(provider, std::move(account)).first->second;
}

void AccountService::get_session(const httplib::Request& request, httplib::Response& response) {
  std::lock_guard lock(mutex_);
  auto session = session_of(request);
  if (!session) {
    json_error(response, 401, "unauthorized", "No live session for this token.");
    return;
  }
  // accounts_.at cannot throw here, because session_of has just checked that the account exists.
  const Session& live = (*session)->second;
  const Account& account = accounts_.at(live.provider);
  json_answer(response, 200,
              json{{"session", {{"expiresAt", rfc3339(live.expires)}, {"userId", account.id}}},
                   {"user",
                    {{"id", account.id},
                     {"name", account.name},
                     {"email", account.email},
                     {"emailVerified", account.email_verified}}}});
}

void AccountService::update_user(const httplib::Request& request, httplib::Response& response) {
  // The body is read before locking, but a missing or bad body is reported only after the session
  // check, so a call without a live session gets 401 first.
  auto body = json_body(request);
  std::lock_guard lock(mutex_);
  auto session = session_of(request);
  if (!session) {
    json_error(response, 401, "unauthorized", "No live session for this token.");
    return;
  }
  std::optional<std::string> name;
  if (body) name = string_member(*body, "name");
  if (!name || name->empty()) {
    json_error(response, 400, "invalid_request", "The body needs a non-empty text member name.");
    return;
  }
  // Renames the provider's single account, which every other session of that provider sees too.
  accounts_.at((*session)->second.provider).name = *name;
  json_answer(response, 200, json{{"status", true}});
}

void AccountService::sign_out(const httplib::Request& request, httplib::Response& response) {
  std::lock_guard lock(mutex_);
  auto session = session_of(request);
  if (!session) {
    json_error(response, 401, "unauthorized", "No live session for this token.");
    return;
  }
  // Erases only this token; other sessions of the same account stay live.
  sessions_.erase(*session);
  json_answer(response, 200, json{{"success", true}});
}

void AccountService::delete_user(const httplib::Request& request, httplib::Response& response) {
  std::lock_guard lock(mutex_);
  auto session = session_of(request);
  if (!session) {
    json_error(response, 401, "unauthorized", "No live session for this token.");
    return;
  }
  const std::string provider = (*session)->second.provider;
  // Erases the account and every session of its provider.
  accounts_.erase(provider);
  std::erase_if(sessions_, [&](const auto& entry) { return entry.second.provider == provider; });
  json_answer(response, 200, json{{"success", true}});
}

}  // namespace quillmoor::devservice
