#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Which of the shell's own framework commands ("plugin:<module>|<command>") a page may call.
namespace quillmoor::shell {

// Where the calling page was loaded from.
enum class PageOrigin { own, remote };

struct ResolvedCommand {
  PageOrigin context = PageOrigin::own;
  std::string remote_pattern;          // for PageOrigin::remote
  std::vector<std::string> windows;    // glob patterns over window labels
  std::vector<std::string> webviews;   // glob patterns over web-view labels
  std::optional<std::uint64_t> scope;  // index into command_scopes
};

struct ResolvedPermissions {
  std::map<std::string, std::vector<ResolvedCommand>> allowed;  // ascending byte order
  std::map<std::string, std::vector<ResolvedCommand>> denied;
  std::map<std::uint64_t, std::vector<std::string>> command_scopes;  // JSON values
  std::map<std::string, std::vector<std::string>> global_scopes;     // JSON values
  bool check_app_commands = false;  // the program's own commands are never looked up
};

// A module's commands and its default set. Every command C has the permissions "allow-C" and
// "deny-C" (underscores as hyphens); a default set names permissions of its own manifest or
// whole default sets of other manifests ("core:window:default").
struct Manifest {
  std::string_view key;  // "core:window"; the command prefix is the key without "core:"
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_set;
};

// The manifests a grant can name, in ascending key order.
std::span<const Manifest> permission_catalogue();

struct Grant {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;  // permission or set identifiers, as "core:default"
};

// The page's grant: the core default set to the window "main", own pages only.
Grant page_grant();

// Expands `grant` over `catalogue`; fails on an identifier the catalogue does not hold.
std::expected<ResolvedPermissions, std::string> resolve_permissions(
    std::span<const Manifest> catalogue, const Grant& grant);

// "*" any run of characters, "?" one character, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

struct CommandCaller {
  std::string_view window_label;
  std::string_view webview_label;
  PageOrigin origin = PageOrigin::own;
};

class PermissionAuthority {
 public:
  explicit PermissionAuthority(ResolvedPermissions resolved) : resolved_(std::move(resolved)) {}

  const ResolvedPermissions& resolved() const { return resolved_; }

  // Whether `command` (a "plugin:" name) may run for `caller`: a matching denial refuses, then
  // a matching allowance admits; anything else is refused with the ACL text.
  std::expected<void, std::string> check(std::string_view command,
                                         const CommandCaller& caller) const;

 private:
  ResolvedPermissions resolved_;
};

// Framework commands carry this prefix; the program's own commands do not and are not checked.
inline constexpr std::string_view FRAMEWORK_COMMAND_PREFIX = "plugin:";

}  // namespace quillmoor::shell
