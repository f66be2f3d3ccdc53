// The real program under the test session's display and bus.
#include "desktop_program.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quillmoor::testing {
namespace {

TEST(DesktopProgram, OpensItsWindowOnTheBackgroundAndShowsTheSignInCard) {
  Program program;
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(program.window().has_value()) << program.log();
  // Looked up at each use: GTK may replace the X11 window while it settles its visual.
  const auto window = [&] { return program.window().value_or("0"); };
  // The window's first painted frame (before it, an X11 window shows nothing at all) is the
  // window's own background at its edges.
  fs::path first;
  ASSERT_TRUE(eventually([&] {
    first = screenshot(window(), "desktop_first_frame.png");
    const std::string corner = pixel(first, 2, 2);
    return !corner.empty() && corner != "000000";
  }));
  for (const auto& [x, y] : {std::pair{2, 2}, {1177, 2}, {2, 777}, {1177, 777}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    EXPECT_EQ(pixel(first, x, y), "0B0B0C");
  }

  const std::string geometry = output_of("xdotool getwindowgeometry --shell " + window());
  EXPECT_NE(geometry.find("WIDTH=1180\nHEIGHT=780"), std::string::npos) << geometry;
  EXPECT_EQ(output_of("xdotool getwindowname " + window()), "Quillmoor");
  const std::string hints = output_of("xprop -id " + window() + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 860 by 560"), std::string::npos) << hints;
  // The default window icon, at the sizes the X11 icon property holds.
  std::string icon;
  EXPECT_TRUE(eventually(
      [&] {
        icon = output_of("xprop -id " + window() + " _NET_WM_ICON | grep -a 'Icon ('");
        return icon.find("Icon (128 x 128)") != std::string::npos;
      },
      10s))
      << icon;

  // The page's script ran, asked the native side for the providers and the user, and shows
  // the sign-in card.
  fs::path shot;
  std::string text;
  const bool shown = eventually([&] {
    shot = screenshot(window(), "desktop_sign_in.png");
    text = text_on_screen(shot);
    return text.find("Continue with Google") != std::string::npos;
  });
  EXPECT_TRUE(shown) << text << "\n"
                     << program.log() << "\nexit status: " << program.exit_status(0ms).value_or(-1);
  EXPECT_NE(text.find("Continue with Apple"), std::string::npos) << text;
  EXPECT_EQ(pixel(shot, 2, 2), "0B0B0C");
}

// A folder of the test's own, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string name = (fs::temp_directory_path() / "quillmoor-desktop-test.XXXXXX").string();
    if (mkdtemp(name.data()) != nullptr) path_ = name;
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(DesktopProgram, TheWindowAndTheEnginesFoldersCarryTheProgramsName) {
  const TemporaryFolder home;
  ASSERT_FALSE(home.path().empty());
  const fs::path data = home.path() / "data";
  const fs::path cache = home.path() / "cache";
  fs::create_directories(data);
  fs::create_directories(cache);
  Program program({}, {"XDG_DATA_HOME=" + data.string(), "XDG_CACHE_HOME=" + cache.string()});
  ASSERT_TRUE(program.window().has_value()) << program.log();
  const auto window = [&] { return program.window().value_or("0"); };

  // What the desktop entry's StartupWMClass matches: the instance and the class part.
  EXPECT_EQ(output_of("xprop -id " + window() + " WM_CLASS"),
            "WM_CLASS(STRING) = \"quillmoor-desktop\", \"quillmoor-desktop\"");

  // The page's storage and the engine's caches are the program's own, not the folders that
  // every unnamed program of the engine shares.
  EXPECT_TRUE(eventually([&] {
    return fs::is_directory(data / "quillmoor-desktop") &&
           fs::is_directory(cache / "quillmoor-desktop");
  })) << program.log();
  for (const fs::path& folder : {data, cache}) {
    SCOPED_TRACE(folder.string());
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_NE(entry.path().filename().string(), "webkitgtk");
    }
  }
}

TEST(DesktopProgram, ASecondLaunchHandsOverAndTheFirstWindowIsPresented) {
  Program first;
  const auto window = first.window();
  ASSERT_TRUE(window.has_value()) << first.log();
  // The window takes the focus when it is first presented; only once it has, can the focus be
  // taken away for good.
  ASSERT_TRUE(eventually([&] { return focused_window() == decimal(*window); }, 10s));
  const std::string root =
      output_of("xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'");
  ASSERT_FALSE(root.empty());
  output_of("xdotool windowfocus " + root);
  ASSERT_TRUE(eventually([&] { return focused_window() != decimal(*window); }, 5s));

  Program second({"--ignored", "some-file.txt"});
  EXPECT_EQ(second.exit_status(), 0) << second.log();
  EXPECT_TRUE(eventually([&] { return focused_window() == decimal(*window); }, 10s))
      << "focus: " << focused_window() << ", window: " << decimal(*window);
  // Still the one window, and the first program runs on.
  EXPECT_EQ(output_of("xdotool search --onlyvisible --name '^Quillmoor$' | grep -c . || true"),
            "1");
  EXPECT_FALSE(first.exit_status(0ms).has_value());
}

// Whether the window comes to show the sign-in card; if not, what it showed and the log.
::testing::AssertionResult shows_sign_in_card(const Program& program, const std::string& window,
                                              const std::string& shot) {
  std::string text;
  if (eventually([&] {
        text = text_on_screen(screenshot(window, shot));
        return text.find("Continue with Google") != std::string::npos;
      })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << text << "\n" << program.log();
}

// The engine's web process somewhere under `leader`, and the name of its parent.
struct WebProcess {
  pid_t pid = 0;
  std::string parent;
};

std::optional<WebProcess> web_process(pid_t leader) {
  std::map<pid_t, std::vector<std::pair<pid_t, std::string>>> children;
  std::map<pid_t, std::string> names;
  std::istringstream table(output_of("ps -e -o pid= -o ppid= -o comm="));
  pid_t pid = 0, parent = 0;
  std::string name;
  while (table >> pid >> parent >> name) {
    children[parent].emplace_back(pid, name);
    names[pid] = name;
  }
  std::vector<pid_t> frontier{leader};
  while (!frontier.empty()) {
    const pid_t next = frontier.back();
    frontier.pop_back();
    for (const auto& [child, command] : children[next]) {
      if (command.starts_with("WebKitWebProces")) return WebProcess{child, names[next]};
      frontier.push_back(child);
    }
  }
  return std::nullopt;
}

// The environment of the web process under `leader`, each setting on a line of its own
// between newlines; empty while none runs.
std::string web_process_environment(pid_t leader) {
  const auto web = web_process(leader);
  if (!web.has_value()) return {};
  std::string environment = read_file("/proc/" + std::to_string(web->pid) + "/environ");
  std::replace(environment.begin(), environment.end(), '\0', '\n');
  return "\n" + environment;
}

// The namespace of a process, as the kernel names it ("mnt:[4026531841]"); empty if unknown.
std::string process_namespace(pid_t pid, const std::string& kind) {
  std::error_code error;
  const fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error);
  return error ? std::string() : target.string();
}

TEST(DesktopProgram, ItsWebProcessRunsThePageInsideTheSandbox) {
  Program program;
  const auto window = program.window();
  ASSERT_TRUE(window.has_value()) << program.log();
  ASSERT_TRUE(shows_sign_in_card(program, *window, "desktop_sandbox.png"));
  const auto web = web_process(program.pid());
  ASSERT_TRUE(web.has_value()) << output_of("ps -e -o pid,ppid,comm");
  // Started by bubblewrap, in a file system and a process table of its own.
  EXPECT_EQ(web->parent, "bwrap");
  for (const std::string kind : {"mnt", "pid"}) {
    SCOPED_TRACE(kind);
    const std::string program_namespace = process_namespace(program.pid(), kind);
    ASSERT_FALSE(program_namespace.empty());
    EXPECT_NE(process_namespace(web->pid, kind), program_namespace);
  }
}

// A GL driver mapped into the process: the dispatch libraries' vendor parts or a DRI driver.
bool maps_gl_driver(pid_t pid) {
  const std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
  for (const char* driver : {"libEGL_mesa", "libGLX_mesa", "_dri.so"}) {
    if (maps.find(driver) != std::string::npos) return true;
  }
  return false;
}

TEST(DesktopProgram, LoadsNoGlDriverWhileItsWindowDrawsOnTheCpu) {
  // A driver list chosen for the program is kept, and the program then loads what it names.
  for (const auto& [env, driver] :
       {std::pair{std::vector<std::string>{}, false},
        {{"__EGL_VENDOR_LIBRARY_FILENAMES=/usr/share/glvnd/egl_vendor.d/50_mesa.json"}, true}}) {
    SCOPED_TRACE(env.empty() ? "no driver list chosen" : env.front());
    Program program({}, env);
    const auto window = program.window();
    ASSERT_TRUE(window.has_value()) << program.log();
    // The page is on screen: the web process, which draws it, found its driver.
    EXPECT_TRUE(shows_sign_in_card(program, *window, "desktop_gl_driver.png"));
    EXPECT_EQ(
        web_process_environment(program.pid()).find("\n__EGL_VENDOR_LIBRARY_FILENAMES=/dev/null\n"),
        std::string::npos);
    EXPECT_EQ(maps_gl_driver(program.pid()), driver);
  }
}

TEST(DesktopProgram, ItsWebProcessRunsThePageWithoutTheOptimisingScriptCompilers) {
  // A compiler setting chosen for the program is kept.
  for (const auto& [env, dfg] :
       {std::pair{std::vector<std::string>{}, "false"}, {{"JSC_useDFGJIT=true"}, "true"}}) {
    SCOPED_TRACE(env.empty() ? "nothing chosen" : env.front());
    Program program({}, env);
    const auto window = program.window();
    ASSERT_TRUE(window.has_value()) << program.log();
    EXPECT_TRUE(shows_sign_in_card(program, *window, "desktop_script_compilers.png"));
    const std::string environment = web_process_environment(program.pid());
    for (const std::string& setting :
         std::vector<std::string>{"JSC_useBaselineJIT=false", "JSC_useDFGJIT=" + std::string(dfg),
                                  "JSC_useFTLJIT=false"}) {
      EXPECT_NE(environment.find("\n" + setting + "\n"), std::string::npos) << setting << " in\n"
                                                                            << environment;
    }
  }
}

// The lines of a log that match `pattern`.
std::vector<std::string> lines_with(const std::string& log, const std::regex& pattern) {
  std::vector<std::string> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, pattern)) found.push_back(line);
  }
  return found;
}

TEST(DesktopProgram, WithoutASessionBusRunsAsTheOnlyInstance) {
  // No transport at all, and a socket nobody listens at.
  for (const std::string address : {"disabled:", "unix:path=/nonexistent"}) {
    SCOPED_TRACE(address);
    Program program({}, {"DBUS_SESSION_BUS_ADDRESS=" + address});
    const auto window = program.window();
    ASSERT_TRUE(window.has_value()) << program.log();
    EXPECT_TRUE(shows_sign_in_card(program, *window, "desktop_no_session_bus.png"));
    const std::string log = program.log();
    EXPECT_EQ(lines_with(log, std::regex("no session bus")).size(), 1U) << log;
    // GLib, GTK and GDK in the program have nothing to complain about.
    EXPECT_EQ(lines_with(log, std::regex("CRITICAL")), std::vector<std::string>{}) << log;
    EXPECT_EQ(lines_with(log, std::regex(R"(\(quillmoor-desktop:\d+\): .*WARNING)")),
              std::vector<std::string>{})
        << log;
  }
}

std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(DesktopProgram, WithAnUnreachableSessionBusLeavesTheRootFolderAsItWas) {
  // With that file in `/`, GLib in every later program takes itself for a sandboxed app.
  const fs::path sandbox_marker = "/.flatpak-info";
  ASSERT_FALSE(fs::exists(sandbox_marker)) << "left by an earlier start; remove it";
  const auto before = entries_of("/");
  {
    // A socket in `/` itself, which is the folder the engine's sandbox would be given.
    Program program({}, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
    const auto window = program.window();
    ASSERT_TRUE(window.has_value()) << program.log();
    // The card is drawn by the web process, so the sandbox has been set up.
    EXPECT_TRUE(shows_sign_in_card(program, *window, "desktop_unreachable_bus.png"));
    EXPECT_FALSE(program.exit_status(2s).has_value()) << program.log();
  }
  EXPECT_FALSE(fs::exists(sandbox_marker));
  EXPECT_EQ(entries_of("/"), before);
}

}  // namespace
}  // namespace quillmoor::testing
