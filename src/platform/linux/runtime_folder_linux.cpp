#include "platform/linux/runtime_folder_linux.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace quillmoor::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* RUNTIME_FOLDER_VARIABLE = "XDG_RUNTIME_DIR";
constexpr const char* WAYLAND_DISPLAY_VARIABLE = "WAYLAND_DISPLAY";
// The display the Wayland client library connects to when none is named.
constexpr const char* DEFAULT_WAYLAND_DISPLAY = "wayland-0";

// The value as it can stand in one line.
std::string printable(std::string text) {
  for (char& byte : text) {
    if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f) byte = '?';
  }
  return text;
}

bool is_private_folder(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == getuid() && (status.st_mode & 0777) == 0700;
}

// This user's folder, kept from one start to the next; a fresh one when something else has
// taken its name.
std::expected<std::string, std::string> private_folder(std::string temporary_folder,
                                                       const std::string& program_name) {
  if (!g_path_is_absolute(temporary_folder.c_str())) temporary_folder = "/tmp";
  const std::string base = temporary_folder + "/" + program_name + "-runtime-";
  const std::string kept = base + std::to_string(getuid());
  if ((mkdir(kept.c_str(), 0700) == 0 || errno == EEXIST) && is_private_folder(kept)) return kept;
  std::string fresh = base + "XXXXXX";
  if (g_mkdtemp_full(fresh.data(), 0700) == nullptr) {
    return std::unexpected("no private runtime folder in " + temporary_folder + ": " +
                           std::strerror(errno));
  }
  return fresh;
}

// The Wayland client library looks for a display with a plain name in the runtime folder, and so
// does the engine's sandbox, which binds it by that name: the given folder's display stays
// reachable through a link of the same name.
void link_wayland_display(const std::optional<std::string>& started_with,
                          const std::string& folder) {
  const char* named = g_getenv(WAYLAND_DISPLAY_VARIABLE);
  const std::string display =
      named != nullptr && *named != '\0' ? named : std::string(DEFAULT_WAYLAND_DISPLAY);
  if (display.find('/') != std::string::npos) return;  // a path of its own
  const std::string link = folder + "/" + display;
  std::error_code error;
  const fs::path socket = started_with && !started_with->empty()
                              ? fs::absolute(fs::path(*started_with) / display, error)
                              : fs::path();
  if (socket.empty() || error || !fs::exists(socket, error)) {
    // The given folder holds no such display: nor does this one, whatever an earlier start
    // linked.
    if (fs::is_symlink(link, error)) unlink(link.c_str());
    return;
  }
  // Made beside it and renamed over whatever an earlier start left.
  const std::string made = link + "." + std::to_string(getpid());
  unlink(made.c_str());
  if (symlink(socket.c_str(), made.c_str()) != 0) return;
  if (rename(made.c_str(), link.c_str()) != 0) unlink(made.c_str());
}

}  // namespace

std::optional<std::string> runtime_folder_fault(const std::optional<std::string>& value) {
  if (!value) return "is not set";
  if (!g_path_is_absolute(value->c_str())) return "is not an absolute path";
  struct stat status;
  if (stat(value->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return "is not a folder";
  if (status.st_uid != getuid()) return "belongs to another user";
  if ((status.st_mode & 077) != 0) return "is open to other users";
  return std::nullopt;
}

std::expected<std::optional<OwnSetting>, std::string> settle_runtime_folder(
    const std::string& temporary_folder, const std::string& program_name) {
  std::optional<std::string> started_with;
  if (const char* value = g_getenv(RUNTIME_FOLDER_VARIABLE)) started_with = value;
  const auto fault = runtime_folder_fault(started_with);
  if (!fault) return std::nullopt;
  auto folder = private_folder(temporary_folder, program_name);
  if (!folder) return std::unexpected(std::move(folder.error()));
  link_wayland_display(started_with, *folder);
  const std::string given =
      started_with ? std::string(RUNTIME_FOLDER_VARIABLE) + "=" + printable(*started_with)
                   : std::string(RUNTIME_FOLDER_VARIABLE);
  std::fprintf(stderr, "quillmoor-desktop: the runtime folder %s %s; using %s\n", given.c_str(),
               fault->c_str(), printable(*folder).c_str());
  g_setenv(RUNTIME_FOLDER_VARIABLE, folder->c_str(), TRUE);
  return OwnSetting{RUNTIME_FOLDER_VARIABLE, std::move(started_with)};
}

}  // namespace quillmoor::platform
