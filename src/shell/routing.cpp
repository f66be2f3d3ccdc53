/*
 * Routes input from outside the window: each URL of a readable deep-link payload is posted to the
 * account state through account_work, and a deep link or a later launch then brings the main
 * window forward.
 */
#include "shell/routing.h"

#include "auth/auth.h"
#include "platform/task_sequence.h"
#include "shell/app_config.h"
#include "shell/deep_link_payload.h"
#include "shell/web_window.h"

namespace quillmoor::shell {

WebWindow* main_window(AppHandle& app) {
  WebWindow* window = app.web.find(MAIN_WINDOW_LABEL);
  if (window == nullptr) return nullptr;
  const auto views = window->web_view_labels();
  // Any other set of web views counts as no main window, so nothing is presented.
  if (views.size() != 1 || views.front() != MAIN_WINDOW_LABEL) return nullptr;
  return window;
}

void handle_deep_link(AppHandle& app, std::string_view payload) {
  auto urls = read_deep_link_payload(payload);
  if (!urls.has_value()) return;
  if (!urls->empty()) {
    // The URLs move into the task; auth is held by reference, so it must outlive the queued work.
    app.account_work.post([&auth = app.auth, urls = std::move(*urls)] {
      for (const std::string& url : urls) auth.callback(url);
    });
  }
  // Reached even for an empty list of URLs; only an unreadable payload returned earlier.
  if (WebWindow* window = main_window(app)) window->present();
}

void on_second_instance(AppHandle& app, const std::vector<std::string>&, const std::string&) {
  if (WebWindow* window = main_window(app)) window->present();
}

}  // namespace quillmoor::shell
