#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmoor::auth {
class Auth;
}
namespace quillmoor::platform {
class TaskSequence;
}

// What reaches the running program from outside its window: callback URLs of the program's
// scheme and later launches.
namespace quillmoor::shell {

class WebLayer;
class WebWindow;

// The application handle the routes act on.
struct AppHandle {
  WebLayer& web;
  auth::Auth& auth;
  // Where the URLs reach the account state, off the main thread and in the order they came.
  platform::TaskSequence& account_work;
};

// Hands every URL of the payload to the account state in order, and focuses the main window.
// The account state looks at the URLs in `account_work`, so the window comes to the front at
// once even while the account lock is held over a keyring call. An unreadable payload is dropped
// whole: nothing is handed on or focused.
void handle_deep_link(AppHandle& app, std::string_view payload);

// A later launch: its arguments and working directory are not looked at.
void on_second_instance(AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory);

// The window labelled "main" while it is open and holds exactly one web view, also "main".
WebWindow* main_window(AppHandle& app);

}  // namespace quillmoor::shell
