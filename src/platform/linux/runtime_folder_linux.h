#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/linux/url_opener_linux.h"

namespace quillmoor::platform {

// Why `value` cannot be the user's runtime folder, XDG_RUNTIME_DIR: it has to be an absolute
// path to a folder that this user owns and nobody else may enter. Nothing when it can.
std::optional<std::string> runtime_folder_fault(const std::optional<std::string>& value);

// The runtime folder the program and its engine use, where the engine lays its sandbox's files
// and sockets. Called before anything reads XDG_RUNTIME_DIR (GLib keeps the first value it
// reads) and before any thread of the program's own. A variable that is not set, or names no
// folder fit for it, is treated as missing: one warning line on standard error, and the variable
// names a private folder of this user's in `temporary_folder` instead, into which a Wayland
// display named relative to the given folder is linked. Answers the setting changed, with the
// value the program was started with; an error when no private folder can be made.
std::expected<std::optional<OwnSetting>, std::string> settle_runtime_folder(
    const std::string& temporary_folder, const std::string& program_name);

}  // namespace quillmoor::platform
