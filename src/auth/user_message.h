#pragma once

#include <string>
#include <string_view>

namespace quillmoor::auth {

// A whole English sentence for the page to show unchanged.
struct UserMessage {
  std::string text;

  UserMessage() = default;
  explicit UserMessage(std::string_view t) : text(t) {}
  friend bool operator==(const UserMessage&, const UserMessage&) = default;
};

}  // namespace quillmoor::auth
