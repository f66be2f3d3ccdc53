/*
 * Implements the account-state lock and the life of a sign-in attempt. Every operation goes
 * through with_state, which runs its body in run_locked under the mutex and the broken flag.
 * reserve_attempt moves the generation counter on and keeps the app state and one-shot sender as
 * the pending attempt. It hands the URL, verifier, attempt number and receiver to the caller.
 * Later calls use that number: ensure_current and abort_attempt compare it with the counter, and
 * invalidate ends a pending attempt by answering it "Sign-in cancelled.".
 */
#include "auth/auth.h"

#include "auth/credential_store.h"
#include "auth/messages.h"
#include "auth/pkce.h"
#include "url/url.h"

namespace quillmoor::auth {

namespace auth_detail {

UserMessage storage_unavailable() {
  return UserMessage(messages::kStorageUnavailable);
}

}  // namespace auth_detail

namespace {

UserMessage cancelled() {
  return UserMessage(messages::kSignInCancelled);
}

}  // namespace

void AuthState::invalidate() {
  // Moved on even when nothing is pending, so every attempt number held outside turns stale.
  ++generation;
  if (!pending) return;
  auto sender = std::move(pending->sender);
  // Pending is emptied before the answer is sent, so the slot is already free when the answer goes
  // out.
  pending.reset();
  // The waiting command may be gone already; then nobody needs the answer.
  std::move(sender).send(std::unexpected(cancelled()));
}

Auth::Auth(std::shared_ptr<platform::HttpClient> client,
           std::shared_ptr<platform::Keychain> keychain, std::string account_service_url)
    : client_(std::move(client)),
      keychain_(std::move(keychain)),
      account_service_url_(std::move(account_service_url)) {}

bool Auth::run_locked(const std::function<void(AuthState&, platform::Keychain&)>& body) {
  std::lock_guard lock(mutex_);
  // Once broken, every later call fails here without running its body.
  if (broken_) return false;
  try {
    body(state_, *keychain_);
  } catch (...) {
    // The state may be half changed; nothing may trust it again in this process.
    broken_ = true;
    return false;
  }
  return true;
}

std::expected<Reservation, UserMessage> Auth::reserve_attempt(Provider provider,
                                                              Requester requester) {
  return with_state(
      [&](AuthState& state, platform::Keychain&) -> std::expected<Reservation, UserMessage> {
        // A gone page is refused first, even while another attempt is pending.
        if (abandoned(requester)) return std::unexpected(cancelled());
        // Say the counter is 5 with an attempt pending for a gone page: invalidate takes it to 6
        // and answers that attempt, then the line below makes this attempt 7.
        if (state.pending && abandoned(state.pending->requester)) state.invalidate();
        if (state.pending) return std::unexpected(UserMessage(messages::kSignInInProgress));
        const std::uint64_t attempt = ++state.generation;
        std::string verifier = random_token();
        std::string app_state = random_token();

        std::string start = account_service_url_;
        start += "/auth/start/";
        start += wire_name(provider);
        auto url = url::parse(start);
        // Nothing is stored as pending, so a later reservation can still go ahead.
        if (!url) return std::unexpected(UserMessage(messages::kUnreachable));
        // The four pairs replace any query the start URL had. Only the challenge derived from the
        // verifier is sent, never the verifier itself.
        url->query = url::form_urlencoded_serialize({
            {"callback", std::string(config::CALLBACK_URL)},
            {"code_challenge", code_challenge(verifier)},
            {"code_challenge_method", "S256"},
            {"app_state", app_state},
        });

        auto [sender, receiver] = platform::make_one_shot<CallbackOutcome>();
        Reservation reservation{url->href(), std::move(verifier), attempt, std::move(receiver),
                                requester};
        // The app state stays here for matching the callback, while the verifier goes only to the
        // caller.
        state.pending = PendingAttempt{std::move(app_state), attempt, std::move(sender), requester};
        return reservation;
      });
}

std::expected<void, UserMessage> Auth::ensure_current(std::uint64_t attempt) {
  return with_state([&](AuthState& state, platform::Keychain&) -> std::expected<void, UserMessage> {
    // Any event that moves the counter makes the attempt stale, a newer reservation included.
    if (state.generation != attempt) return std::unexpected(cancelled());
    return {};
  });
}

void Auth::abort_attempt(std::uint64_t attempt) {
  // A broken lock leaves nothing to abort.
  (void)with_state([&](AuthState& state, platform::Keychain&) {
    // An older attempt number leaves a newer pending attempt untouched.
    if (state.generation == attempt) state.invalidate();
  });
}

std::expected<Credential, UserMessage> Auth::deletion_snapshot() {
  return with_state(
      [](AuthState&, platform::Keychain& keychain) -> std::expected<Credential, UserMessage> {
        auto stored = load(keychain);
        if (!stored) return std::unexpected(stored.error());
        // A keychain error passes through as it is; only an empty store gives "Please sign in
        // again.".
        if (!*stored) return std::unexpected(UserMessage(messages::kSignInAgain));
        return std::move(**stored);
      });
}

std::expected<void, UserMessage> Auth::cancel() {
  return with_state([](AuthState& state, platform::Keychain& keychain) {
    // Runs before the keychain is cleared, so even if clearing fails, the attempt has ended and
    // the counter has moved.
    state.invalidate();
    return clear(keychain);
  });
}

void Auth::end_abandoned_attempt() {
  // A broken lock leaves nothing to end.
  (void)with_state([&](AuthState& state, platform::Keychain&) {
    // The same check reserve_attempt makes, here without reserving anything.
    if (state.pending && abandoned(state.pending->requester)) state.invalidate();
  });
}

}  // namespace quillmoor::auth
