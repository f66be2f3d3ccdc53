#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_config.h"
#include "shell/command_table.h"
#include "shell/permissions.h"

// The shell's own "plugin:" commands that a page may be granted. Whatever needs the window or
// the desktop is asked of a FrameworkHost, which the web-view layer implements.
namespace quillmoor::shell {

struct LogicalSize {
  double width;
  double height;
};

struct LogicalPosition {
  double x;
  double y;
};

enum class BaseDirectory {
  home,
  config,
  data,
  cache,
  temp,
  desktop,
  document,
  download,
  picture,
  audio,
  video
};

class FrameworkHost {
 public:
  virtual ~FrameworkHost() = default;

  virtual std::vector<std::string> window_labels() const = 0;
  virtual std::vector<std::string> webview_labels() const = 0;

  // Queries of one window by label; nothing when no such window exists or the desktop cannot
  // tell (a toolkit without window positions, for example).
  virtual std::optional<std::string> title(std::string_view window) const = 0;
  virtual std::optional<LogicalSize> inner_size(std::string_view window) const = 0;
  virtual std::optional<LogicalSize> outer_size(std::string_view window) const = 0;
  virtual std::optional<LogicalPosition> inner_position(std::string_view window) const = 0;
  virtual std::optional<LogicalPosition> outer_position(std::string_view window) const = 0;
  virtual std::optional<double> scale_factor(std::string_view window) const = 0;
  virtual std::optional<bool> is_focused(std::string_view window) const = 0;
  virtual std::optional<bool> is_maximized(std::string_view window) const = 0;
  virtual std::optional<bool> is_minimized(std::string_view window) const = 0;
  virtual std::optional<bool> is_fullscreen(std::string_view window) const = 0;
  virtual std::optional<bool> is_resizable(std::string_view window) const = 0;
  virtual std::optional<bool> is_decorated(std::string_view window) const = 0;
  virtual std::optional<bool> is_visible(std::string_view window) const = 0;

  virtual std::optional<LogicalSize> webview_size(std::string_view webview) const = 0;
  virtual std::optional<LogicalPosition> webview_position(std::string_view webview) const = 0;

  // The user's folder of that kind, or nothing when the desktop has none.
  virtual std::optional<std::string> base_directory(BaseDirectory directory) const = 0;
};

// Nothing when `name` is not a framework command (the command table then takes it). Otherwise
// the permission check, then the command's answer; a granted command the shell does not carry
// out answers the not-found text.
std::optional<CommandAnswer> run_framework_command(std::string_view name,
                                                   std::string_view args_json,
                                                   const CommandCaller& caller,
                                                   const AppContext& context,
                                                   const FrameworkHost& host);

}  // namespace quillmoor::shell
