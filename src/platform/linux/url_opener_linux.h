#pragma once

#include "platform/url_opener.h"

namespace quillmoor::platform {

// Hands the URL to the desktop's default handler for its scheme, as `gio open` does. Returns
// once the handler has been launched; it does not wait for the handler (the browser) to exit.
class GioUrlOpener final : public UrlOpener {
 public:
  std::expected<void, OpenError> open_url(std::string_view url) override;
};

}  // namespace quillmoor::platform
