#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/url_opener.h"

namespace quillmoor::testing {

// Records every URL it is asked to open and succeeds, unless told to fail. A hook runs inside
// open_url, on the caller's thread, before it answers (to play the browser's part).
class FakeUrlOpener final : public platform::UrlOpener {
 public:
  std::expected<void, platform::OpenError> open_url(std::string_view url) override;

  void set_failing(bool failing);
  void on_open(std::function<void(const std::string& url)> hook);

  std::vector<std::string> opened() const;
  // Waits until at least `count` URLs were opened; answers the count-th one.
  std::optional<std::string> wait_for_open(
      std::size_t count = 1,
      std::chrono::steady_clock::duration timeout = std::chrono::seconds(10));

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> opened_;
  bool failing_ = false;
  std::function<void(const std::string&)> hook_;
};

}  // namespace quillmoor::testing
