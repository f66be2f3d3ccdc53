#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmoor::auth {
class Auth;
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
};

// Hands every URL of the payload to the account state in order, then focuses the main
// window. An unreadable payload is dropped whole: nothing is handed on or focused.
void handle_deep_link(AppHandle& app, std::string_view payload);

// A later launch: its arguments and working directory are not looked at.
void on_second_instance(AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory);

// The window labelled "main" while it is open and holds exactly one web view, also "main".
WebWindow* main_window(AppHandle& app);

}  // namespace quillmoor::shell
