/*
 * Opens a URL with the desktop's default handler through GIO, using a launch context that gives
 * the handler the program's started-with environment. Settings are stored at construction and
 * applied to a fresh context on each call; a GIO failure becomes an OpenError carrying the GError
 * message.
 */
#include "platform/linux/url_opener_linux.h"

#include <gio/gio.h>

#include <string>
#include <utility>

#include "platform/linux/glib_ptr.h"

namespace quillmoor::platform {

GioUrlOpener::GioUrlOpener(std::vector<OwnSetting> own_settings)
    : own_settings_(std::move(own_settings)) {}

std::expected<void, OpenError> GioUrlOpener::open_url(std::string_view url) {
  const std::string text(url);
  GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  for (const OwnSetting& setting : own_settings_) {
    if (setting.inherited.has_value()) {
      // The setenv and unsetenv calls change only the launched handler's environment, never the
      // program's own.
      g_app_launch_context_setenv(context.get(), setting.name.c_str(), setting.inherited->c_str());
    } else {
      // A setting that had no value at start-up is removed, so the handler does not inherit the
      // value the program set for itself.
      g_app_launch_context_unsetenv(context.get(), setting.name.c_str());
    }
  }
  GErrorOut error;
  if (!g_app_info_launch_default_for_uri(text.c_str(), context.get(), error.out())) {
    return std::unexpected(OpenError{error.message()});
  }
  return {};
}

}  // namespace quillmoor::platform
