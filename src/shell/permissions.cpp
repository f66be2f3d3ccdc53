/*
 * Holds the catalogue of core permission manifests, turns a grant into tables of allowed and
 * denied commands, and checks each command against those tables. resolve_permissions runs a
 * Resolver over the grant's identifiers. Default sets expand recursively through their members,
 * and each allow- or deny- permission adds an entry under the key plugin:<module>|<command> that
 * carries the grant's window and web-view patterns. PermissionAuthority::check looks in the denied
 * table first and the allowed table second. An entry applies only when its origin equals the
 * caller's and one of its patterns glob-matches the caller's window or web-view label.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <array>
#include <set>

#include "shell/app_config.h"
#include "shell/messages.h"

namespace quillmoor::shell {
namespace {

using namespace std::string_view_literals;

// The commands of each core module that a page may be granted, with the module's default set.
// Nothing that changes a window (its title, size, focus, ...) has a permission, so no grant
// can reach it.
constexpr std::array kAppCommands{"bundle_type"sv,
                                  "framework_version"sv,
                                  "identifier"sv,
                                  "name"sv,
                                  "register_listener"sv,
                                  "remove_listener"sv,
                                  "supports_multiple_windows"sv,
                                  "version"sv};
// Each default member is allow- followed by a command of kAppCommands with its underscores turned
// to hyphens; expand rejects a member naming no listed command as an unknown permission, which
// fails the whole grant. The pairs of the other modules below follow the same rule.
constexpr std::array kAppDefault{"allow-bundle-type"sv,
                                 "allow-framework-version"sv,
                                 "allow-identifier"sv,
                                 "allow-name"sv,
                                 "allow-register-listener"sv,
                                 "allow-remove-listener"sv,
                                 "allow-supports-multiple-windows"sv,
                                 "allow-version"sv};

// Same pairing as the app module: emit_to's permission is allow-emit-to.
constexpr std::array kEventCommands{"emit"sv, "emit_to"sv, "listen"sv, "unlisten"sv};
constexpr std::array kEventDefault{"allow-emit"sv, "allow-emit-to"sv, "allow-listen"sv,
                                   "allow-unlisten"sv};

constexpr std::array kImageCommands{"from_bytes"sv, "from_path"sv, "new"sv, "rgba"sv, "size"sv};
constexpr std::array kImageDefault{"allow-from-bytes"sv, "allow-from-path"sv, "allow-new"sv,
                                   "allow-rgba"sv, "allow-size"sv};

constexpr std::array kMenuCommands{"append"sv,
                                   "create_default"sv,
                                   "get"sv,
                                   "insert"sv,
                                   "is_checked"sv,
                                   "is_enabled"sv,
                                   "items"sv,
                                   "new"sv,
                                   "popup"sv,
                                   "prepend"sv,
                                   "remove"sv,
                                   "remove_at"sv,
                                   "set_accelerator"sv,
                                   "set_as_app_menu"sv,
                                   "set_as_help_menu_for_nsapp"sv,
                                   "set_as_window_menu"sv,
                                   "set_as_windows_menu_for_nsapp"sv,
                                   "set_checked"sv,
                                   "set_enabled"sv,
                                   "set_icon"sv,
                                   "set_text"sv,
                                   "text"sv};
constexpr std::array kMenuDefault{"allow-append"sv,
                                  "allow-create-default"sv,
                                  "allow-get"sv,
                                  "allow-insert"sv,
                                  "allow-is-checked"sv,
                                  "allow-is-enabled"sv,
                                  "allow-items"sv,
                                  "allow-new"sv,
                                  "allow-popup"sv,
                                  "allow-prepend"sv,
                                  "allow-remove"sv,
                                  "allow-remove-at"sv,
                                  "allow-set-accelerator"sv,
                                  "allow-set-as-app-menu"sv,
                                  "allow-set-as-help-menu-for-nsapp"sv,
                                  "allow-set-as-window-menu"sv,
                                  "allow-set-as-windows-menu-for-nsapp"sv,
                                  "allow-set-checked"sv,
                                  "allow-set-enabled"sv,
                                  "allow-set-icon"sv,
                                  "allow-set-text"sv,
                                  "allow-text"sv};

constexpr std::array kPathCommands{"basename"sv, "dirname"sv,   "extname"sv, "is_absolute"sv,
                                   "join"sv,     "normalize"sv, "resolve"sv, "resolve_directory"sv};
constexpr std::array kPathDefault{
    "allow-basename"sv, "allow-dirname"sv,   "allow-extname"sv, "allow-is-absolute"sv,
    "allow-join"sv,     "allow-normalize"sv, "allow-resolve"sv, "allow-resolve-directory"sv};

constexpr std::array kResourcesCommands{"close"sv};
constexpr std::array kResourcesDefault{"allow-close"sv};

constexpr std::array kTrayCommands{"get_by_id"sv,
                                   "new"sv,
                                   "remove_by_id"sv,
                                   "set_icon"sv,
                                   "set_icon_as_template"sv,
                                   "set_icon_with_as_template"sv,
                                   "set_menu"sv,
                                   "set_show_menu_on_left_click"sv,
                                   "set_temp_dir_path"sv,
                                   "set_title"sv,
                                   "set_tooltip"sv,
                                   "set_visible"sv};
constexpr std::array kTrayDefault{"allow-get-by-id"sv,
                                  "allow-new"sv,
                                  "allow-remove-by-id"sv,
                                  "allow-set-icon"sv,
                                  "allow-set-icon-as-template"sv,
                                  "allow-set-icon-with-as-template"sv,
                                  "allow-set-menu"sv,
                                  "allow-set-show-menu-on-left-click"sv,
                                  "allow-set-temp-dir-path"sv,
                                  "allow-set-title"sv,
                                  "allow-set-tooltip"sv,
                                  "allow-set-visible"sv};

constexpr std::array kWebviewCommands{"get_all_webviews"sv, "internal_toggle_devtools"sv,
                                      "webview_position"sv, "webview_size"sv};
constexpr std::array kWebviewDefault{"allow-get-all-webviews"sv, "allow-internal-toggle-devtools"sv,
                                     "allow-webview-position"sv, "allow-webview-size"sv};

constexpr std::array kWindowCommands{"activity_name"sv,
                                     "available_monitors"sv,
                                     "current_monitor"sv,
                                     "cursor_position"sv,
                                     "get_all_windows"sv,
                                     "inner_position"sv,
                                     "inner_size"sv,
                                     "internal_toggle_maximize"sv,
                                     "is_always_on_top"sv,
                                     "is_closable"sv,
                                     "is_decorated"sv,
                                     "is_enabled"sv,
                                     "is_focused"sv,
                                     "is_fullscreen"sv,
                                     "is_maximizable"sv,
                                     "is_maximized"sv,
                                     "is_minimizable"sv,
                                     "is_minimized"sv,
                                     "is_resizable"sv,
                                     "is_visible"sv,
                                     "monitor_from_point"sv,
                                     "outer_position"sv,
                                     "outer_size"sv,
                                     "primary_monitor"sv,
                                     "scale_factor"sv,
                                     "scene_identifier"sv,
                                     "theme"sv,
                                     "title"sv};
constexpr std::array kWindowDefault{"allow-activity-name"sv,
                                    "allow-available-monitors"sv,
                                    "allow-current-monitor"sv,
                                    "allow-cursor-position"sv,
                                    "allow-get-all-windows"sv,
                                    "allow-inner-position"sv,
                                    "allow-inner-size"sv,
                                    "allow-internal-toggle-maximize"sv,
                                    "allow-is-always-on-top"sv,
                                    "allow-is-closable"sv,
                                    "allow-is-decorated"sv,
                                    "allow-is-enabled"sv,
                                    "allow-is-focused"sv,
                                    "allow-is-fullscreen"sv,
                                    "allow-is-maximizable"sv,
                                    "allow-is-maximized"sv,
                                    "allow-is-minimizable"sv,
                                    "allow-is-minimized"sv,
                                    "allow-is-resizable"sv,
                                    "allow-is-visible"sv,
                                    "allow-monitor-from-point"sv,
                                    "allow-outer-position"sv,
                                    "allow-outer-size"sv,
                                    "allow-primary-monitor"sv,
                                    "allow-scale-factor"sv,
                                    "allow-scene-identifier"sv,
                                    "allow-theme"sv,
                                    "allow-title"sv};

// Each member carries its manifest key, so expand splits it at the last colon, finds that manifest
// and expands its default set; core:default therefore grants every module's defaults.
constexpr std::array kCoreDefault{
    "core:path:default"sv,      "core:event:default"sv, "core:window:default"sv,
    "core:webview:default"sv,   "core:app:default"sv,   "core:image:default"sv,
    "core:resources:default"sv, "core:menu:default"sv,  "core:tray:default"sv};

// The core manifest has no commands, so core:allow-x or core:deny-x names nothing and is rejected.
constexpr std::array<std::string_view, 0> kNone{};

// Keys are unique, so the first match that find_manifest makes is the only one.
const std::array kCatalogue{
    Manifest{"core", kNone, kCoreDefault},
    Manifest{"core:app", kAppCommands, kAppDefault},
    Manifest{"core:event", kEventCommands, kEventDefault},
    Manifest{"core:image", kImageCommands, kImageDefault},
    Manifest{"core:menu", kMenuCommands, kMenuDefault},
    Manifest{"core:path", kPathCommands, kPathDefault},
    Manifest{"core:resources", kResourcesCommands, kResourcesDefault},
    Manifest{"core:tray", kTrayCommands, kTrayDefault},
    Manifest{"core:webview", kWebviewCommands, kWebviewDefault},
    Manifest{"core:window", kWindowCommands, kWindowDefault},
};

// Maps the command spelling to the permission spelling: set_show_menu_on_left_click becomes
// set-show-menu-on-left-click.
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Drops the core: prefix once: core:window gives window, while core, which has no colon, stays
// core.
std::string_view module_name(std::string_view manifest_key) {
  if (manifest_key.starts_with("core:")) manifest_key.remove_prefix(5);
  return manifest_key;
}

// Exact key match; null when no manifest has the key, which expand reports as an unknown
// permission.
const Manifest* find_manifest(std::span<const Manifest> catalogue, std::string_view key) {
  auto it = std::find_if(catalogue.begin(), catalogue.end(),
                         [key](const Manifest& m) { return m.key == key; });
  return it == catalogue.end() ? nullptr : &*it;
}

// Holds the state of one resolution: out collects the entries, and visited_sets records each
// manifest whose default set was expanded, so a repeated or cyclic default is walked only once.
struct Resolver {
  std::span<const Manifest> catalogue;
  const Grant& grant;
  ResolvedPermissions out;
  std::set<std::string> visited_sets;

  // Every entry gets the own-page origin and the grant's full window and web-view pattern lists,
  // whatever permission produced it.
  ResolvedCommand entry() const {
    return {PageOrigin::own, {}, grant.windows, grant.webviews, std::nullopt};
  }

  // Keys use the command's own underscored spelling: manifest core:window with is_focused gives
  // plugin:window|is_focused. A command granted twice gets two entries, which check treats as one
  // because any single match is enough.
  void add(std::map<std::string, std::vector<ResolvedCommand>>& map, const Manifest& manifest,
           std::string_view command) {
    map["plugin:" + std::string(module_name(manifest.key)) + "|" + std::string(command)].push_back(
        entry());
  }

  // `identifier` is "<manifest>:default", "<manifest>:allow-x" / "deny-x", or, inside a
  // manifest's own default set, the bare "allow-x" / "deny-x".
  std::expected<void, std::string> expand(std::string_view identifier, const Manifest* owner) {
    // Trace: core:window:allow-is-focused splits at its last colon into manifest core:window and
    // name allow-is-focused. A bare allow-title inside core:window's default keeps its owner and
    // its name. core:window on its own splits into manifest core and name window, which is neither
    // default nor allow- or deny-, so it is rejected.
    const Manifest* manifest = owner;
    std::string_view name = identifier;
    if (const std::size_t colon = identifier.rfind(':'); colon != std::string_view::npos) {
      manifest = find_manifest(catalogue, identifier.substr(0, colon));
      name = identifier.substr(colon + 1);
    } else if (owner == nullptr) {
      // A bare set name refers to a whole manifest's default set.
      manifest = find_manifest(catalogue, identifier);
      name = "default";
    }
    // Covers a prefix or bare name that names no manifest, such as allow-x given at the top level
    // with no owner.
    if (manifest == nullptr)
      return std::unexpected("unknown permission " + std::string(identifier));
    if (name == "default") {
      // A manifest already expanded succeeds without adding anything. Its key is recorded before
      // its members are walked, so a member naming the same set stops here.
      if (!visited_sets.insert(std::string(manifest->key)).second) return {};
      for (std::string_view member : manifest->default_set) {
        auto expanded = expand(member, manifest);
        // The first failing member ends the expansion with its error; entries already added are
        // dropped, since resolve_permissions then returns only that error.
        if (!expanded) return expanded;
      }
      return {};
    }
    const bool allow = name.starts_with("allow-");
    if (!allow && !name.starts_with("deny-"))
      return std::unexpected("unknown permission " + std::string(identifier));
    // Strips the 6 characters of allow- or the 5 of deny-: deny-emit-to leaves emit-to, which
    // matches emit_to once hyphenated.
    const std::string_view wanted = name.substr(allow ? 6 : 5);
    for (std::string_view command : manifest->commands) {
      if (hyphenated(command) == wanted) {
        add(allow ? out.allowed : out.denied, *manifest, command);
        return {};
      }
    }
    // An allow- or deny- name that matches no command of the manifest fails here.
    return std::unexpected("unknown permission " + std::string(identifier));
  }
};

// An empty pattern list matches no label.
bool matches_any(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [label](const std::string& p) { return glob_match(p, label); });
}

// Window patterns are tried against the window label and web-view patterns against the web-view
// label, and a match on either is enough. An entry whose origin differs from the caller's is ruled
// out before any pattern is tried.
bool entry_matches(const std::vector<ResolvedCommand>& entries, const CommandCaller& caller) {
  return std::any_of(entries.begin(), entries.end(), [&caller](const ResolvedCommand& e) {
    if (e.context != caller.origin) return false;
    return matches_any(e.windows, caller.window_label) ||
           matches_any(e.webviews, caller.webview_label);
  });
}

}  // namespace

// The catalogue is a namespace-scope array, so the span stays valid for the whole run of the
// program.
std::span<const Manifest> permission_catalogue() {
  return kCatalogue;
}

// Grants core:default, and with it every module's default set. MAIN_WINDOW_LABEL is the only
// pattern, and it matches just that label when the label holds no * or ?.
Grant page_grant() {
  return {{std::string(MAIN_WINDOW_LABEL)}, {}, {"core:default"}};
}

// Identifiers expand in grant order, and the first one that fails makes the whole result that
// error, so a grant applies entirely or not at all.
std::expected<ResolvedPermissions, std::string> resolve_permissions(
    std::span<const Manifest> catalogue, const Grant& grant) {
  Resolver resolver{catalogue, grant, {}, {}};
  for (const std::string& permission : grant.permissions) {
    auto expanded = resolver.expand(permission, nullptr);
    if (!expanded) return std::unexpected(expanded.error());
  }
  return std::move(resolver.out);
}

// A star matches any run of characters, including none; a question mark matches exactly one
// character; every other character matches itself, and there is no escape. Trace of main* against
// main-2: main matches, and the star is recorded with resume at 4. Each mismatch past the
// pattern's end then moves resume and t forward until the text ends, and p equals the pattern
// size, so the two match.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point for the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // Retries just after the last star, letting that star swallow one more text character.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars are skipped above, so the pattern ab* matches ab; an empty pattern matches only
  // empty text.
  return p == pattern.size();
}

std::expected<void, std::string> PermissionAuthority::check(std::string_view command,
                                                            const CommandCaller& caller) const {
  // The tables are keyed by std::string with the default ordering, so the lookup needs an owned
  // key.
  const std::string key(command);
  // A matching deny wins even when an allow also matches the same caller.
  if (auto denied = resolved_.denied.find(key);
      denied != resolved_.denied.end() && entry_matches(denied->second, caller)) {
    return std::unexpected(messages::command_not_allowed(command));
  }
  if (auto allowed = resolved_.allowed.find(key);
      allowed != resolved_.allowed.end() && entry_matches(allowed->second, caller)) {
    return {};
  }
  // A command absent from the allowed table and a command whose entries do not match the caller
  // both get the same text as a denial.
  return std::unexpected(messages::command_not_allowed(command));
}

}  // namespace quillmoor::shell
