/*
 * Opens real web windows through a WebLayer. Its handlers serve pages from the pages_ map and
 * record every requested path, command, load and web process end in the fixture. The first test
 * loads a document under a content security policy with a module that probes the page object,
 * alert, confirm and links, and then tries to navigate away. The second test checks the window's
 * size, hints, title and background pixels from outside the process with X11 tools. The third ends
 * the web process in two ways and reloads the page each time. Every check reads the recorded state
 * after the GTK main loop has run until a condition holds.
 */
#include "shell/web_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/linux/toolkit.h"
#include "shell/web_view_api.h"
#include "window_test_support.h"

// Last: the X11 headers define macros that clash with the ones above.
#include <gdk/gdkx.h>

namespace quillmoor::shell {
namespace {

using nlohmann::json;

// Builds a 200 response, with the body copied into bytes.
PageResponse text(std::string content_type, std::string_view body,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
  return {200, std::move(content_type), std::move(headers),
          std::vector<std::uint8_t>(body.begin(), body.end())};
}

// The test page: an inline script (which the policy must stop) and a module that exercises
// the page object and the shell's alert, confirm and link handling, then reports.
constexpr std::string_view PROBE_DOCUMENT = R"(<!doctype html>
<html><head><script type="module" src="/probe.js"></script></head>
<body><script>window.quillmoorShell.invoke('inline-ran', {});</script></body></html>)";

// The order matters here. The report is awaited before the navigation is attempted, and still-here
// is sent 700 ms later only if the page is still loaded.
constexpr std::string_view PROBE_SCRIPT = R"(
const shell = window.quillmoorShell;
const report = { flag: window.isQuillmoorShell === true, frozen: Object.isFrozen(shell) };
report.answer = await shell.invoke('echo', { n: 1, text: 'ü"' });
try { await shell.invoke('fail'); report.rejection = 'resolved'; }
catch (e) { report.rejection = e; report.rejectionType = typeof e; }
report.alertResult = String(window.alert('hello'));
try { await window.confirm('sure?'); report.confirm = 'resolved'; } catch (e) { report.confirm = e; }
for (const [target, modifiers] of [['_blank', {}], ['', { ctrlKey: true }], ['', {}]]) {
  const link = document.createElement('a');
  link.href = 'https://example.com/' + (target || 'plain') + (modifiers.ctrlKey ? '-ctrl' : '');
  link.target = target;
  document.body.append(link);
  if (target === '' && !modifiers.ctrlKey) link.addEventListener('click', (e) => e.preventDefault());
  link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...modifiers }));
}
await shell.invoke('report', report);
location.assign('http://127.0.0.1:9/elsewhere');
setTimeout(() => shell.invoke('still-here', { href: location.href }), 700);
)";

// Allows scripts only from the page's own origin, so the inline script in PROBE_DOCUMENT must not
// run.
constexpr std::string_view POLICY = "default-src 'self'; script-src 'self'";

struct Received {
  std::string command;
  json args;
};

class WebWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(platform::toolkit::init()) << "no display"; }

  std::map<std::string, PageResponse> pages_;
  std::vector<Received> received_;
  std::vector<std::string> served_;
  int loads_ = 0;
  std::vector<WebProcessEnd> ends_;
  WebLayer layer_{WebLayerHandlers{
      .serve =
          [this](std::string_view path) {
            served_.emplace_back(path);
            const auto it = pages_.find(std::string(path));
            // An unknown path gets a 200 text/plain "missing" body rather than an error. The path
            // is still recorded in served_.
            if (it == pages_.end()) return text("text/plain", "missing");
            return it->second;
          },
      .invoke =
          [this](WebWindow& window, std::string_view command, std::string_view args,
                 CommandReply reply) {
            // Every window in these tests is opened with the main settings, so each command must
            // come from "main".
            EXPECT_EQ(window.label(), "main");
            received_.push_back({std::string(command), json::parse(args)});
            // echo returns its arguments unchanged. This lets the report's answer be compared with
            // the original object, including the non-ASCII letter and the escaped quote.
            if (command == "echo") return reply(std::string(args));
            // A rejection carries a plain string, which the page receives as a rejection value of
            // type string.
            if (command == "fail") return reply(std::unexpected(std::string("it failed")));
            // Every plugin command is refused. So confirm rejects with "refused
            // plugin:dialog|message", while alert still returns undefined.
            if (command.starts_with("plugin:")) {
              return reply(std::unexpected("refused " + std::string(command)));
            }
            reply(std::string("null"));
          },
      .all_closed = {},
      .page_loaded = [this](WebWindow&) { ++loads_; },
      .web_process_ended = [this](WebWindow&, WebProcessEnd end) { ends_.push_back(end); },
  }};
};

TEST_F(WebWindowTest, ThePageReachesTheNativeSideUnderItsPolicy) {
  pages_["/index.html"] =
      text("text/html", PROBE_DOCUMENT, {{"Content-Security-Policy", std::string(POLICY)}});
  pages_["/probe.js"] = text("text/javascript", PROBE_SCRIPT);
  layer_.open(testing::main_window_settings("index.html"));
  const auto has = [this](std::string_view command) {
    return std::ranges::any_of(received_, [&](const Received& r) { return r.command == command; });
  };
  // The outcome of this wait is not asserted; the checks below show what is missing.
  testing::run_main_loop_until([&] { return has("still-here"); });

  std::vector<std::string> commands;
  for (const auto& r : received_) commands.push_back(r.command);
  ASSERT_TRUE(has("report")) << ::testing::PrintToString(commands);
  EXPECT_FALSE(has("inline-ran")) << "an inline script ran despite the policy";
  // has("report") is asserted above, so find_if points at an entry.
  const json report = std::ranges::find_if(received_, [](const Received& r) {
                        return r.command == "report";
                      })->args;
  EXPECT_EQ(report["flag"], true);
  EXPECT_EQ(report["frozen"], true);
  EXPECT_EQ(report["answer"], json::parse(R"({"n":1,"text":"ü\""})"));
  EXPECT_EQ(report["rejection"], "it failed");
  EXPECT_EQ(report["rejectionType"], "string");
  EXPECT_EQ(report["alertResult"], "undefined");
  EXPECT_EQ(report["confirm"], "refused plugin:dialog|message");

  // alert and confirm went to the dialog command; the two links meant for a new window went
  // to the opener, the ordinary link did not.
  std::vector<json> dialog_messages, opened;
  for (const auto& r : received_) {
    if (r.command == "plugin:dialog|message") dialog_messages.push_back(r.args["message"]);
    if (r.command == "plugin:opener|open_url") opened.push_back(r.args["url"]);
  }
  // alert and confirm both reach the dialog command, in the order the script called them.
  EXPECT_EQ(dialog_messages, (std::vector<json>{"hello", "sure?"}));
  EXPECT_EQ(opened,
            (std::vector<json>{"https://example.com/_blank", "https://example.com/plain-ctrl"}));

  // The navigation to another origin was refused: the page is still there.
  ASSERT_TRUE(has("still-here")) << "the page navigated away";
  // The href after the delay is still the page's own address, which shows the assign to another
  // origin did not take effect.
  EXPECT_EQ(received_.back().args["href"], "quillmoor://localhost/index.html");
  // The serve handler was asked only for the two probe files.
  for (const auto& path : served_)
    EXPECT_TRUE(path == "/index.html" || path == "/probe.js") << path;
}

// Asks the convert tool for the colour of one pixel as hex. If the pipe cannot be opened, an empty
// string is returned.
std::string pixel_at(const std::filesystem::path& image, int x, int y) {
  const std::string command = "convert '" + image.string() + "' -format '%[hex:p{" +
                              std::to_string(x) + "," + std::to_string(y) + "}]' info:";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char buffer[64] = {};
  // Reads at most 63 bytes, so the buffer stays zero-terminated, and builds the string from the
  // count actually read.
  const size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
  pclose(pipe);
  return std::string(buffer, n);
}

std::string read_command(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST_F(WebWindowTest, TheWindowHasItsSizeAndPaintsItsBackgroundBeneathThePage) {
  // A document without any background of its own: what shows is the shell's.
  pages_["/blank.html"] = text("text/html", "<!doctype html><html><body></body></html>");
  WebWindow& window = layer_.open(testing::main_window_settings("blank.html"));
  bool loaded = false;
  g_signal_connect(window.web_view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  testing::run_main_loop_until([&] { return loaded; });
  ASSERT_TRUE(loaded);
  // Let a few frames reach the screen.
  const gint64 settle = g_get_monotonic_time() + 700 * 1000;
  testing::run_main_loop_until([&] { return g_get_monotonic_time() > settle; });

  const auto size = platform::toolkit::content_size(window.gtk_window());
  EXPECT_EQ(size.width, 1180);
  EXPECT_EQ(size.height, 780);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
  // The checks below address the window by its X11 id, so this test needs an X11 display.
  ASSERT_TRUE(GDK_IS_X11_WINDOW(surface));
  const auto xid = gdk_x11_window_get_xid(surface);
  char id[32];
  // xprop takes the window id in hexadecimal.
  std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(xid));

  const std::string hints = read_command(std::string("xprop -id ") + id + " WM_NORMAL_HINTS");
  // The minimum size is read back from the size hints set on the X window.
  EXPECT_NE(hints.find("minimum size: 860 by 560"), std::string::npos) << hints;
  const std::string name = read_command(std::string("xprop -id ") + id + " WM_NAME");
  EXPECT_NE(name.find("\"Quillmoor\""), std::string::npos) << name;

  const std::filesystem::path artifacts = QUILLMOOR_ARTIFACTS_DIR;
  std::filesystem::create_directories(artifacts);
  const auto shot = artifacts / "web_window_background.png";
  // QUILLMOOR_WINDOW_SHOT is a macro naming a command that captures the window with this id into
  // the PNG file. A non-zero exit status fails the test.
  ASSERT_EQ(
      std::system(
          (std::string(QUILLMOOR_WINDOW_SHOT) + " " + id + " '" + shot.string() + "'").c_str()),
      0);
  // Samples points near each corner and at the centre of the 1180 by 780 content, for example 1180
  // - 6 = 1174 and 780 - 6 = 774. Each must show the shell's background, because the blank
  // document paints nothing.
  for (const auto& [x, y] : {std::pair{5, 5}, {1174, 5}, {590, 390}, {5, 774}, {1174, 774}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    EXPECT_EQ(pixel_at(shot, x, y), "0B0B0C");
  }
}

// The web process somewhere below this test's process, by the name the engine gives it.
std::optional<pid_t> web_process() {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only entries with all-digit names are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command;
    std::getline(std::ifstream(entry.path() / "comm"), command);
    // The kernel truncates comm to 15 characters, so the name is matched by this shortened prefix.
    if (!command.starts_with("WebKitWebProces")) continue;
    // Up its parents to this process.
    for (pid_t pid = std::stoi(name); pid > 1;) {
      std::string stat;
      std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
      const auto end = stat.rfind(')');
      if (end == std::string::npos) break;
      // After the closing parenthesis come a space, the one-letter state and another space, so the
      // parent pid starts four characters on. stoi stops at the next space.
      pid = std::stoi(stat.substr(end + 4));  // ") S PPID"
      // Walks up the parent chain until it reaches this process, or pid 1 ends the search. A web
      // process belonging to another program never reaches getpid().
      if (pid == getpid()) return std::stoi(name);
    }
  }
  return std::nullopt;
}

TEST_F(WebWindowTest, AnEndedWebProcessIsReportedAndThePageComesBackInANewOne) {
  pages_["/index.html"] =
      text("text/html", R"(<!doctype html><script type="module" src="/hello.js"></script>)");
  pages_["/hello.js"] = text("text/javascript", "window.quillmoorShell.invoke('hello', {});");
  WebWindow& window = layer_.open(testing::main_window_settings("index.html"));
  const auto hellos = [this] {
    return std::ranges::count_if(received_, [](const Received& r) { return r.command == "hello"; });
  };
  // Waits for the first page: one hello from its script and one load notification.
  ASSERT_TRUE(testing::run_main_loop_until([&] { return hellos() == 1 && loads_ == 1; }));

  // A kill from outside must be reported as Crashed, and a termination requested through WebKit
  // must be reported as Ended.
  const std::pair<WebProcessEnd, std::function<void()>> ways[] = {
      {WebProcessEnd::Crashed,
       [] {
         const auto pid = web_process();
         ASSERT_TRUE(pid.has_value());
         // SIGKILL cannot be caught, so the web process ends at once.
         kill(*pid, SIGKILL);
       }},
      {WebProcessEnd::Ended, [&] { webkit_web_view_terminate_web_process(window.web_view()); }},
  };
  for (const auto& [end, make_it_end] : ways) {
    SCOPED_TRACE(static_cast<int>(end));
    const auto before = hellos();
    const int loaded = loads_;
    // Cleared so that each way is checked to report exactly one end, of its own kind.
    ends_.clear();
    make_it_end();
    ASSERT_TRUE(testing::run_main_loop_until([&] { return !ends_.empty(); }));
    EXPECT_EQ(ends_, std::vector<WebProcessEnd>{end});
    // Reloads the page in a new web process. A new hello and exactly one more load show that the
    // page's script ran again.
    window.load_page();
    EXPECT_TRUE(testing::run_main_loop_until(
        [&] { return hellos() == before + 1 && loads_ == loaded + 1; }));
  }
}

}  // namespace
}  // namespace quillmoor::shell
