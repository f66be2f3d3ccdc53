#pragma once

#include <string_view>

// Texts the desktop shell answers to the page itself, exactly as the page shows them.
namespace quillmoor::shell::messages {

inline constexpr std::string_view kPrivacyOpenFailed = "The privacy page could not be opened.";

// Texts of the command layer, around the names and reasons they are built from.
// "Command <name> not found"
inline constexpr std::string_view kCommandNotFoundBefore = "Command ";
inline constexpr std::string_view kCommandNotFoundAfter = " not found";
// "invalid args `<key>` for command `<name>`: <reason>"
inline constexpr std::string_view kInvalidArgsBefore = "invalid args `";
inline constexpr std::string_view kInvalidArgsForCommand = "` for command `";
inline constexpr std::string_view kInvalidArgsReason = "`: ";
// "command <name> missing required key <key>"
inline constexpr std::string_view kMissingKeyBefore = "command ";
inline constexpr std::string_view kMissingKeyMiddle = " missing required key ";

}  // namespace quillmoor::shell::messages
