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

using Answer = std::expected<UserProfile, UserMessage>;

bool offers(const ProviderFlags& flags, Provider provider) {
  switch (provider) {
    case Provider::Apple:
      return flags.apple;
    case Provider::Google:
      return flags.google;
    case Provider::Microsoft:
      return flags.microsoft;
  }
  return false;
}

// Whether the attempt may still store a credential: the newest one, for a page that is still
// there. Read under the lock, where the credential is stored.
bool wanted(const Auth& auth, const AuthState& state, const Reservation& reservation) {
  return state.generation == reservation.attempt && !auth.abandoned(reservation.requester);
}

std::expected<std::string, UserMessage> exchange_code(Auth& auth, const std::string& code,
                                                      Provider provider,
                                                      const std::string& verifier) {
  JsonObjectWriter body;
  body.add_string("code", code);
  body.add_string("provider", wire_name(provider));
  body.add_string("verifier", verifier);
  const auto response = auth.client()->send(make_service_request(
      platform::HttpMethod::Post, auth.account_service_url(), "/auth/native/exchange", std::nullopt,
      std::move(body).finish(), platform::BodyWanted::OnSuccess));
  if (!response) return std::unexpected(UserMessage(messages::kUnreachable));
  if (!is_success_status(response->status)) {
    return std::unexpected(UserMessage(messages::kSignInLinkExpired));
  }
  if (!response->body || !*response->body) {
    return std::unexpected(UserMessage(messages::kExchangeFailed));
  }
  auto exchange = read_exchange(**response->body);
  if (!exchange) return std::unexpected(UserMessage(messages::kExchangeFailed));
  if (exchange->token.empty() || exchange->token.size() > MAX_TOKEN_BYTES) {
    return std::unexpected(UserMessage(messages::kTokenInvalid));
  }
  return std::move(exchange->token);
}

// Whether the attempt goes on. A stale attempt was ended by whoever made it stale, and ending it
// again changes nothing; one whose page has gone is ended by its own command.
std::expected<void, UserMessage> still_wanted(Auth& auth, const Reservation& reservation) {
  if (auth.abandoned(reservation.requester)) {
    return std::unexpected(UserMessage(messages::kSignInCancelled));
  }
  return auth.ensure_current(reservation.attempt);
}

// Everything after the callback delivered a code; a failure here ends the attempt.
Answer complete_sign_in(Auth& auth, Provider provider, const Reservation& reservation,
                        const std::string& code) {
  auto token = exchange_code(auth, code, provider, reservation.verifier);
  if (!token) return std::unexpected(token.error());

  Credential credential{std::move(*token), provider};
  SessionOutcome session = fetch_session(*auth.client(), auth.account_service_url(), credential);
  if (auto* message = std::get_if<UserMessage>(&session)) return std::unexpected(*message);
  if (std::holds_alternative<Unauthorized>(session)) {
    return std::unexpected(UserMessage(messages::kAccountUnverified));
  }
  UserProfile profile = std::get<UserProfile>(std::move(session));
  profile.provider = provider;

  auto committed = auth.with_state(
      [&](AuthState& state, platform::Keychain& keychain) -> std::expected<void, UserMessage> {
        // A cancel, sign-out or newer attempt since the exchange, or the page that asked has
        // gone: the token must not be kept.
        if (!wanted(auth, state, reservation)) {
          return std::unexpected(UserMessage(messages::kSignInCancelled));
        }
        return save(keychain, credential);
      });
  if (!committed) return std::unexpected(committed.error());
  return profile;
}

}  // namespace

Answer auth_sign_in(Auth& auth, platform::UrlOpener& opener, Provider provider, Requester requester,
                    std::chrono::steady_clock::duration timeout) {
  auto reservation = auth.reserve_attempt(provider, requester);
  if (!reservation) return std::unexpected(reservation.error());
  const std::uint64_t attempt = reservation->attempt;
  const auto fail = [&](UserMessage message) -> Answer {
    auth.abort_attempt(attempt);
    return std::unexpected(std::move(message));
  };

  auto flags = fetch_providers(*auth.client(), auth.account_service_url());
  if (!flags) return fail(flags.error());
  if (!offers(*flags, provider)) return fail(UserMessage(messages::kProviderUnavailable));

  if (auto current = still_wanted(auth, *reservation); !current) return fail(current.error());

  if (!opener.open_url(reservation->url)) return fail(UserMessage(messages::kBrowserOpenFailed));

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto outcome = reservation->receiver.receive_until(deadline);
  if (!outcome) return fail(UserMessage(messages::kSignInTimedOut));
  if (!*outcome) return fail(outcome->error());

  if (auto current = still_wanted(auth, *reservation); !current) return fail(current.error());
  Answer answer = complete_sign_in(auth, provider, *reservation, (*outcome)->text);
  if (!answer) return fail(answer.error());
  return answer;
}

}  // namespace quillmoor::auth
