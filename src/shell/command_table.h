#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "auth/sign_in_timeout.h"

namespace quillmoor::auth {
class Auth;
}
namespace quillmoor::platform {
class Executor;
class MainThread;
class MessageDialog;
class TaskSequence;
class UrlOpener;
}  // namespace quillmoor::platform

// The eight commands the page can call, by name. Independent of GTK: the web-view layer and
// the headless command driver both call it.
namespace quillmoor::shell {

// What the commands act on. Tasks keep a copy, so everything referred to must outlive every
// task the executor still runs.
struct CommandContext {
  auth::Auth& auth;
  platform::UrlOpener& opener;
  platform::MessageDialog& dialog;
  platform::Executor& executor;
  platform::MainThread& main_thread;
  // Where auth_cancel and the callback URLs reach the account state, in the order they came:
  // never on the main thread, which would stop the window while the keyring waits.
  platform::TaskSequence& account_work;
  // How long auth_sign_in waits for the browser; shortened only by tests.
  std::chrono::steady_clock::duration sign_in_timeout = auth::SIGN_IN_TIMEOUT;
};

// Compact JSON text of the answer, or the message string the page shows.
using CommandAnswer = std::expected<std::string, std::string>;
using CommandReply = std::function<void(CommandAnswer)>;

// Called on the main thread. `reply` is called exactly once, always on the main thread: before
// this returns for an unknown name and for auth_privacy, later (posted there when the work
// answers) for auth_cancel, which runs in `account_work`, and for the six others, which read
// their arguments when their task starts.
void dispatch_command(CommandContext& context, std::string_view name, std::string_view args_json,
                      CommandReply reply);

}  // namespace quillmoor::shell
