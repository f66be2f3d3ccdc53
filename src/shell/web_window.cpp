/*
 * Builds the windows of the web-view layer and carries traffic between their pages and the native
 * side. WebLayer registers the app's scheme in the default web context and answers its requests
 * through handlers_.serve; open() creates each WebWindow, which wires a user content manager, a
 * web view and a GTK window, then loads its page and presents it. Messages that pages post reach
 * on_script_message, which checks the view's origin, parses the message and hands it to
 * handlers_.invoke with a shared PendingReply that settles the page's promise later. When GTK
 * destroys a window, on_destroy cuts its signals, nulls its pointers and tells the layer, which
 * calls all_closed once no window is open; closed WebWindow objects stay in windows_.
 */
#include "shell/web_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/linux/glib_ptr.h"
#include "platform/linux/toolkit.h"
#include "shell/messages.h"
#include "shell/web_view_api.h"

namespace quillmoor::shell {

// Copied into a NUL-terminated string in the constructor and injected into the top frame of every
// page at document start.
extern const std::string_view PAGE_SCRIPT;

namespace {

using platform::GCharPtr;
using platform::GObjectPtr;

// Both the name under which the handler is registered and the detail of the signal connected to
// it; the two uses must match or posted messages reach no callback.
constexpr const char* MESSAGE_HANDLER = "quillmoorShell";

// A script message waiting for its answer. The page's promise settles when it is answered,
// or with undefined if it never is (WebKit answers a reply that goes away unanswered).
class PendingReply {
 public:
  // Takes its own references to the reply and the JS context so the answer can be sent after the
  // signal handler has returned; the destructor drops both, which is why copying is deleted.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  // The page script turns the envelope into a resolved or rejected promise.
  void answer(const CommandAnswer& answer) {
    std::string envelope;
    if (answer.has_value()) {
      // The success value is spliced in as it stands, so it must already be JSON text: an answer
      // of 42 gives {"ok":42}.
      envelope = "{\"ok\":" + *answer + "}";
    } else {
      // The error goes through the JSON library so it is quoted and escaped; the replace handler
      // substitutes invalid UTF-8 instead of throwing inside this noexcept path, and non-ASCII
      // text is left unescaped.
      envelope = nlohmann::json{{"error", answer.error()}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // The envelope reaches the page as a JS string, not as a parsed object.
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_, envelope.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Only pages of the app's origin are ever shown, in any frame: every navigation elsewhere is
// refused, and nothing opens a new window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) noexcept {
  // Returning TRUE means the decision was taken here; FALSE leaves it to WebKit's default
  // handling.
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A null URI counts as foreign and is refused.
      if (uri != nullptr && own_origin_path(uri).has_value()) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // Responses are left to WebKit's default.
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return FALSE;
  }
  // Reached only for decision types the switch does not list.
  return FALSE;
}

// Each 0 to 255 channel is scaled to GDK's 0 to 1 range: 255 gives 1.0 and 51 gives 0.2.
GdkRGBA to_gdk(RgbaColor color) {
  return GdkRGBA{static_cast<double>(color.red) / 255.0, static_cast<double>(color.green) / 255.0,
                 static_cast<double>(color.blue) / 255.0, static_cast<double>(color.alpha) / 255.0};
}

}  // namespace

// The result views into `uri`, so it lives only as long as the caller's string.
std::optional<std::string_view> own_origin_path(std::string_view uri) {
  if (!uri.starts_with(APP_ORIGIN)) return std::nullopt;
  std::string_view rest = uri.substr(APP_ORIGIN.size());
  // Only a path, a query, a fragment or nothing may follow the origin: APP_ORIGIN followed by
  // ":8080/" or ".example/" is rejected here.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
    return std::nullopt;  // another host or a port: another origin
  }
  // Query and fragment are cut: APP_ORIGIN + "/a/b?q#f" gives "/a/b", and APP_ORIGIN + "?q" leaves
  // an empty rest, which gives "/".
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return "/";
  return rest;
}

WebWindow::WebWindow(WebLayer& layer, const WebWindowSettings& settings)
    : layer_(layer),
      label_(settings.label),
      page_uri_(std::string(APP_ORIGIN) + "/" + settings.page),
      content_(webkit_user_content_manager_new()) {
  // A string_view need not end in NUL, and the C API reads up to one.
  const std::string script(PAGE_SCRIPT);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  // The content manager keeps its own reference to the script, so ours is dropped at once.
  webkit_user_script_unref(user_script);
  // Registered with replies so each posted message comes with a WebKitScriptMessageReply; the null
  // world name selects the page's default script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, MESSAGE_HANDLER,
                                                                         nullptr);
  // Using the handler name as the signal detail limits the callback to messages for this one
  // handler.
  const std::string signal = std::string("script-message-with-reply-received::") + MESSAGE_HANDLER;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_script_message), this);

  // The content manager can only be given at construction, hence g_object_new with the property.
  web_view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, nullptr));
  // One small page with one short animation: drawing it on the CPU is fast, and spares the
  // web process a GL context and its buffers.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(web_view_),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  const GdkRGBA background = to_gdk(settings.background);
  webkit_web_view_set_background_color(web_view_, &background);
  // Connected before the first load, so the origin check also covers the initial navigation.
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(web_view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   this);
  platform::toolkit::leave_focus_reports_to_content(GTK_WIDGET(web_view_));
  // With both minimums at zero the view keeps its own size request.
  if (settings.min_width > 0 || settings.min_height > 0) {
    gtk_widget_set_size_request(GTK_WIDGET(web_view_), settings.min_width, settings.min_height);
  }

  window_ = platform::toolkit::new_window(GTK_WIDGET(web_view_));
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_default_size(window_, settings.width, settings.height);
  platform::toolkit::set_background(window_, settings.background);
  if (settings.icon.has_value()) platform::toolkit::set_icon(window_, *settings.icon);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  // The load starts only after every signal is connected, so decide-policy and load-changed see
  // the first load.
  webkit_web_view_load_uri(web_view_, page_uri_.c_str());
  // The page has the keyboard from the start.
  gtk_widget_grab_focus(GTK_WIDGET(web_view_));
  platform::toolkit::present(window_);
}

WebWindow::~WebWindow() {
  // content_ lives until the end of this destructor, so its message handler is cut here whether or
  // not on_destroy already did it.
  g_signal_handlers_disconnect_by_data(content_, this);
  if (window_ != nullptr) {
    // With the window still open its handlers are cut before destroying it, so on_destroy does not
    // call into the layer while this object is being torn down.
    g_signal_handlers_disconnect_by_data(web_view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    platform::toolkit::destroy(window_);
  }
  // Drops the reference taken by webkit_user_content_manager_new.
  g_object_unref(content_);
}

void WebWindow::present() {
  // After the window closes window_ is null and this does nothing.
  if (window_ != nullptr) platform::toolkit::present(window_);
}

void WebWindow::load_page() {
  // After the window closes web_view_ is null and this does nothing.
  if (web_view_ != nullptr) webkit_web_view_load_uri(web_view_, page_uri_.c_str());
}

// The window takes its web view with it; the content manager is ours until the end, so no
// script message reaches a window that has gone.
void WebWindow::on_destroy(GtkWindow*, void* data) noexcept {
  auto* self = static_cast<WebWindow*>(data);
  // Cut while the pointers are still set; content_ outlives the window and could otherwise still
  // deliver messages to it.
  g_signal_handlers_disconnect_by_data(self->content_, self);
  g_signal_handlers_disconnect_by_data(self->web_view_, self);
  // A null window_ is what find, open_windows and closed read as a closed window.
  self->window_ = nullptr;
  self->web_view_ = nullptr;
  // Called after window_ is null, so the layer's count already treats this window as closed.
  self->layer_.closed(self);
}

int WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, void* data) noexcept {
  auto* window = static_cast<WebWindow*>(data);
  // Made first and shared, so every path below answers it and the callback given to invoke can
  // keep it alive past this handler's return.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // Every frame that can post here holds a page of the app's origin (see on_decide_policy);
  // this also refuses messages while the view is between pages.
  const char* uri =
      window->web_view() != nullptr ? webkit_web_view_get_uri(window->web_view()) : nullptr;
  // The view's current URI is checked, not the sending frame's; a null view means the window has
  // closed.
  if (uri == nullptr || !own_origin_path(uri).has_value()) {
    pending->answer(std::unexpected(std::string(messages::kNotTheAppsPage)));
    return TRUE;
  }
  // A null JSON string becomes empty input, which the parser, with exceptions off, turns into a
  // discarded value; that is not an object and falls to the malformed answer.
  GCharPtr json(jsc_value_to_json(value, 0));
  const auto message = nlohmann::json::parse(json ? json.get() : "", nullptr, false);
  if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
    pending->answer(std::unexpected(std::string(messages::kMalformedCommand)));
    return TRUE;
  }
  const auto args = message.find("args");
  // Missing or null args become "{}" so the handler never gets an empty string; any other value is
  // re-serialized compactly, such as {"n":1}.
  const std::string args_json =
      args == message.end() || args->is_null()
          ? std::string("{}")
          : args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // get_ref needs the string type checked above, or it throws.
  window->layer_.handlers_.invoke(*window, message["command"].get_ref<const std::string&>(),
                                  args_json,
                                  [pending](CommandAnswer answer) { pending->answer(answer); });
  // TRUE tells WebKit the reply will be given, now or later through the captured PendingReply.
  return TRUE;
}

void WebWindow::on_load_changed(WebKitWebView*, int event, void* data) noexcept {
  auto* self = static_cast<WebWindow*>(data);
  // Only the finished event is reported; the other load events are ignored.
  if (event == WEBKIT_LOAD_FINISHED && self->layer_.handlers_.page_loaded) {
    self->layer_.handlers_.page_loaded(*self);
  }
}

void WebWindow::on_web_process_terminated(WebKitWebView*, int reason, void* data) noexcept {
  auto* self = static_cast<WebWindow*>(data);
  if (!self->layer_.handlers_.web_process_ended) return;
  // Any termination reason not listed below is reported as Crashed.
  WebProcessEnd end = WebProcessEnd::Crashed;
  switch (static_cast<WebKitWebProcessTerminationReason>(reason)) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      end = WebProcessEnd::Crashed;
      break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      end = WebProcessEnd::OutOfMemory;
      break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      end = WebProcessEnd::Ended;
      break;
  }
  self->layer_.handlers_.web_process_ended(*self, end);
}

WebLayer::WebLayer(WebLayerHandlers handlers) : handlers_(std::move(handlers)) {
  WebKitWebContext* context = webkit_web_context_get_default();
  // Before the first window: its web process is the first to start.
  enable_web_process_sandbox(context);
  const std::string scheme(APP_SCHEME);
  // The handler gets this layer as its data, with no destroy notify.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure and CORS-enabled, so WebKit treats pages of the scheme as a secure context and applies
  // CORS to their requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

WebLayer::~WebLayer() = default;

WebWindow& WebLayer::open(const WebWindowSettings& settings) {
  // The constructor is private with WebLayer as its friend, so make_unique could not call it.
  // Windows are only ever appended and are held by unique_ptr, so the returned reference stays
  // valid for the layer's life.
  windows_.push_back(std::unique_ptr<WebWindow>(new WebWindow(*this, settings)));
  return *windows_.back();
}

WebWindow* WebLayer::find(std::string_view label) const {
  const auto it = std::ranges::find_if(windows_, [&](const auto& window) {
    // Closed windows keep their label, so only those with a live GTK window match; among open
    // windows with the same label the first opened wins.
    return window->label() == label && window->gtk_window() != nullptr;
  });
  return it == windows_.end() ? nullptr : it->get();
}

std::vector<WebWindow*> WebLayer::open_windows() const {
  std::vector<WebWindow*> open;
  for (const auto& window : windows_) {
    if (window->gtk_window() != nullptr) open.push_back(window.get());
  }
  return open;
}

void WebLayer::closed(WebWindow*) {
  // The closing window already has a null window_, so it is not counted; all_closed fires each
  // time the number of open windows reaches zero.
  const bool any_open = std::ranges::any_of(
      windows_, [](const auto& window) { return window->gtk_window() != nullptr; });
  if (!any_open && handlers_.all_closed) handlers_.all_closed();
}

void WebLayer::on_scheme_request(WebKitURISchemeRequest* request, void* data) noexcept {
  auto* self = static_cast<WebLayer*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A URI outside the app's origin ends with a not-found error instead of a response.
  const auto path = uri != nullptr ? own_origin_path(uri) : std::nullopt;
  if (!path.has_value()) {
    platform::GErrorPtr error(
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not the app's origin"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The response goes on the heap and the GBytes free function deletes it, so the body buffer
  // stays in place until the stream and WebKit have finished reading it.
  auto* served = new PageResponse(self->handlers_.serve(*path));
  GBytes* bytes = g_bytes_new_with_free_func(
      served->body.data(), served->body.size(),
      [](gpointer response) { delete static_cast<PageResponse*>(response); }, served);
  const auto length = static_cast<gint64>(served->body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(served->status),
                                        nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
  if (!served->headers.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : served->headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes it over
  }
  // The memory stream holds its own reference to the bytes, so ours is dropped here.
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace quillmoor::shell
