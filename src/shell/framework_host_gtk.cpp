#include "shell/framework_host_gtk.h"

#include <gtk/gtk.h>

#include "shell/web_window.h"

namespace quillmoor::shell {
namespace {

// Each window holds one web view under the window's own label.
GtkWindow* window_named(const WebLayer& web, std::string_view label) {
  const WebWindow* window = web.find(label);
  return window != nullptr ? window->gtk_window() : nullptr;
}

template <typename F>
auto query(const WebLayer& web, std::string_view label, F&& f)
    -> std::optional<decltype(f(static_cast<GtkWindow*>(nullptr)))> {
  GtkWindow* window = window_named(web, label);
  if (window == nullptr) return std::nullopt;
  return f(window);
}

bool has_state(GtkWindow* window, GdkToplevelState state) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface != nullptr && GDK_IS_TOPLEVEL(surface) &&
         (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & state) != 0;
}

}  // namespace

std::vector<std::string> GtkFrameworkHost::window_labels() const {
  std::vector<std::string> labels;
  for (const WebWindow* window : web_.open_windows()) labels.push_back(window->label());
  return labels;
}

std::vector<std::string> GtkFrameworkHost::webview_labels() const {
  std::vector<std::string> labels;
  for (const WebWindow* window : web_.open_windows()) {
    for (auto& label : window->web_view_labels()) labels.push_back(std::move(label));
  }
  return labels;
}

std::optional<std::string> GtkFrameworkHost::title(std::string_view window) const {
  return query(web_, window, [](GtkWindow* w) {
    const char* title = gtk_window_get_title(w);
    return std::string(title != nullptr ? title : "");
  });
}

std::optional<LogicalSize> GtkFrameworkHost::inner_size(std::string_view window) const {
  return query(web_, window, [](GtkWindow* w) {
    GtkWidget* child = gtk_window_get_child(w);
    GtkWidget* measured = child != nullptr ? child : GTK_WIDGET(w);
    return LogicalSize{static_cast<double>(gtk_widget_get_width(measured)),
                       static_cast<double>(gtk_widget_get_height(measured))};
  });
}

std::optional<LogicalSize> GtkFrameworkHost::outer_size(std::string_view window) const {
  return query(web_, window, [](GtkWindow* w) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w));
    if (surface == nullptr) {
      return LogicalSize{static_cast<double>(gtk_widget_get_width(GTK_WIDGET(w))),
                         static_cast<double>(gtk_widget_get_height(GTK_WIDGET(w)))};
    }
    return LogicalSize{static_cast<double>(gdk_surface_get_width(surface)),
                       static_cast<double>(gdk_surface_get_height(surface))};
  });
}

// GTK 4 does not tell where a window is on the screen.
std::optional<LogicalPosition> GtkFrameworkHost::inner_position(std::string_view) const {
  return std::nullopt;
}
std::optional<LogicalPosition> GtkFrameworkHost::outer_position(std::string_view) const {
  return std::nullopt;
}

std::optional<double> GtkFrameworkHost::scale_factor(std::string_view window) const {
  return query(web_, window, [](GtkWindow* w) {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  });
}

std::optional<bool> GtkFrameworkHost::is_focused(std::string_view window) const {
  return query(web_, window, [](GtkWindow* w) { return gtk_window_is_active(w) != FALSE; });
}
std::optional<bool> GtkFrameworkHost::is_maximized(std::string_view window) const {
  return query(web_, window, [](GtkWindow* w) { return gtk_window_is_maximized(w) != FALSE; });
}
std::optional<bool> GtkFrameworkHost::is_minimized(std::string_view window) const {
  return query(web_, window,
               [](GtkWindow* w) { return has_state(w, GDK_TOPLEVEL_STATE_MINIMIZED); });
}
std::optional<bool> GtkFrameworkHost::is_fullscreen(std::string_view window) const {
  return query(web_, window, [](GtkWindow* w) { return gtk_window_is_fullscreen(w) != FALSE; });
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

std::optional<LogicalSize> GtkFrameworkHost::webview_size(std::string_view webview) const {
  return inner_size(webview);
}

std::optional<LogicalPosition> GtkFrameworkHost::webview_position(std::string_view webview) const {
  const WebWindow* window = web_.find(webview);
  if (window == nullptr || window->web_view() == nullptr) return std::nullopt;
  graphene_point_t origin = GRAPHENE_POINT_INIT(0.0f, 0.0f);
  graphene_point_t at;
  if (!gtk_widget_compute_point(GTK_WIDGET(window->web_view()), GTK_WIDGET(window->gtk_window()),
                                &origin, &at)) {
    return std::nullopt;
  }
  return LogicalPosition{static_cast<double>(at.x), static_cast<double>(at.y)};
}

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
  return std::nullopt;
}

}  // namespace quillmoor::shell
