#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor::platform {

inline constexpr std::string_view NEW_URL_EVENT = "deep-link://new-url";

// Delivers URLs of the program's schemes to the running program. The desktop entry declares
// the schemes; the desktop starts the program with the URL, and that launch's arguments
// reach the running instance. Runs on the main thread.
class DeepLink {
 public:
  explicit DeepLink(std::vector<std::string> schemes);

  // Subscribes to the open-URL event. Its payload is the JSON text of an array of URL strings.
  void listen(std::function<void(std::string_view payload)> handler);

  // Raises the event with the arguments that are URLs of one of the schemes, in order; raises
  // nothing when there is none or nobody listens yet.
  void deliver(std::span<const std::string> arguments) const;

  // The arguments that are URLs of one of the schemes (scheme compared case-insensitively).
  std::vector<std::string> urls_among(std::span<const std::string> arguments) const;

 private:
  std::vector<std::string> schemes_;
  std::vector<std::function<void(std::string_view)>> listeners_;
};

}  // namespace quillmoor::platform
