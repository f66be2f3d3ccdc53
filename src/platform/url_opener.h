#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quillmoor::platform {

struct OpenError {
  std::string description;  // diagnostics only
};

// Opens a URL with the default application. Blocks until the system's command for opening
// addresses has ended (not until the browser exits); fails when it cannot be started or
// ends unsuccessfully.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual std::expected<void, OpenError> open_url(std::string_view url) = 0;
};

}  // namespace quillmoor::platform
