#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/url_opener.h"

namespace quillmoor::platform {

// An environment variable the program set for itself only, with the value it was started with
// (none if it was not set then).
struct OwnSetting {
  std::string name;
  std::optional<std::string> inherited;
};

// Hands the URL to the desktop's default handler for its scheme, as `gio open` does. Returns
// once the handler has been launched; it does not wait for the handler (the browser) to exit.
// The handlers it launches get the started-with value of each of the program's own settings.
class GioUrlOpener final : public UrlOpener {
 public:
  explicit GioUrlOpener(std::vector<OwnSetting> own_settings = {});
  std::expected<void, OpenError> open_url(std::string_view url) override;

 private:
  std::vector<OwnSetting> own_settings_;
};

}  // namespace quillmoor::platform
