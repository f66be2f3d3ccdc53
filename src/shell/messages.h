#pragma once

#include <string>
#include <string_view>

// Texts the shell itself answers to the page, exactly as the page receives them.
namespace quillmoor::shell::messages {

inline std::string command_not_allowed(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

inline std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

inline std::string invalid_args(std::string_view key, std::string_view command,
                                std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

// The reason of invalid_args for a page argument that is not there.
inline std::string missing_required_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

inline constexpr std::string_view kPrivacyOpenFailed = "The privacy page could not be opened.";

// Answers of the path commands for paths without the part that was asked for.
inline constexpr std::string_view kNoBaseName = "The path has no file name.";
inline constexpr std::string_view kNoParent = "The path has no parent folder.";
inline constexpr std::string_view kNoExtension = "The path has no extension.";
inline constexpr std::string_view kNoDirectory = "The folder is not known on this system.";

// Answers of the web-view layer to a message it does not carry out.
inline constexpr std::string_view kNotTheAppsPage =
    "Commands are accepted only from the app's page.";
inline constexpr std::string_view kMalformedCommand = "The command message was not understood.";

}  // namespace quillmoor::shell::messages
