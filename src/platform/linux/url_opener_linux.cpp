#include "platform/linux/url_opener_linux.h"

#include <gio/gio.h>

#include <string>
#include <utility>

#include "platform/linux/glib_ptr.h"

namespace quillmoor::platform {

GioUrlOpener::GioUrlOpener(std::vector<std::string> withheld) : withheld_(std::move(withheld)) {}

std::expected<void, OpenError> GioUrlOpener::open_url(std::string_view url) {
  const std::string text(url);
  GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  for (const std::string& name : withheld_) {
    g_app_launch_context_unsetenv(context.get(), name.c_str());
  }
  GErrorOut error;
  if (!g_app_info_launch_default_for_uri(text.c_str(), context.get(), error.out())) {
    return std::unexpected(OpenError{error.message()});
  }
  return {};
}

}  // namespace quillmoor::platform
