#pragma once

#include <glib.h>

#include <functional>
#include <string>

#include "shell/web_window.h"

namespace quillmoor::testing {

// The program's main window, showing `page` of the test's own.
inline shell::WebWindowSettings main_window_settings(std::string page = "index.html") {
  shell::WebWindowSettings settings;
  settings.label = "main";
  settings.page = std::move(page);
  settings.title = "Quillmoor";
  settings.width = 1180;
  settings.height = 780;
  settings.min_width = 860;
  settings.min_height = 560;
  settings.background = {11, 11, 12, 255};
  return settings;
}

// Runs the main loop until `done` holds or the time is up; answers `done()`.
inline bool run_main_loop_until(const std::function<bool()>& done, int timeout_ms = 20000) {
  const gint64 end = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  while (!done() && g_get_monotonic_time() < end) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return done();
}

}  // namespace quillmoor::testing
