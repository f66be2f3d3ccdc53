#include "shell/page_commands.h"

#include "shell/web_window.h"

namespace quillmoor::shell {

void route_page_command(const AppContext& context, const FrameworkHost& host,
                        CommandContext& commands, WebWindow& window, std::string_view name,
                        std::string_view args_json, CommandReply reply) {
  // The window only ever shows the app's own pages, and its one web view has its label.
  const CommandCaller caller{window.label(), window.label(), PageOrigin::own};
  if (auto answer = run_framework_command(name, args_json, caller, context, host)) {
    reply(std::move(*answer));
    return;
  }
  dispatch_command(commands, name, args_json, std::move(reply));
}

}  // namespace quillmoor::shell
