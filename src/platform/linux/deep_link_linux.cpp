/*
 * Picks out, from launch arguments, those whose scheme before the first colon is one of the given
 * schemes. `deliver` turns them into one compact JSON array and hands the same text to every
 * listener, in subscription order.
 */
#include "platform/linux/deep_link_linux.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quillmoor::platform {
namespace {

bool equal_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // Only ASCII A to Z are folded, and other bytes must match exactly. `ranges::equal` also needs
    // equal lengths, so "quill" never matches "quills".
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

DeepLink::DeepLink(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

void DeepLink::listen(std::function<void(std::string_view)> handler) {
  listeners_.push_back(std::move(handler));
}

std::vector<std::string> DeepLink::urls_among(std::span<const std::string> arguments) const {
  std::vector<std::string> urls;
  for (const std::string& argument : arguments) {
    const auto colon = argument.find(':');
    // An argument with no colon cannot carry a scheme.
    if (colon == std::string::npos) continue;
    const std::string_view scheme(argument.data(), colon);
    if (std::ranges::any_of(schemes_, [&](const std::string& ours) {
          return equal_ascii_case_insensitive(scheme, ours);
        })) {
      // The whole argument is kept, with the case it was given in.
      urls.push_back(argument);
    }
  }
  return urls;
}

void DeepLink::deliver(std::span<const std::string> arguments) const {
  const std::vector<std::string> urls = urls_among(arguments);
  if (urls.empty() || listeners_.empty()) return;
  // An argument need not be UTF-8; the event carries JSON text, which must be.
  const std::string payload =
      nlohmann::json(urls).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (const auto& listener : listeners_) listener(payload);
}

}  // namespace quillmoor::platform
