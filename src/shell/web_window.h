#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/toolkit.h"
#include "shell/command_table.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;

// The web-view layer: windows that each hold one web view showing pages of the app's own
// origin, served from memory, with the page object that carries commands to the native side.
namespace quillmoor::shell {

// The app's own origin. Nothing else is ever loaded into a window.
inline constexpr std::string_view APP_SCHEME = "quillmoor";
inline constexpr std::string_view APP_ORIGIN = "quillmoor://localhost";

// The path of `uri` if it belongs to the app's own origin ("/" for none), as it stands in the
// URI (still percent-encoded, without query and fragment); nothing for any other URI.
std::optional<std::string_view> own_origin_path(std::string_view uri);

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

using RgbaColor = platform::toolkit::Rgba;
using RgbaImage = platform::toolkit::Image;

struct WebWindowSettings {
  std::string label;  // the window's and its one web view's label
  std::string page;   // path under the app's origin, such as "index.html"
  std::string title;
  int width = 800, height = 600;      // logical pixels of the content
  int min_width = 0, min_height = 0;  // 0: no minimum
  RgbaColor background;               // shown until the page paints
  std::optional<RgbaImage> icon;
};

// Why the web process of a window's page ended.
enum class WebProcessEnd { Crashed, OutOfMemory, Ended };

class WebLayer;

class WebWindow {
 public:
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;
  ~WebWindow();

  const std::string& label() const { return label_; }
  // The labels of the web views the window holds: always its one, under the window's label.
  std::vector<std::string> web_view_labels() const { return {label_}; }
  // Null once the window has been closed.
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  // Brings the window to the front with the keyboard focus.
  void present();
  // Loads the window's page again, in a new web process once its own has ended.
  void load_page();

 private:
  friend class WebLayer;
  WebWindow(WebLayer& layer, const WebWindowSettings& settings);
  static void on_destroy(GtkWindow* window, void* self) noexcept;
  static int on_script_message(WebKitUserContentManager* content, JSCValue* value,
                               WebKitScriptMessageReply* reply, void* self) noexcept;
  static void on_load_changed(WebKitWebView* view, int event, void* self) noexcept;
  static void on_web_process_terminated(WebKitWebView* view, int reason, void* self) noexcept;

  WebLayer& layer_;
  std::string label_;
  std::string page_uri_;
  GtkWindow* window_ = nullptr;        // owned by GTK while open
  WebKitUserContentManager* content_;  // a reference of ours for the window's lifetime
  WebKitWebView* web_view_ = nullptr;
};

struct WebLayerHandlers {
  // Answers a request for a path of the app's origin (as in the URI, still percent-encoded).
  std::function<PageResponse(std::string_view path)> serve;
  // A command from a page of the app's origin in `window`; reply exactly once, on the main
  // thread.
  std::function<void(WebWindow& window, std::string_view command, std::string_view args_json,
                     CommandReply reply)>
      invoke;
  // The last window has been closed.
  std::function<void()> all_closed;
  // A window's page has finished loading, its first load or a later one.
  std::function<void(WebWindow& window)> page_loaded;
  // The web process of a window's page has ended: the view keeps its last frame, and nothing
  // answers in it, until the page is loaded again.
  std::function<void(WebWindow& window, WebProcessEnd end)> web_process_ended;
};

// One per process: it owns the app's scheme in the default web context.
class WebLayer {
 public:
  explicit WebLayer(WebLayerHandlers handlers);
  WebLayer(const WebLayer&) = delete;
  WebLayer& operator=(const WebLayer&) = delete;
  ~WebLayer();

  // Creates the window, shows it and loads its page. Main thread only.
  WebWindow& open(const WebWindowSettings& settings);
  // The open window with this label, or none.
  WebWindow* find(std::string_view label) const;
  // The open windows, in the order they were opened.
  std::vector<WebWindow*> open_windows() const;

 private:
  friend class WebWindow;
  void closed(WebWindow* window);
  static void on_scheme_request(WebKitURISchemeRequest* request, void* self) noexcept;

  WebLayerHandlers handlers_;
  std::vector<std::unique_ptr<WebWindow>> windows_;
};

}  // namespace quillmoor::shell
