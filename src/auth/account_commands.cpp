#include <cstdint>
#include <future>
#include <utility>
#include <variant>

#include "auth/account_service.h"
#include "auth/commands.h"
#include "auth/credential_store.h"
#include "auth/http_status.h"
#include "auth/json.h"
#include "auth/messages.h"

namespace quillmoor::auth {

namespace {

// The stored credential together with the counter value it belongs to, and the end of a
// deletion of it that is under way.
struct Noted {
  std::uint64_t generation = 0;
  std::optional<Credential> credential;
  std::optional<std::shared_future<void>> deletion_ended;
};

std::expected<Noted, UserMessage> note_credential(Auth& auth) {
  return auth.with_state([](AuthState& state,
                            platform::Keychain& keychain) -> std::expected<Noted, UserMessage> {
    Noted noted{state.generation, std::nullopt, std::nullopt};
    auto stored = load(keychain);
    if (!stored) return std::unexpected(stored.error());
    noted.credential = std::move(*stored);
    if (noted.credential && state.deletion && state.deletion->token == noted.credential->token) {
      noted.deletion_ended = state.deletion->ended;
    }
    return noted;
  });
}

}  // namespace

std::expected<ProviderFlags, UserMessage> auth_get_providers(Auth& auth) {
  return fetch_providers(*auth.client(), auth.account_service_url());
}

std::expected<std::optional<UserProfile>, UserMessage> auth_get_user(Auth& auth) {
  auto noted = note_credential(auth);
  // The account may be going: the answer is what its deletion leaves behind. The deletion's own
  // request is bounded by the client's time limit.
  while (noted && noted->deletion_ended) {
    noted->deletion_ended->wait();
    noted = note_credential(auth);
  }
  if (!noted) return std::unexpected(noted.error());
  if (!noted->credential) return std::nullopt;

  SessionOutcome session =
      fetch_session(*auth.client(), auth.account_service_url(), *noted->credential);
  if (auto* message = std::get_if<UserMessage>(&session)) return std::unexpected(*message);

  return auth.with_state(
      [&](AuthState& state,
          platform::Keychain& keychain) -> std::expected<std::optional<UserProfile>, UserMessage> {
        // The account changed during the lookup: its answer is about someone who may no longer be
        // signed in, and the stored credential may already be a newer one.
        if (state.generation != noted->generation) return std::nullopt;
        if (std::holds_alternative<Unauthorized>(session)) {
          // A sign-in that completed meanwhile stores its credential without moving the
          // counter: only the credential the service rejected may go.
          auto stored = load(keychain);
          if (!stored) return std::unexpected(stored.error());
          if (!*stored || (*stored)->token != noted->credential->token) return std::nullopt;
          auto cleared = clear(keychain);
          if (!cleared) return std::unexpected(cleared.error());
          return std::nullopt;
        }
        UserProfile profile = std::get<UserProfile>(std::move(session));
        profile.provider = noted->credential->provider;
        return profile;
      });
}

std::expected<void, UserMessage> auth_sign_out(Auth& auth) {
  auto found = auth.with_state(
      [](AuthState& state,
         platform::Keychain& keychain) -> std::expected<std::optional<Credential>, UserMessage> {
        state.invalidate();
        auto stored = load(keychain);
        if (!stored) return std::unexpected(stored.error());
        auto cleared = clear(keychain);
        if (!cleared) return std::unexpected(cleared.error());
        return std::move(*stored);
      });
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};

  // The local sign-out is complete; the service is only told, and its answer changes nothing.
  (void)auth.client()->send(make_service_request(
      platform::HttpMethod::Post, auth.account_service_url(), "/api/auth/sign-out", (*found)->token,
      "{}", platform::BodyWanted::Never));
  return {};
}

std::expected<UserProfile, UserMessage> auth_update_name(Auth& auth, std::string_view name) {
  auto valid = validate_name(name);
  if (!valid) return std::unexpected(valid.error());

  auto noted = note_credential(auth);
  if (!noted) return std::unexpected(noted.error());
  if (!noted->credential) return std::unexpected(UserMessage(messages::kSignInAgain));
  const Credential& credential = *noted->credential;

  JsonObjectWriter body;
  body.add_string("name", *valid);
  const auto response = auth.client()->send(make_service_request(
      platform::HttpMethod::Post, auth.account_service_url(), "/api/auth/update-user",
      credential.token, std::move(body).finish(), platform::BodyWanted::Never));
  if (!response) return std::unexpected(UserMessage(messages::kUnreachable));
  if (!is_success_status(response->status))
    return std::unexpected(UserMessage(messages::kNameNotSaved));

  SessionOutcome session = fetch_session(*auth.client(), auth.account_service_url(), credential);
  if (auto* message = std::get_if<UserMessage>(&session)) return std::unexpected(*message);
  if (std::holds_alternative<Unauthorized>(session)) {
    return std::unexpected(UserMessage(messages::kSignInAgain));
  }

  auto unchanged = auth.with_state(
      [&](AuthState& state, platform::Keychain&) -> std::expected<void, UserMessage> {
        if (state.generation != noted->generation) {
          return std::unexpected(UserMessage(messages::kSessionChanged));
        }
        return {};
      });
  if (!unchanged) return std::unexpected(unchanged.error());
  UserProfile profile = std::get<UserProfile>(std::move(session));
  profile.provider = credential.provider;
  return profile;
}

}  // namespace quillmoor::auth
