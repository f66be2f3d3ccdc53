/*
 * Answers the framework commands' questions about windows, web views and folders on GTK. Each
 * per-window query looks the label up in the WebLayer, and the query helper turns a missing window
 * into nothing before a lambda reads the GtkWindow's state. A window's one web view shares the
 * window's label, so webview_size simply reuses inner_size. Window positions are never answered,
 * and folders come from GLib, where the desktop, document and media folders may be absent.
 */
#include "shell/framework_host_gtk.h"

#include <gtk/gtk.h>

#include "platform/linux/toolkit.h"
#include "shell/web_window.h"

namespace quillmoor::shell {
namespace {

// Each window holds one web view under the window's own label.
GtkWindow* window_named(const WebLayer& web, std::string_view label) {
  // find gives null for an unknown label; otherwise the open window is asked for its GtkWindow.
  const WebWindow* window = web.find(label);
  return window != nullptr ? window->gtk_window() : nullptr;
}

// Wraps a reader of a GtkWindow: the answer type is an optional of what f returns, so the title
// lambda yielding std::string makes optional<std::string>, and f is never called when the label
// has no window.
template <typename F>
auto query(const WebLayer& web, std::string_view label, F&& f)
    -> std::optional<decltype(f(static_cast<GtkWindow*>(nullptr)))> {
  GtkWindow* window = window_named(web, label);
  if (window == nullptr) return std::nullopt;
  return f(window);
}

// Copies the toolkit's width and height unchanged; no scale factor is applied here.
LogicalSize logical(platform::toolkit::Size size) {
  return {size.width, size.height};
}

}  // namespace

std::vector<std::string> GtkFrameworkHost::window_labels() const {
  std::vector<std::string> labels;
  for (const WebWindow* window : web_.open_windows()) labels.push_back(window->label());
  return labels;
}

// Flattens the web-view labels of every open window, in window order and then in each window's own
// order.
std::vector<std::string> GtkFrameworkHost::webview_labels() const {
  std::vector<std::string> labels;
  for (const WebWindow* window : web_.open_windows()) {
    for (auto& label : window->web_view_labels()) labels.push_back(std::move(label));
  }
  return labels;
}

// A window whose title is unset answers an empty string, not nothing; nothing means only that the
// label is unknown.
std::optional<std::string> GtkFrameworkHost::title(std::string_view window) const {
  return query(web_, window, [](GtkWindow* w) {
    const char* title = gtk_window_get_title(w);
    return std::string(title != nullptr ? title : "");
  });
}

std::optional<LogicalSize> GtkFrameworkHost::inner_size(std::string_view window) const {
  return query(web_, window,
               [](GtkWindow* w) { return logical(platform::toolkit::content_size(w)); });
}

std::optional<LogicalSize> GtkFrameworkHost::outer_size(std::string_view window) const {
  return query(web_, window,
               [](GtkWindow* w) { return logical(platform::toolkit::outer_size(w)); });
}

// Wayland does not tell where a window is on the screen, so neither display says.
std::optional<LogicalPosition> GtkFrameworkHost::inner_position(std::string_view) const {
  // Nothing is answered even for a known label, so callers cannot tell an unknown window from one
  // that has no position.
  return std::nullopt;
}
std::optional<LogicalPosition> GtkFrameworkHost::outer_position(std::string_view) const {
  return std::nullopt;
}

// GTK's widget scale is a whole number, so the answer is always integral, for example 2.0 on a
// doubled display.
std::optional<double> GtkFrameworkHost::scale_factor(std::string_view window) const {
  return query(web_, window, [](GtkWindow* w) {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  });
}

std::optional<bool> GtkFrameworkHost::is_focused(std::string_view window) const {
  return query(web_, window, [](GtkWindow* w) { return gtk_window_is_active(w) != FALSE; });
}
std::optional<bool> GtkFrameworkHost::is_maximized(std::string_view window) const {
  return query(web_, window, [](GtkWindow* w) { return platform::toolkit::is_maximized(w); });
}
std::optional<bool> GtkFrameworkHost::is_minimized(std::string_view window) const {
  return query(web_, window, [](GtkWindow* w) { return platform::toolkit::is_minimized(w); });
}
std::optional<bool> GtkFrameworkHost::is_fullscreen(std::string_view window) const {
  return query(web_, window, [](GtkWindow* w) { return platform::toolkit::is_fullscreen(w); });
}
std::optional<bool> GtkFrameworkHost::is_resizable(std::string_view window) const {
  return query(web_, window, [](GtkWindow* w) { return gtk_window_get_resizable(w) != FALSE; });
}
std::optional<bool> GtkFrameworkHost::is_decorated(std::string_view window) const {
  return query(web_, window, [](GtkWindow* w) { return gtk_window_get_decorated(w) != FALSE; });
}
std::optional<bool> GtkFrameworkHost::is_visible(std::string_view window) const {
  return query(web_, window,
               [](GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; });
}

// Depends on the web view carrying its window's label; an unknown label answers nothing through
// inner_size.
std::optional<LogicalSize> GtkFrameworkHost::webview_size(std::string_view webview) const {
  return inner_size(webview);
}

// Nothing when the label has no window, the window has no web view, or the toolkit cannot place
// the widget within its window.
std::optional<LogicalPosition> GtkFrameworkHost::webview_position(std::string_view webview) const {
  const WebWindow* window = web_.find(webview);
  if (window == nullptr || window->web_view() == nullptr) return std::nullopt;
  const auto at = platform::toolkit::position_in_window(GTK_WIDGET(window->web_view()));
  if (!at.has_value()) return std::nullopt;
  return LogicalPosition{at->x, at->y};
}

// The five base folders from home through temp are always answered from GLib; the six user folders
// go through special, which turns a folder the desktop does not define into nothing.
std::optional<std::string> GtkFrameworkHost::base_directory(BaseDirectory directory) const {
  const auto special = [](GUserDirectory which) -> std::optional<std::string> {
    const char* path = g_get_user_special_dir(which);
    if (path == nullptr) return std::nullopt;
    return std::string(path);
  };
  switch (directory) {
    case BaseDirectory::home:
      return std::string(g_get_home_dir());
    case BaseDirectory::config:
      return std::string(g_get_user_config_dir());
    case BaseDirectory::data:
      return std::string(g_get_user_data_dir());
    case BaseDirectory::cache:
      return std::string(g_get_user_cache_dir());
    case BaseDirectory::temp:
      return std::string(g_get_tmp_dir());
    case BaseDirectory::desktop:
      return special(G_USER_DIRECTORY_DESKTOP);
    case BaseDirectory::document:
      return special(G_USER_DIRECTORY_DOCUMENTS);
    case BaseDirectory::download:
      return special(G_USER_DIRECTORY_DOWNLOAD);
    case BaseDirectory::picture:
      return special(G_USER_DIRECTORY_PICTURES);
    case BaseDirectory::audio:
      return special(G_USER_DIRECTORY_MUSIC);
    case BaseDirectory::video:
      return special(G_USER_DIRECTORY_VIDEOS);
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return std::nullopt;
}

}  // namespace quillmoor::shell
