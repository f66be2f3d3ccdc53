// The real program under the test session's display and bus.
#include "desktop_program.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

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

std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The words read on a screenshot, each with the middle of its box, in the image's pixels. The
// image is read enlarged and inverted: the page's small and coloured texts read better so.
struct Word {
  std::string text;
  int x = 0;
  int y = 0;
};

std::vector<Word> words_on_screen(const fs::path& image) {
  std::istringstream table(output_of("convert '" + image.string() +
                                     "' -resize 200% -colorspace gray -negate png:- | "
                                     "tesseract - - tsv 2>/dev/null"));
  std::vector<Word> words;
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string field; std::getline(cells, field, '\t');) fields.push_back(field);
    if (fields.size() < 12 || fields[11].empty()) continue;
    words.push_back({fields[11], (std::stoi(fields[6]) + std::stoi(fields[8]) / 2) / 2,
                     (std::stoi(fields[7]) + std::stoi(fields[9]) / 2) / 2});
  }
  return words;
}

std::string text_of(const std::vector<Word>& words) {
  std::string text;
  for (const Word& word : words) text += word.text + " ";
  return text;
}

// The variables the program changes for itself and its engine, and gives the browser as it was
// started with.
const std::vector<std::string> RECORDED_VARIABLES = {"DBUS_SESSION_BUS_ADDRESS",
                                                     "AT_SPI_BUS_ADDRESS", "XDG_RUNTIME_DIR"};

// A desktop whose default browser writes down the recorded variables it was started with, one
// "NAME=value" line each that is set, and ends.
class RecordingBrowser {
 public:
  RecordingBrowser() {
    const fs::path applications = folder_.path() / "data/applications";
    fs::create_directories(applications);
    fs::create_directories(folder_.path() / "config");
    const fs::path script = folder_.path() / "browser";
    std::ofstream written(script);
    written << "#!/bin/sh\n{\n";
    for (const std::string& name : RECORDED_VARIABLES) {
      written << "  [ -n \"${" << name << "+set}\" ] && echo \"" << name << "=$" << name << "\"\n";
    }
    written << "} > '" << record_.string() << ".tmp'\nmv '" << record_.string() << ".tmp' '"
            << record_.string() << "'\n";
    written.close();
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(applications / "recording-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(folder_.path() / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=recording-browser.desktop\n";
  }
  // What a program needs to find this browser.
  std::vector<std::string> env() const {
    return {"XDG_DATA_HOME=" + (folder_.path() / "data").string(),
            "XDG_CONFIG_HOME=" + (folder_.path() / "config").string()};
  }
  std::optional<std::string> record(std::chrono::milliseconds limit = 15s) const {
    if (!eventually([&] { return fs::exists(record_); }, limit)) return std::nullopt;
    return read_file(record_);
  }

 private:
  TemporaryFolder folder_;
  fs::path record_ = folder_.path() / "record";
};

// The lines the recording browser writes for `names`, given the test's environment changed by
// `env` as the Program class changes it.
std::string record_for(const std::vector<std::string>& names, const std::vector<std::string>& env) {
  std::string record;
  for (const std::string& name : names) {
    std::optional<std::string> value;
    if (const char* inherited = std::getenv(name.c_str())) value = inherited;
    for (const std::string& entry : env) {
      if (entry == name) value.reset();
      if (entry.starts_with(name + "=")) value = entry.substr(name.size() + 1);
    }
    if (value) record += name + "=" + *value + "\n";
  }
  return record;
}

// The sign-in card's privacy link, which opens the browser.
bool press_privacy_policy(const std::string& window, const std::string& shot) {
  for (const Word& word : words_on_screen(screenshot(window, shot))) {
    if (word.text != "Privacy") continue;
    output_of("xdotool mousemove --window " + window + " " + std::to_string(word.x) + " " +
              std::to_string(word.y) + " click 1");
    return true;
  }
  return false;
}

// Every process below `leader`.
std::vector<pid_t> descendants(pid_t leader) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::istringstream table(output_of("ps -e -o pid= -o ppid="));
  pid_t pid = 0, parent = 0;
  while (table >> pid >> parent) children[parent].push_back(pid);
  std::vector<pid_t> found;
  std::vector<pid_t> frontier{leader};
  while (!frontier.empty()) {
    const pid_t next = frontier.back();
    frontier.pop_back();
    for (const pid_t child : children[next]) {
      found.push_back(child);
      frontier.push_back(child);
    }
  }
  return found;
}

bool is_running(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

constexpr const char* SANDBOX_MARKER = "/.flatpak-info";
constexpr const char* STORAGE_UNAVAILABLE = "Secure account storage is unavailable";

// One start of the program with the bus variables of `env`: the card comes, the keyring answers
// when the session bus can be reached, the browser it opens gets the variables the program was
// started with, and SIGTERM ends it with its helpers.
struct BusRun {
  std::vector<std::string> env;
  bool reaches_session_bus = true;
  bool reaches_accessibility_bus = true;
  std::vector<std::string> launcher = {};
};

void check_run(const BusRun& run, const std::string& shot,
               const std::function<void(const Program&)>& while_running = {}) {
  const RecordingBrowser browser;
  std::vector<std::string> env = run.env;
  for (const std::string& entry : browser.env()) env.push_back(entry);
  Program program({}, env, run.launcher);
  const auto window = program.window();
  ASSERT_TRUE(window.has_value()) << program.log();
  // The card is drawn by the web process, so the engine's sandbox is set up by then; and the page
  // shows it once the keyring has answered.
  std::string text;
  ASSERT_TRUE(eventually([&] {
    text = text_of(words_on_screen(screenshot(*window, shot)));
    return text.find("Continue with Google") != std::string::npos;
  })) << text
      << "\n"
      << program.log() << "\nexit status: " << program.exit_status(0ms).value_or(-1);
  EXPECT_EQ(text.find(STORAGE_UNAVAILABLE) == std::string::npos, run.reaches_session_bus) << text;

  ASSERT_TRUE(press_privacy_policy(*window, shot));
  EXPECT_EQ(browser.record(), record_for(RECORDED_VARIABLES, run.env));

  const std::string log = program.log();
  EXPECT_EQ(lines_with(log, std::regex("no session bus")).size(), run.reaches_session_bus ? 0U : 1U)
      << log;
  // GLib, GTK and GDK in the program have nothing to complain about, but for the toolkit's
  // accessibility bridge about an accessibility bus that cannot be reached: the bridge is given
  // the program's variable as it was started with.
  EXPECT_EQ(lines_with(log, std::regex("CRITICAL")), std::vector<std::string>{}) << log;
  const auto warnings = lines_with(log, std::regex(R"(\(quillmoor-desktop:\d+\): .*WARNING)"));
  if (run.reaches_accessibility_bus) {
    EXPECT_EQ(warnings, std::vector<std::string>{}) << log;
  } else {
    ASSERT_EQ(warnings.size(), 1U) << log;
    EXPECT_NE(warnings.front().find("Couldn't connect to accessibility bus"), std::string::npos);
  }
  if (while_running) while_running(program);

  ASSERT_FALSE(program.exit_status(0ms).has_value()) << program.log();
  const std::vector<pid_t> helpers = descendants(program.pid());
  EXPECT_FALSE(helpers.empty());
  kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.exit_status(), 128 + SIGTERM) << program.log();
  EXPECT_TRUE(eventually([&] { return std::ranges::none_of(helpers, is_running); }, 10s));
}

// The session's bus, and its socket.
std::string session_bus_address() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr ? address : "";
}

std::string session_bus_socket() {
  const std::string address = session_bus_address();
  const std::string key = "unix:path=";
  if (!address.starts_with(key)) return {};
  return address.substr(key.size(), address.find(',') - key.size());
}

std::string accessibility_bus_address() {
  const std::string reply = output_of(
      "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
      "org.a11y.Bus.GetAddress");
  const std::size_t open = reply.find('"');
  const std::size_t close = reply.rfind('"');
  if (open == std::string::npos || close <= open) return {};
  return reply.substr(open + 1, close - open - 1);
}

// Every byte written as an escape.
std::string escaped(const std::string& value) {
  constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (const char byte : value) {
    text += '%';
    text += HEX[static_cast<unsigned char>(byte) >> 4];
    text += HEX[static_cast<unsigned char>(byte) & 0xF];
  }
  return text;
}

TEST(DesktopProgram, RunsWithEveryKindOfBusAddressAndLeavesTheRootFolderAsItWas) {
  // With that file in `/`, GLib in every later program takes itself for a sandboxed app.
  ASSERT_FALSE(fs::exists(SANDBOX_MARKER)) << "left by an earlier start; remove it";
  const std::string bus = session_bus_address();
  const std::string socket = session_bus_socket();
  ASSERT_FALSE(socket.empty()) << bus;
  const std::string accessibility_bus = accessibility_bus_address();
  ASSERT_FALSE(accessibility_bus.empty());
  // With no variable, GLib finds the bus in the runtime folder.
  const TemporaryFolder runtime;
  fs::create_symlink(socket, runtime.path() / "bus");
  const std::string guid = "0123456789abcdef0123456789abcdef";
  const std::string nobody = "quillmoor-nobody-" + std::to_string(getpid());

  const std::string SESSION = "DBUS_SESSION_BUS_ADDRESS=";
  const std::string ACCESSIBILITY = "AT_SPI_BUS_ADDRESS=";
  const BusRun runs[] = {
      // Lists, whose first address that connects is the bus.
      {{SESSION + "unix:path=/nonexistent;" + bus}},
      {{SESSION + "unix:path=/nonexistent,guid=" + guid + ";" + bus}},
      {{SESSION + bus + ";unix:path=/nonexistent"}},
      {{SESSION + "unix:abstract=" + nobody + ";" + bus}},
      {{SESSION + "unix:path=" + escaped(socket)}},
      {{SESSION + bus}},
      {{"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + runtime.path().string()}},
      // No bus: nothing of a list connects, no transport at all, a socket nobody listens at.
      {{SESSION + "unix:path=/nonexistent;unix:path=/alsonot"}, false},
      {{SESSION + "disabled:"}, false},
      {{SESSION + "unix:path=/nonexistent"}, false},
      // The accessibility bus, a list, and a socket nobody listens at.
      {{ACCESSIBILITY + "unix:path=/nonexistent;" + accessibility_bus}},
      {{ACCESSIBILITY + "unix:path=/nonexistent"}, true, false},
  };
  const auto before = entries_of("/");
  for (const BusRun& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run.env));
    check_run(run, "desktop_bus_address.png");
    EXPECT_FALSE(fs::exists(SANDBOX_MARKER));
    EXPECT_EQ(entries_of("/"), before);
  }
}

// The names of the push buttons of the process's accessible application.
std::set<std::string> accessible_buttons(pid_t pid) {
  std::istringstream names(output_of(std::string(QUILLMOOR_SYSTEM_PYTHON) + " '" +
                                     QUILLMOOR_ACCESSIBLE_BUTTONS + "' " + std::to_string(pid) +
                                     " 2>/dev/null"));
  std::set<std::string> found;
  for (std::string name; std::getline(names, name);) found.insert(name);
  return found;
}

// The root folder of a program started by the own-root launcher holds what the host's holds and
// the bus, and nothing the program or its engine laid there.
void expect_own_root_untouched(const Program& program, const std::set<std::string>& host_root) {
  const auto entries = entries_of("/proc/" + std::to_string(program.pid()) + "/root");
  EXPECT_TRUE(entries.contains("bus"));
  for (const std::string& entry : entries) {
    EXPECT_TRUE(entry == "bus" || host_root.contains(entry)) << entry;
  }
}

TEST(DesktopProgram, InARootFolderOfItsOwnKeepsTheRootOutOfTheEnginesSandbox) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for a root folder of the test's own";
  ASSERT_FALSE(fs::exists(SANDBOX_MARKER)) << "left by an earlier start; remove it";
  const std::string socket = session_bus_socket();
  ASSERT_FALSE(socket.empty());
  const auto host_root = entries_of("/");
  // The program's root folder is one of its own, its working folder: it holds the session bus's
  // socket as /bus, and the host's /tmp, where the socket is.
  for (const std::string& address :
       std::vector<std::string>{"unix:path=/bus", "unix:path=bus", "unix:path=" + escaped(socket),
                                "unix:path=" + socket.substr(1)}) {
    SCOPED_TRACE(address);
    const BusRun run{
        {"DBUS_SESSION_BUS_ADDRESS=" + address}, true, true, {QUILLMOOR_OWN_ROOT, socket}};
    check_run(run, "desktop_own_root.png", [&](const Program& program) {
      expect_own_root_untouched(program, host_root);
      // The web process finds the accessibility bus, with or without the session bus: the
      // page's controls are on it.
      std::set<std::string> buttons;
      EXPECT_TRUE(eventually([&] {
        buttons = accessible_buttons(program.pid());
        return buttons.contains("Continue with Google");
      })) << ::testing::PrintToString(buttons);
    });
  }
  EXPECT_FALSE(fs::exists(SANDBOX_MARKER));
  EXPECT_EQ(entries_of("/"), host_root);
}

TEST(DesktopProgram, EveryStartUpFailureEndsWithStatus101AndItsReportAlone) {
  const struct {
    std::string failure;
    std::vector<std::string> env;
    std::string report;
  } cases[] = {
      {"the HTTP client cannot be made",
       {std::string("LD_PRELOAD=") + QUILLMOOR_FAIL_CURL_INIT},
       "quillmoor-desktop: Could not initialize secure networking: libcurl could not start: "
       "Failed initialization\n"},
      {"the context thread cannot be started",
       {std::string("LD_PRELOAD=") + QUILLMOOR_FAIL_CONTEXT_THREAD},
       "quillmoor-desktop: unable to create thread with 8MiB stack: Resource temporarily "
       "unavailable\n"},
      // The thread's own notice first, then the fixed line.
      {"memory runs out on the context thread",
       {std::string("LD_PRELOAD=") + QUILLMOOR_FAIL_CONTEXT_ALLOCATION},
       "quillmoor-desktop: thread 'app-context' failed: std::bad_alloc\n"
       "quillmoor-desktop: the generated application context failed during creation\n"},
      {"the application cannot be built: no display",
       {"DISPLAY", "WAYLAND_DISPLAY"},
       "quillmoor-desktop: Quillmoor could not start: cannot open the display\n"},
  };
  for (const auto& run : cases) {
    SCOPED_TRACE(run.failure);
    Program program({}, run.env);
    EXPECT_EQ(program.exit_status(), 101) << program.log();
    EXPECT_EQ(program.log(), run.report);
  }
}

TEST(DesktopProgram, AnUnfitRuntimeFolderGivesWayToAPrivateOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for a root folder of the test's own";
  ASSERT_FALSE(fs::exists(SANDBOX_MARKER)) << "left by an earlier start; remove it";
  const std::string socket = session_bus_socket();
  ASSERT_FALSE(socket.empty());
  const auto host_root = entries_of("/");
  const fs::path replacement =
      fs::temp_directory_path() / ("quillmoor-desktop-runtime-" + std::to_string(getuid()));
  const bool kept_before = fs::exists(replacement);

  const TemporaryFolder scratch;
  const fs::path file = scratch.path() / "file";
  std::ofstream(file) << "not a folder";
  const fs::path open = scratch.path() / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const fs::path theirs = scratch.path() / "theirs";
  fs::create_directory(theirs);
  fs::permissions(theirs, fs::perms::owner_all);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  // A private folder, but named from the program's working folder, its root.
  const fs::path relative = scratch.path() / "relative";
  fs::create_directory(relative);
  fs::permissions(relative, fs::perms::owner_all);

  const struct {
    std::string env;
    std::string said;
    std::optional<fs::path> left_alone;  // a folder the engine must not have used
  } cases[] = {
      {"XDG_RUNTIME_DIR=" + file.string(), "XDG_RUNTIME_DIR=" + file.string() + " is not a folder",
       std::nullopt},
      {"XDG_RUNTIME_DIR=/", "XDG_RUNTIME_DIR=/ is open to other users", std::nullopt},
      {"XDG_RUNTIME_DIR=" + open.string(),
       "XDG_RUNTIME_DIR=" + open.string() + " is open to other users", open},
      {"XDG_RUNTIME_DIR=" + theirs.string(),
       "XDG_RUNTIME_DIR=" + theirs.string() + " belongs to another user", theirs},
      {"XDG_RUNTIME_DIR=" + relative.relative_path().string(),
       "XDG_RUNTIME_DIR=" + relative.relative_path().string() + " is not an absolute path",
       relative},
      {"XDG_RUNTIME_DIR", "XDG_RUNTIME_DIR is not set", std::nullopt},
  };
  for (const auto& [env, said, left_alone] : cases) {
    SCOPED_TRACE(env);
    const BusRun run{
        {"DBUS_SESSION_BUS_ADDRESS=unix:path=/bus", env}, true, true, {QUILLMOOR_OWN_ROOT, socket}};
    check_run(run, "desktop_runtime_folder.png", [&](const Program& program) {
      expect_own_root_untouched(program, host_root);
      const std::string log = program.log();
      EXPECT_EQ(lines_with(log, std::regex("runtime folder")),
                std::vector<std::string>{"quillmoor-desktop: the runtime folder " + said +
                                         "; using " + replacement.string()})
          << log;
      // The engine's sandbox works in the private folder, which nobody else may enter.
      EXPECT_NE(web_process_environment(program.pid())
                    .find("\nXDG_RUNTIME_DIR=" + replacement.string() + "\n"),
                std::string::npos);
      struct stat status;
      ASSERT_EQ(lstat(replacement.c_str(), &status), 0);
      EXPECT_TRUE(S_ISDIR(status.st_mode));
      EXPECT_EQ(status.st_uid, getuid());
      EXPECT_EQ(status.st_mode & 0777, 0700U);
    });
    if (left_alone) {
      EXPECT_TRUE(fs::is_empty(*left_alone)) << *left_alone;
    }
  }
  EXPECT_FALSE(fs::exists(SANDBOX_MARKER));
  EXPECT_EQ(entries_of("/"), host_root);
  std::error_code ignored;
  if (!kept_before) fs::remove_all(replacement, ignored);
}

// A bwrap of the test's own, bound over the system's in a mount namespace of the program's own:
// it runs the system's, but refuses what its instruction file says, read at every start.
class RefusingBwrap {
 public:
  enum class Refuses { Nothing, Everything, TheWebProcess };

  RefusingBwrap() {
    std::ofstream(real_) << "";
    std::ofstream(wrapper_) << "#!/bin/sh\ncase $(cat '" << instruction_.string()
                            << "' 2>/dev/null) in\n"
                            << "  everything) exit 1 ;;\n"
                            << "  web) case \" $* \" in *WebKitWebProcess*) exit 1 ;; esac ;;\n"
                            << "esac\nexec '" << real_.string() << "' \"$@\"\n";
    fs::permissions(wrapper_, fs::perms::owner_all);
  }
  void refuse(Refuses what) {
    std::ofstream(instruction_) << (what == Refuses::Everything      ? "everything"
                                    : what == Refuses::TheWebProcess ? "web"
                                                                     : "nothing");
  }
  std::vector<std::string> launcher() const {
    return {"/usr/bin/unshare",
            "--mount",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            "mount --bind /usr/bin/bwrap '" + real_.string() + "' && mount --bind '" +
                wrapper_.string() + "' /usr/bin/bwrap && exec \"$0\" \"$@\""};
  }

 private:
  TemporaryFolder folder_;
  fs::path real_ = folder_.path() / "real-bwrap";
  fs::path wrapper_ = folder_.path() / "bwrap";
  fs::path instruction_ = folder_.path() / "refuses";
};

TEST(DesktopProgram, WhenTheEngineCannotStartItsHelpersStartUpEndsWithItsStatus) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for a bwrap of the test's own";
  // The D-Bus proxy's sandbox starts first, in the first page load; the web process's later,
  // from the main loop.
  for (const auto what :
       {RefusingBwrap::Refuses::Everything, RefusingBwrap::Refuses::TheWebProcess}) {
    SCOPED_TRACE(static_cast<int>(what));
    RefusingBwrap bwrap;
    bwrap.refuse(what);
    Program program({}, {}, bwrap.launcher());
    EXPECT_EQ(program.exit_status(), 101) << program.log();
    const std::string log = program.log();
    const auto failures = lines_with(log, std::regex("could not start|failed"));
    ASSERT_EQ(failures.size(), 1U) << log;
    EXPECT_TRUE(failures.front().starts_with("quillmoor-desktop: Quillmoor could not start: "))
        << log;
    EXPECT_EQ(lines_with(log, std::regex("ERROR")), std::vector<std::string>{}) << log;
  }
}

TEST(DesktopProgram, AnEngineFailureAfterStartUpEndsTheProgramWithItsOwnStatus) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for a bwrap of the test's own";
  RefusingBwrap bwrap;
  bwrap.refuse(RefusingBwrap::Refuses::Nothing);
  Program program({}, {}, bwrap.launcher());
  const auto window = program.window();
  ASSERT_TRUE(window.has_value()) << program.log();
  ASSERT_TRUE(shows_sign_in_card(program, *window, "desktop_engine_failure.png"));
  // The web process dies, and the one that would take its place cannot start.
  bwrap.refuse(RefusingBwrap::Refuses::TheWebProcess);
  const auto web = web_process(program.pid());
  ASSERT_TRUE(web.has_value());
  kill(web->pid, SIGKILL);

  EXPECT_EQ(program.exit_status(), 102) << program.log();
  const std::string log = program.log();
  const auto failures = lines_with(log, std::regex("could not start|failed"));
  ASSERT_EQ(failures.size(), 1U) << log;
  EXPECT_TRUE(failures.front().starts_with("quillmoor-desktop: The web engine failed: ")) << log;
  EXPECT_EQ(lines_with(log, std::regex("ERROR")), std::vector<std::string>{}) << log;
}

TEST(DesktopProgram, ThePageComesBackAfterItsWebProcessDiesUntilItDiesThreeTimesInAMinute) {
  const RecordingBrowser browser;
  Program program({}, browser.env());
  const auto window = program.window();
  ASSERT_TRUE(window.has_value()) << program.log();
  ASSERT_TRUE(shows_sign_in_card(program, *window, "desktop_web_process_ends.png"));
  const auto first = web_process(program.pid());
  ASSERT_TRUE(first.has_value());
  kill(first->pid, SIGKILL);

  // A new web process shows the page, which answers: its privacy link opens the browser.
  std::optional<WebProcess> second;
  ASSERT_TRUE(eventually([&] {
    second = web_process(program.pid());
    return second.has_value() && second->pid != first->pid;
  })) << program.log();
  std::set<std::string> buttons;
  ASSERT_TRUE(eventually([&] {
    buttons = accessible_buttons(program.pid());
    return buttons.contains("Continue with Google");
  })) << ::testing::PrintToString(buttons);
  ASSERT_TRUE(press_privacy_policy(*window, "desktop_web_process_ends.png"));
  EXPECT_TRUE(browser.record().has_value());
  EXPECT_FALSE(program.exit_status(0ms).has_value());

  // Twice more, each as soon as its page is back: the page is not loaded again. (A web process
  // killed before it has reported to the engine is the engine's own failure, a line of its own.)
  pid_t killed = first->pid;
  for (int end = 0; end < 2; ++end) {
    std::optional<WebProcess> next;
    ASSERT_TRUE(eventually([&] {
      next = web_process(program.pid());
      return next.has_value() && next->pid != killed &&
             accessible_buttons(program.pid()).contains("Continue with Google");
    })) << program.log();
    killed = next->pid;
    kill(killed, SIGKILL);
  }
  EXPECT_EQ(program.exit_status(), 102) << program.log();
  EXPECT_EQ(lines_with(program.log(), std::regex("could not start|failed")),
            std::vector<std::string>{
                "quillmoor-desktop: The web engine failed: the page's web process ended 3 times "
                "within a minute; the last one crashed"})
      << program.log();
}

}  // namespace
}  // namespace quillmoor::testing
