#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quillmoor::auth {
class Auth;
}
namespace quillmoor::platform {
class Executor;
class MainThread;
class MessageDialog;
class UrlOpener;
}  // namespace quillmoor::platform

// The eight commands the page can call, by name. Independent of GTK: the web-view layer and
// the headless command driver both call it.
namespace quillmoor::shell {

struct CommandContext {
  auth::Auth& auth;
  platform::UrlOpener& opener;
  platform::MessageDialog& dialog;
  platform::Executor& executor;
  platform::MainThread& main_thread;
};

// Compact JSON text of the answer, or the message string the page shows.
using CommandAnswer = std::expected<std::string, std::string>;
using CommandReply = std::function<void(CommandAnswer)>;

// Called on the main thread. `reply` is called exactly once, always on the main thread (posted
// there by the command table when a task answers).
void dispatch_command(CommandContext& context, std::string_view name, std::string_view args_json,
                      CommandReply reply);

}  // namespace quillmoor::shell
