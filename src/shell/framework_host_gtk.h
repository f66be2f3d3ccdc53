/*
 * Declares the GTK implementation of FrameworkHost, which answers every query from a WebLayer that
 * it reads through a const reference.
 */
#pragma once

#include "shell/framework_commands.h"

namespace quillmoor::shell {

// Only a reference is held, so a forward declaration is enough here.
class WebLayer;

// Answers the framework commands' questions about windows and folders from GTK and GLib.
class GtkFrameworkHost final : public FrameworkHost {
 public:
  // Keeps a reference to web, so the WebLayer must outlive this host and every query made through
  // it.
  explicit GtkFrameworkHost(const WebLayer& web) : web_(web) {}

  std::vector<std::string> window_labels() const override;
  std::vector<std::string> webview_labels() const override;
  std::optional<std::string> title(std::string_view window) const override;
  std::optional<LogicalSize> inner_size(std::string_view window) const override;
  std::optional<LogicalSize> outer_size(std::string_view window) const override;
  std::optional<LogicalPosition> inner_position(std::string_view window) const override;
  std::optional<LogicalPosition> outer_position(std::string_view window) const override;
  std::optional<double> scale_factor(std::string_view window) const override;
  std::optional<bool> is_focused(std::string_view window) const override;
  std::optional<bool> is_maximized(std::string_view window) const override;
  std::optional<bool> is_minimized(std::string_view window) const override;
  std::optional<bool> is_fullscreen(std::string_view window) const override;
  std::optional<bool> is_resizable(std::string_view window) const override;
  std::optional<bool> is_decorated(std::string_view window) const override;
  std::optional<bool> is_visible(std::string_view window) const override;
  std::optional<LogicalSize> webview_size(std::string_view webview) const override;
  std::optional<LogicalPosition> webview_position(std::string_view webview) const override;
  std::optional<std::string> base_directory(BaseDirectory directory) const override;

 private:
  // Windows are looked up here by label when each query is asked, so windows opened or closed
  // after construction are seen.
  const WebLayer& web_;
};

}  // namespace quillmoor::shell
