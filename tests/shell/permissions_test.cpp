/*
 * Checks the permission set granted to the page and the authority that enforces it. page_set
 * resolves the page grant against the catalogue. The tests count the resulting entries by module
 * and pass commands and callers to PermissionAuthority::check. They also build small sets by hand,
 * to show that a denial outranks an allowance and that webview patterns admit callers.
 * resolve_permissions and glob_match are tested on their own as well. Refusals in these tests are
 * expected to read "Command <name> not allowed by ACL".
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shell/app_config.h"

namespace quillmoor::shell {
namespace {

ResolvedPermissions page_set() {
  auto resolved = resolve_permissions(permission_catalogue(), page_grant());
  // This uses EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that
  // returns a value. On failure the error is printed and an empty set is returned, so the caller's
  // own checks fail.
  EXPECT_TRUE(resolved.has_value()) << resolved.error();
  return resolved ? std::move(*resolved) : ResolvedPermissions{};
}

TEST(PagePermissions, GrantTheCoreDefaultSetToTheMainWindowOnly) {
  const ResolvedPermissions set = page_set();
  // 92 is the sum of the per-module counts checked below: 8+4+5+22+8+1+12+4+28.
  EXPECT_EQ(set.allowed.size(), 92u);
  std::map<std::string, std::size_t> per_module;
  for (const auto& [key, entries] : set.allowed) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(key.starts_with("plugin:"));
    ASSERT_NE(key.find('|'), std::string::npos);
    // Takes the module name between the seven characters of "plugin:" and the bar. For example,
    // "plugin:window|title" gives "window".
    ++per_module[key.substr(7, key.find('|') - 7)];
    // Every granted command has a single entry: the page's own origin, the main window only, no
    // webview pattern and no scope.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].context, PageOrigin::own);
    EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(entries[0].webviews.empty());
    EXPECT_FALSE(entries[0].scope.has_value());
  }
  EXPECT_EQ(per_module, (std::map<std::string, std::size_t>{{"app", 8},
                                                            {"event", 4},
                                                            {"image", 5},
                                                            {"menu", 22},
                                                            {"path", 8},
                                                            {"resources", 1},
                                                            {"tray", 12},
                                                            {"webview", 4},
                                                            {"window", 28}}));
  EXPECT_TRUE(set.denied.empty());
  EXPECT_TRUE(set.command_scopes.empty());
  EXPECT_TRUE(set.global_scopes.empty());
  // The program's own commands are not checked, which matches page_commands_test, where
  // auth_cancel passes to the command table unchecked.
  EXPECT_FALSE(set.check_app_commands);
}

TEST(PagePermissions, CheckAdmitsOnlyGrantedCommandsFromTheMainWindow) {
  const PermissionAuthority authority(page_set());
  // Holds the window label, the webview label and the origin. The cases below show that a matching
  // webview label alone does not admit a caller when the entry names only windows, and that a
  // remote origin is refused.
  const CommandCaller main{"main", "main", PageOrigin::own};
  struct Case {
    std::string_view command;
    CommandCaller caller;
    bool allowed;
  };
  // The cases cover granted reads, ungranted changes and facilities, and a trailing space or
  // capital letter (names are not normalised). They also cover callers with another window label,
  // an empty label, or a remote origin.
  for (const Case& c : {
           Case{"plugin:window|title", main, true},
           Case{"plugin:window|inner_size", main, true},
           Case{"plugin:app|version", main, true},
           Case{"plugin:path|join", main, true},
           Case{"plugin:webview|get_all_webviews", main, true},
           Case{"plugin:window|set_title", main, false},
           Case{"plugin:window|close", main, false},
           Case{"plugin:webview|create_webview_window", main, false},
           Case{"plugin:dialog|message", main, false},
           Case{"plugin:opener|open_url", main, false},
           Case{"plugin:deep-link|get_current", main, false},
           Case{"plugin:window|title ", main, false},
           Case{"plugin:Window|title", main, false},
           Case{"plugin:window|title", {"settings", "main", PageOrigin::own}, false},
           Case{"plugin:window|title", {"main2", "main", PageOrigin::own}, false},
           Case{"plugin:window|title", {"", "", PageOrigin::own}, false},
           Case{"plugin:window|title", {"main", "main", PageOrigin::remote}, false},
       }) {
    SCOPED_TRACE(std::string(c.command) + " from " + std::string(c.caller.window_label));
    const auto result = authority.check(c.command, c.caller);
    EXPECT_EQ(result.has_value(), c.allowed);
    // The message is checked only for refusals. An unexpected pass has already failed the check
    // above.
    if (!c.allowed && !result) {
      EXPECT_EQ(result.error(), "Command " + std::string(c.command) + " not allowed by ACL");
    }
  }
}

TEST(PagePermissions, DenialWinsOverAllowance) {
  ResolvedPermissions set;
  // Built for the own origin and the main window, with no scope.
  const ResolvedCommand main{PageOrigin::own, {}, {"main"}, {}, std::nullopt};
  set.allowed["plugin:window|title"] = {main};
  set.denied["plugin:window|title"] = {main};
  set.allowed["plugin:window|theme"] = {main};
  // The theme denial names only another window, so it does not cover the main caller and the
  // allowance stands. A denial wins only where it matches the caller too.
  set.denied["plugin:window|theme"] = {{PageOrigin::own, {}, {"other"}, {}, std::nullopt}};
  const PermissionAuthority authority(std::move(set));
  const CommandCaller caller{"main", "main", PageOrigin::own};
  EXPECT_EQ(authority.check("plugin:window|title", caller).error(),
            "Command plugin:window|title not allowed by ACL");
  EXPECT_TRUE(authority.check("plugin:window|theme", caller).has_value());
}

TEST(PagePermissions, WebviewPatternsAlsoAdmit) {
  ResolvedPermissions set;
  set.allowed["plugin:webview|webview_size"] = {
      {PageOrigin::own, {}, {}, {"panel-*"}, std::nullopt}};
  const PermissionAuthority authority(std::move(set));
  // The main window is not in the entry's windows, so this caller is admitted by the panel-*
  // pattern on its webview label. The origin is left to its default, and this expectation requires
  // that default to match the own origin.
  EXPECT_TRUE(authority.check("plugin:webview|webview_size", {"main", "panel-1"}).has_value());
  // A webview label of "main" does not match panel-*, and no window is listed, so nothing admits
  // this caller.
  EXPECT_FALSE(authority.check("plugin:webview|webview_size", {"main", "main"}).has_value());
}

TEST(ResolvePermissions, FailsOnUnknownIdentifiers) {
  for (const char* identifier : {"core:nothing:default", "core:window:allow-set-title",
                                 "core:window:grant-title", "dialog:default"}) {
    SCOPED_TRACE(identifier);
    // A grant for the main window with one identifier. No identifier in the list is in the
    // catalogue, so each resolution fails.
    EXPECT_FALSE(resolve_permissions(permission_catalogue(), {{"main"}, {}, {identifier}}));
  }
}

TEST(ResolvePermissions, SinglePermissionsAndDenials) {
  // An allow- identifier grants one command and a deny- identifier denies one. The hyphenated last
  // part becomes the underscored command name; for example, deny-resolve-directory denies
  // plugin:path|resolve_directory.
  auto resolved = resolve_permissions(
      permission_catalogue(),
      {{"main"}, {}, {"core:window:allow-title", "core:path:deny-resolve-directory"}});
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->allowed.size(), 1u);
  EXPECT_TRUE(resolved->allowed.contains("plugin:window|title"));
  EXPECT_EQ(resolved->denied.size(), 1u);
  EXPECT_TRUE(resolved->denied.contains("plugin:path|resolve_directory"));
}

// '*' matches any run of characters, including none, and '?' matches exactly one. Matching is
// case-sensitive and must cover the whole text, so "*a*b" fails on "xxayc" because the text does
// not end in b.
TEST(GlobMatch, Patterns) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  for (const Case& c : {
           Case{"main", "main", true},
           Case{"main", "Main", false},
           Case{"main", "main2", false},
           Case{"main", "", false},
           Case{"", "", true},
           Case{"*", "", true},
           Case{"*", "anything", true},
           Case{"main-*", "main-2", true},
           Case{"main-*", "main", false},
           Case{"m?in", "main", true},
           Case{"m?in", "min", false},
           Case{"*a*b", "xxaybb", true},
           Case{"*a*b", "xxayc", false},
       }) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.text));
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches);
  }
}

}  // namespace
}  // namespace quillmoor::shell
