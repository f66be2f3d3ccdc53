#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "auth/records.h"
#include "auth/user_message.h"
#include "config/build_config.h"
#include "platform/http_client.h"
#include "platform/keychain.h"
#include "platform/one_shot.h"

// The account state of the process: the pending sign-in attempt and the attempt counter behind
// one lock, next to the shared HTTP client and the keyring.
namespace quillmoor::auth {

// The authorization code of a callback: 43 characters of the base64url alphabet.
struct AuthorizationCode {
  std::string text;
  friend bool operator==(const AuthorizationCode&, const AuthorizationCode&) = default;
};

// The one answer a pending attempt receives: the code, or the message the sign-in ends with.
using CallbackOutcome = std::expected<AuthorizationCode, UserMessage>;
using CallbackSender = platform::OneShotSender<CallbackOutcome>;
using CallbackReceiver = platform::OneShotReceiver<CallbackOutcome>;

// Whom an account command runs for: the page as it stood when the command was asked for. Once
// that page has gone (its web process ended), what the command still waits for is given up.
struct Requester {
  std::uint64_t page = 0;
  friend bool operator==(const Requester&, const Requester&) = default;
};

struct PendingAttempt {
  std::string app_state;  // the state value the callback must carry
  std::uint64_t attempt = 0;
  CallbackSender sender;
  Requester requester;
};

// An account deletion the person has confirmed that has not ended: the token it deletes, and
// when it ends, whatever it ends with.
struct DeletionUnderWay {
  std::string token;
  std::shared_future<void> ended;
};

struct AuthState {
  std::optional<PendingAttempt> pending;
  // Moved on by every event that makes older attempts stale; the newest attempt's number.
  std::uint64_t generation = 0;
  // A query of the signed-in user that finds this token stored waits for the deletion's end, so
  // that a page loaded meanwhile shows what the deletion leaves behind.
  std::optional<DeletionUnderWay> deletion;

  // Moves the counter on and, if an attempt is pending, takes it out and answers it with
  // "Sign-in cancelled.". What cancelling, signing out and a completed deletion share.
  void invalidate();
};

// What a reserved attempt hands the sign-in command. The verifier stays with the command.
struct Reservation {
  std::string url;
  std::string verifier;
  std::uint64_t attempt = 0;
  CallbackReceiver receiver;
  Requester requester;
};

class Auth {
 public:
  explicit Auth(std::shared_ptr<platform::HttpClient> client,
                std::shared_ptr<platform::Keychain> keychain,
                std::string account_service_url = std::string(config::ACCOUNT_SERVICE_URL));
  Auth(const Auth&) = delete;
  Auth& operator=(const Auth&) = delete;

  // A copy of the shared handle; requests are made with it, never under the lock.
  std::shared_ptr<platform::HttpClient> client() const { return client_; }
  // The account service base address, without a trailing slash.
  const std::string& account_service_url() const { return account_service_url_; }

  // The page now asking. Noted on the main thread as a command arrives; takes no lock.
  Requester requester() const { return Requester{page_.load()}; }
  // The page has gone: every command asked for until now is abandoned. Its sign-in stores
  // nothing from here on, at whatever stage it is, and its callback is ignored; a deletion it
  // has not confirmed yet is not made. What is stored stays. Takes no lock, so the main thread
  // never waits here for a keyring call that holds it.
  void abandon_requests() { page_.fetch_add(1); }
  bool abandoned(Requester requester) const { return requester.page != page_.load(); }

  // A sign-in for a page that has gone is refused; one still pending for such a page is ended
  // first, as nobody can cancel it any more.
  std::expected<Reservation, UserMessage> reserve_attempt(Provider provider, Requester requester);
  // Success while `attempt` is current; "Sign-in cancelled." once it is stale.
  std::expected<void, UserMessage> ensure_current(std::uint64_t attempt);
  // Ends `attempt` if it is still current; a stale attempt was already dealt with.
  void abort_attempt(std::uint64_t attempt);
  // The stored credential an account deletion acts on; "Please sign in again." without one.
  std::expected<Credential, UserMessage> deletion_snapshot();
  // Ends everything in flight and deletes the stored credential.
  std::expected<void, UserMessage> cancel();
  // Ends the attempt that waits for its callback for a page that has gone, with "Sign-in
  // cancelled.", so that its command stops waiting; the stored credential stays.
  void end_abandoned_attempt();
  // Answers the pending attempt from a delivered callback URL, or ignores the URL.
  void callback(std::string_view url_text);

  // Runs `body(state, keychain)` under the lock and gives its result, wrapped in (or kept as)
  // std::expected<T, UserMessage>. A broken lock gives the storage message and `body` is not
  // run; an exception escaping `body` breaks the lock for the rest of the process and also
  // gives the storage message. Keychain calls and counter reads and changes belong in here;
  // requests and waits never do.
  template <typename Body>
  auto with_state(Body&& body);

 private:
  // False when the lock is broken, before or by this call.
  bool run_locked(const std::function<void(AuthState&, platform::Keychain&)>& body);

  std::shared_ptr<platform::HttpClient> client_;
  std::shared_ptr<platform::Keychain> keychain_;
  std::string account_service_url_;

  // The number of pages gone so far: the page now asking is the next one.
  std::atomic<std::uint64_t> page_{0};

  std::mutex mutex_;
  bool broken_ = false;  // guarded by mutex_
  AuthState state_;      // guarded by mutex_
};

namespace auth_detail {

template <typename T>
struct AsAnswer {
  using type = std::expected<T, UserMessage>;
};
template <>
struct AsAnswer<void> {
  using type = std::expected<void, UserMessage>;
};
template <typename T>
struct AsAnswer<std::expected<T, UserMessage>> {
  using type = std::expected<T, UserMessage>;
};

UserMessage storage_unavailable();

}  // namespace auth_detail

template <typename Body>
auto Auth::with_state(Body&& body) {
  using Result = std::invoke_result_t<Body&, AuthState&, platform::Keychain&>;
  using Answer = typename auth_detail::AsAnswer<Result>::type;
  if constexpr (std::is_void_v<Result>) {
    if (!run_locked([&](AuthState& state, platform::Keychain& keychain) { body(state, keychain); }))
      return Answer(std::unexpected(auth_detail::storage_unavailable()));
    return Answer();
  } else {
    std::optional<Answer> answer;
    if (!run_locked([&](AuthState& state, platform::Keychain& keychain) {
          answer.emplace(body(state, keychain));
        }))
      return Answer(std::unexpected(auth_detail::storage_unavailable()));
    return std::move(*answer);
  }
}

}  // namespace quillmoor::auth
