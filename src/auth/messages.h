#pragma once

#include <string_view>

// Every text the account session can answer to the page, exactly as the page shows it.
namespace quillmoor::auth::messages {

inline constexpr std::string_view kStorageUnavailable =
    "Secure account storage is unavailable. Please try again.";
inline constexpr std::string_view kUnreachable =
    "Quillmoor could not be reached. Check your connection and try again.";

}  // namespace quillmoor::auth::messages
