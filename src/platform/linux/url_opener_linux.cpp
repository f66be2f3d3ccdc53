#include "platform/linux/url_opener_linux.h"

#include <gio/gio.h>

#include <string>

#include "platform/linux/glib_ptr.h"

namespace quillmoor::platform {

std::expected<void, OpenError> GioUrlOpener::open_url(std::string_view url) {
  const std::string text(url);
  GErrorOut error;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, error.out())) {
    return std::unexpected(OpenError{error.message()});
  }
  return {};
}

}  // namespace quillmoor::platform
