/*
 * Checks how run_framework_command sorts a command by name, caller and granted access. An empty
 * outer optional leaves the command to the program's own table. A present one holds either the
 * answer as JSON text or an error message. SetUp builds a fresh AppContext from the embedded
 * assets for each test. FakeHost supplies fixed window, webview and folder values, so each
 * expected JSON traces back to its numbers. The cases cover the answers for granted queries,
 * refused commands, granted but missing commands, and the path commands.
 */
#include "shell/framework_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/app_config.h"

namespace quillmoor::shell {
namespace {

// Every query answers with a fixed value, and only the label "main" exists. The webview is 752
// tall at y 28, which fills the 780-tall inner size below a 28-pixel strip. The outer size and
// both positions are empty.
class FakeHost : public FrameworkHost {
 public:
  std::vector<std::string> window_labels() const override { return {"main"}; }
  std::vector<std::string> webview_labels() const override { return {"main"}; }
  std::optional<std::string> title(std::string_view w) const override {
    return w == "main" ? std::optional<std::string>("Quillmoor") : std::nullopt;
  }
  std::optional<LogicalSize> inner_size(std::string_view) const override {
    return LogicalSize{1180, 780};
  }
  std::optional<LogicalSize> outer_size(std::string_view) const override { return std::nullopt; }
  std::optional<LogicalPosition> inner_position(std::string_view) const override {
    return std::nullopt;
  }
  std::optional<LogicalPosition> outer_position(std::string_view) const override {
    return std::nullopt;
  }
  std::optional<double> scale_factor(std::string_view) const override { return 2.0; }
  std::optional<bool> is_focused(std::string_view) const override { return true; }
  std::optional<bool> is_maximized(std::string_view) const override { return false; }
  std::optional<bool> is_minimized(std::string_view) const override { return false; }
  std::optional<bool> is_fullscreen(std::string_view) const override { return false; }
  std::optional<bool> is_resizable(std::string_view) const override { return true; }
  std::optional<bool> is_decorated(std::string_view) const override { return true; }
  std::optional<bool> is_visible(std::string_view) const override { return true; }
  std::optional<LogicalSize> webview_size(std::string_view) const override {
    return LogicalSize{1180, 752};
  }
  std::optional<LogicalPosition> webview_position(std::string_view) const override {
    return LogicalPosition{0, 28};
  }
  // Only home and config are known. Any other folder is empty, and the path tests expect that to
  // surface as "The folder is not known on this system."
  std::optional<std::string> base_directory(BaseDirectory d) const override {
    if (d == BaseDirectory::home) return "/home/ada";
    if (d == BaseDirectory::config) return "/home/ada/.config";
    return std::nullopt;
  }
};

// context_ is optional because the AppContext is only built in SetUp, after the ASSERT confirms
// app_context succeeded.
class FrameworkCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = app_context(AssetServer(embedded_assets()));
    ASSERT_TRUE(built.has_value());
    context_.emplace(std::move(*built));
  }

  // By default the caller is the main window and webview with the program's own origin, and the
  // arguments are an empty JSON object.
  std::optional<CommandAnswer> run(std::string_view name, std::string_view args = "{}",
                                   CommandCaller caller = {"main", "main", PageOrigin::own}) {
    return run_framework_command(name, args, caller, *context_, host_);
  }

  std::optional<AppContext> context_;
  FakeHost host_;
};

// Each auth_ name, including the unknown one, gives an empty optional even for a remote page in
// another window. The framework layer therefore applies no access check of its own to these names.
TEST_F(FrameworkCommands, OwnCommandsPassUncheckedToTheCommandTable) {
  for (const char* name :
       {"auth_get_providers", "auth_get_user", "auth_sign_in", "auth_cancel", "auth_sign_out",
        "auth_update_name", "auth_delete_account", "auth_privacy", "auth_unknown"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(run(name).has_value());
    EXPECT_FALSE(run(name, "{}", {"other", "other", PageOrigin::remote}).has_value());
  }
}

// Each answer is compared as exact JSON text. Sizes and positions come out as doubles with ".0",
// with height before width. The identifier case passes empty arguments, so that query needs none.
TEST_F(FrameworkCommands, AnswersGrantedQueries) {
  struct Case {
    std::string_view name;
    std::string_view args;
    std::string_view json;
  };
  for (const Case& c : {
           Case{"plugin:app|name", "{}", R"("Quillmoor")"},
           Case{"plugin:app|version", "{}", R"("0.1.0")"},
           Case{"plugin:app|identifier", "", R"("app.quillmoor.desktop")"},
           Case{"plugin:window|title", "{}", R"("Quillmoor")"},
           Case{"plugin:window|inner_size", "{}", R"({"height":780.0,"width":1180.0})"},
           Case{"plugin:window|scale_factor", "{}", "2.0"},
           Case{"plugin:window|is_resizable", "{}", "true"},
           Case{"plugin:window|get_all_windows", "{}", R"(["main"])"},
           Case{"plugin:webview|get_all_webviews", "{}", R"(["main"])"},
           Case{"plugin:webview|webview_position", "{}", R"({"x":0.0,"y":28.0})"},
       }) {
    SCOPED_TRACE(c.name);
    auto result = run(c.name, c.args);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value()) << result->error();
    EXPECT_EQ(**result, c.json);
  }
}

// The arguments ask for a title change, so a refused set_title must fail without acting. app|name
// is answered for main with its own origin, yet it is refused here for a window labelled settings
// and for a remote origin. Access therefore depends on both the label and the origin, not just the
// command name.
TEST_F(FrameworkCommands, RefusesWhatIsNotGrantedBeforeAnythingRuns) {
  struct Case {
    std::string_view name;
    CommandCaller caller;
  };
  for (const Case& c : {
           Case{"plugin:window|set_title", {"main", "main", PageOrigin::own}},
           Case{"plugin:dialog|message", {"main", "main", PageOrigin::own}},
           Case{"plugin:opener|open_url", {"main", "main", PageOrigin::own}},
           Case{"plugin:deep-link|get_current", {"main", "main", PageOrigin::own}},
           Case{"plugin:app|name", {"settings", "settings", PageOrigin::own}},
           Case{"plugin:app|name", {"main", "main", PageOrigin::remote}},
       }) {
    SCOPED_TRACE(c.name);
    auto result = run(c.name, R"({"title":"Changed"})", c.caller);
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), "Command " + std::string(c.name) + " not allowed by ACL");
  }
}

// These names get past the access check but have no handler, so they answer "not found" rather
// than "not allowed". This includes outer_position and outer_size, which FakeHost leaves empty.
TEST_F(FrameworkCommands, GrantedButNotCarriedOutIsNotFound) {
  for (const char* name : {"plugin:menu|new", "plugin:tray|set_title", "plugin:event|listen",
                           "plugin:window|outer_position", "plugin:window|outer_size"}) {
    SCOPED_TRACE(name);
    auto result = run(name);
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), "Command " + std::string(name) + " not found");
  }
}

// cwd is read first because resolve puts the working directory before relative paths. In the
// normalize cases, "." is dropped and ".." removes one segment. At the root, ".." is absorbed, so
// "/../x" gives "/x". A leading ".." on a relative path is kept, so "../x/../../y" gives
// "../../y". In join, an absolute part such as "/b" discards what came before it. A name like
// ".profile" counts as having no extension. Malformed arguments give an error that names the key,
// the command and the JSON type found.
TEST_F(FrameworkCommands, PathModule) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string_view name;
    std::string_view args;
    CommandAnswer answer;
  };
  const std::vector<Case> cases = {
      {"basename", R"({"path":"/a/b/report.txt"})", R"("report.txt")"},
      {"basename", R"({"path":"/a/b/report.txt","ext":".txt"})", R"("report")"},
      {"basename", R"({"path":"/a/b/"})", R"("b")"},
      {"basename", R"({"path":"/"})", std::unexpected("The path has no file name.")},
      {"basename", R"({"path":""})", std::unexpected("The path has no file name.")},
      {"dirname", R"({"path":"/a/b/c.txt"})", R"("/a/b")"},
      {"dirname", R"({"path":"/a"})", R"("/")"},
      {"dirname", R"({"path":"a"})", std::unexpected("The path has no parent folder.")},
      {"extname", R"({"path":"archive.tar.gz"})", R"("gz")"},
      {"extname", R"({"path":".profile"})", std::unexpected("The path has no extension.")},
      {"extname", R"({"path":"README"})", std::unexpected("The path has no extension.")},
      {"is_absolute", R"({"path":"/etc"})", "true"},
      {"is_absolute", R"({"path":"etc"})", "false"},
      {"normalize", R"({"path":"/a/./b/../c//d/"})", R"("/a/c/d")"},
      {"normalize", R"({"path":"/../x"})", R"("/x")"},
      {"normalize", R"({"path":"../x/../../y"})", R"("../../y")"},
      {"normalize", R"({"path":""})", R"(".")"},
      {"join", R"({"paths":["a","b/../c","d"]})", R"("a/c/d")"},
      {"join", R"({"paths":["a","/b","c"]})", R"("/b/c")"},
      {"resolve", R"({"paths":["x","y"]})", "\"" + cwd + "/x/y\""},
      {"resolve", R"({"paths":["/x","../y"]})", R"("/y")"},
      {"resolve_directory", R"({"directory":"home"})", R"("/home/ada")"},
      {"resolve_directory", R"({"directory":"app_config","path":"state.json"})",
       R"("/home/ada/.config/app.quillmoor.desktop/state.json")"},
      {"resolve_directory", R"({"directory":"video"})",
       std::unexpected("The folder is not known on this system.")},
      {"resolve_directory", R"({"directory":"nowhere"})",
       std::unexpected("The folder is not known on this system.")},
      {"basename", R"({})",
       std::unexpected(
           "invalid args `path` for command `basename`: command basename missing required key "
           "path")},
      {"join", R"({"paths":"a"})",
       std::unexpected(
           "invalid args `paths` for command `join`: invalid type: string, expected a sequence")},
      {"dirname", R"({"path":3})",
       std::unexpected(
           "invalid args `path` for command `dirname`: invalid type: number, expected a string")},
  };
  // Each case compares the whole expected value, so a success and an error with the same text
  // would still differ.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::string(c.args));
    auto result = run("plugin:path|" + std::string(c.name), c.args);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.answer);
  }
}

}  // namespace
}  // namespace quillmoor::shell
