#pragma once

#include <string_view>

#include "shell/app_config.h"
#include "shell/command_table.h"
#include "shell/framework_commands.h"

namespace quillmoor::shell {

class WebWindow;

// A command from a page of the app's origin in `window`: the shell's own "plugin:" commands
// under the page's permissions, everything else to the command table.
void route_page_command(const AppContext& context, const FrameworkHost& host,
                        CommandContext& commands, WebWindow& window, std::string_view name,
                        std::string_view args_json, CommandReply reply);

}  // namespace quillmoor::shell
