#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth.h"
#include "auth/records.h"
#include "auth/sign_in_timeout.h"
#include "auth/user_message.h"
#include "platform/executor.h"
#include "platform/message_dialog.h"
#include "platform/url_opener.h"

// The six account commands the page runs asynchronously. Each blocks its calling thread (the
// requests, the browser round trip, the confirmation), so each runs inside an executor task.
namespace quillmoor::auth {

// The longest session token the program keeps.
inline constexpr std::size_t MAX_TOKEN_BYTES = 4096;

// A display name without its leading and trailing Unicode white space, 1 to 100 code points.
std::expected<std::string, UserMessage> validate_name(std::string_view name);

// Signs in through the system browser and stores the credential, for the page `requester`
// names: once that page has gone, it stores nothing. `timeout` is SIGN_IN_TIMEOUT in the
// program; tests shorten it.
std::expected<UserProfile, UserMessage> auth_sign_in(
    Auth& auth, platform::UrlOpener& opener, Provider provider, Requester requester,
    std::chrono::steady_clock::duration timeout = SIGN_IN_TIMEOUT);

std::expected<ProviderFlags, UserMessage> auth_get_providers(Auth& auth);

// The signed-in user, or nullopt when nobody is signed in or the account changed meanwhile.
std::expected<std::optional<UserProfile>, UserMessage> auth_get_user(Auth& auth);

std::expected<void, UserMessage> auth_sign_out(Auth& auth);

std::expected<UserProfile, UserMessage> auth_update_name(Auth& auth, std::string_view name);

// Shows the deletion warning and blocks until the user chose: true for "Delete Account". It is
// not shown, and answers false, if `still_wanted` (asked on the main thread) says no.
std::expected<bool, platform::DialogError> confirm_deletion(platform::MessageDialog& dialog,
                                                            std::function<bool()> still_wanted);

// True when the account was deleted, false when the user declined. The confirmation runs on
// the executor's blocking pool while this call waits for it; it is shown only while the page
// `requester` names is there, and it is declined once that page has gone.
std::expected<bool, UserMessage> auth_delete_account(Auth& auth, platform::MessageDialog& dialog,
                                                     platform::Executor& executor,
                                                     Requester requester);

}  // namespace quillmoor::auth
