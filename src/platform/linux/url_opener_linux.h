#pragma once

#include <string>
#include <vector>

#include "platform/url_opener.h"

namespace quillmoor::platform {

// Hands the URL to the desktop's default handler for its scheme, as `gio open` does. Returns
// once the handler has been launched; it does not wait for the handler (the browser) to exit.
// `withheld` names environment variables the program set for itself only: the handlers it
// launches do not inherit them.
class GioUrlOpener final : public UrlOpener {
 public:
  explicit GioUrlOpener(std::vector<std::string> withheld = {});
  std::expected<void, OpenError> open_url(std::string_view url) override;

 private:
  std::vector<std::string> withheld_;
};

}  // namespace quillmoor::platform
