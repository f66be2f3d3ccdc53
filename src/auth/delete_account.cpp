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
                                                    platform::Executor& executor) {
  auto [sender, receiver] = platform::make_one_shot<Confirmation>();
  auto shared_sender = std::make_shared<platform::OneShotSender<Confirmation>>(std::move(sender));
  try {
    executor.spawn_blocking([shared_sender, &dialog] {
      try {
        std::move(*shared_sender).send(confirm_deletion(dialog));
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

std::expected<Stored, UserMessage> compare_stored(Auth& auth, const std::string& token) {
  return auth.with_state(
      [&](AuthState&, platform::Keychain& keychain) -> std::expected<Stored, UserMessage> {
        auto stored = load(keychain);
        if (!stored) return std::unexpected(stored.error());
        return *stored && (*stored)->token == token ? Stored::Same : Stored::Other;
      });
}

}  // namespace

std::expected<bool, platform::DialogError> confirm_deletion(platform::MessageDialog& dialog) {
  platform::DialogSpec spec;
  spec.title = messages::kDeleteDialogTitle;
  spec.message = messages::kDeleteDialogMessage;
  spec.kind = platform::DialogKind::Warning;
  spec.ok_label = messages::kDeleteDialogConfirm;
  spec.cancel_label = messages::kDeleteDialogCancel;
  auto choice = dialog.show_blocking(spec);
  if (!choice) return std::unexpected(std::move(choice.error()));
  return *choice == platform::DialogChoice::Ok;
}

std::expected<bool, UserMessage> auth_delete_account(Auth& auth, platform::MessageDialog& dialog,
                                                     platform::Executor& executor) {
  auto snapshot = auth.deletion_snapshot();
  if (!snapshot) return std::unexpected(snapshot.error());

  auto confirmed = await_confirmation(dialog, executor);
  if (!confirmed) return std::unexpected(confirmed.error());
  if (!*confirmed) return false;

  // The session may have been replaced while the dialog was open; the user confirmed deleting
  // this one only.
  auto before = compare_stored(auth, snapshot->token);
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
