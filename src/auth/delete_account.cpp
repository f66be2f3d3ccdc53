#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "auth/account_service.h"
#include "auth/commands.h"
#include "auth/credential_store.h"
#include "auth/http_status.h"
#include "auth/messages.h"
#include "platform/one_shot.h"

namespace quillmoor::auth {

namespace {

using Confirmation = std::expected<bool, platform::DialogError>;

// Runs the confirmation on the blocking pool and waits for it without a limit: the user may
// take any time. A job that ends without an answer closes the channel.
std::expected<bool, UserMessage> await_confirmation(platform::MessageDialog& dialog,
                                                    platform::Executor& executor,
                                                    std::function<bool()> still_wanted) {
  auto [sender, receiver] = platform::make_one_shot<Confirmation>();
  auto shared_sender = std::make_shared<platform::OneShotSender<Confirmation>>(std::move(sender));
  try {
    executor.spawn_blocking([shared_sender, &dialog, still_wanted = std::move(still_wanted)] {
      try {
        std::move(*shared_sender).send(confirm_deletion(dialog, still_wanted));
      } catch (...) {
        *shared_sender = {};  // closes the channel: no choice was delivered
      }
    });
  } catch (...) {
    return std::unexpected(UserMessage(messages::kConfirmationFailed));
  }
  for (;;) {
    auto answer = receiver.receive_for(std::chrono::hours(1));
    if (answer) {
      if (!*answer) return std::unexpected(UserMessage(messages::kConfirmationFailed));
      return **answer;
    }
    if (answer.error() == platform::ReceiveError::Closed) {
      return std::unexpected(UserMessage(messages::kConfirmationFailed));
    }
  }
}

// Whether the stored credential is still the one the user confirmed deleting.
enum class Stored { Same, Other };

// The deletion of one stored token, from the check that it is still stored until the command
// answers: queries of the signed-in user wait for it meanwhile.
class UnderWay {
 public:
  UnderWay(Auth& auth, std::string token) : auth_(auth), token_(std::move(token)) {}
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;
  ~UnderWay() {
    if (!begun_) return;
    (void)auth_.with_state([&](AuthState& state, platform::Keychain&) {
      if (state.deletion && state.deletion->token == token_) state.deletion.reset();
    });
    ended_.set_value();
  }

  // Under the lock: whether the stored credential is still the one to delete; if so the
  // deletion is under way from here on.
  std::expected<Stored, UserMessage> begin(AuthState& state, platform::Keychain& keychain) {
    auto stored = load(keychain);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored || (*stored)->token != token_) return Stored::Other;
    state.deletion = DeletionUnderWay{token_, ended_.get_future().share()};
    begun_ = true;
    return Stored::Same;
  }

 private:
  Auth& auth_;
  std::string token_;
  std::promise<void> ended_;
  bool begun_ = false;
};

}  // namespace

std::expected<bool, platform::DialogError> confirm_deletion(platform::MessageDialog& dialog,
                                                            std::function<bool()> still_wanted) {
  platform::DialogSpec spec;
  spec.title = messages::kDeleteDialogTitle;
  spec.message = messages::kDeleteDialogMessage;
  spec.kind = platform::DialogKind::Warning;
  spec.ok_label = messages::kDeleteDialogConfirm;
  spec.cancel_label = messages::kDeleteDialogCancel;
  spec.still_wanted = std::move(still_wanted);
  auto choice = dialog.show_blocking(spec);
  if (!choice) return std::unexpected(std::move(choice.error()));
  return *choice == platform::DialogChoice::Ok;
}

std::expected<bool, UserMessage> auth_delete_account(Auth& auth, platform::MessageDialog& dialog,
                                                     platform::Executor& executor,
                                                     Requester requester) {
  auto snapshot = auth.deletion_snapshot();
  if (!snapshot) return std::unexpected(snapshot.error());

  // Only the page that asked can answer the dialog: once it has gone, nobody would know what the
  // dialog is about, and the deletion is declined (the facility closes a dialog already shown).
  auto confirmed = await_confirmation(dialog, executor,
                                      [&auth, requester] { return !auth.abandoned(requester); });
  if (!confirmed) return std::unexpected(confirmed.error());
  if (!*confirmed) return false;

  // The session may have been replaced while the dialog was open; the user confirmed deleting
  // this one only.
  UnderWay under_way(auth, snapshot->token);
  auto before = auth.with_state([&](AuthState& state, platform::Keychain& keychain) {
    return under_way.begin(state, keychain);
  });
  if (!before) return std::unexpected(before.error());
  if (*before != Stored::Same) return std::unexpected(UserMessage(messages::kAccountChanged));

  const auto response = auth.client()->send(make_service_request(
      platform::HttpMethod::Post, auth.account_service_url(), "/api/auth/delete-user",
      snapshot->token, "{}", platform::BodyWanted::Never));
  if (!response) return std::unexpected(UserMessage(messages::kUnreachable));
  if (!is_success_status(response->status)) {
    return std::unexpected(UserMessage(messages::kDeletionNeedsRecentSignIn));
  }

  auto removed = auth.with_state(
      [&](AuthState& state, platform::Keychain& keychain) -> std::expected<void, UserMessage> {
        auto stored = load(keychain);
        if (!stored) return std::unexpected(stored.error());
        // A credential stored during the request belongs to a later sign-in and stays.
        if (!*stored || (*stored)->token != snapshot->token) return {};
        state.invalidate();
        return clear(keychain);
      });
  if (!removed) return std::unexpected(removed.error());
  return true;
}

}  // namespace quillmoor::auth
