// A sign-in through the real program, browser stand-in and development account service.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_program.h"

namespace quillmoor::testing {
namespace {

// The words tesseract reads in the screenshot, with the centre of each.
struct ScreenWord {
  std::string text;
  int line = 0;  // block * 10000 + paragraph * 100 + line
  int x = 0, y = 0;
};

std::vector<ScreenWord> words_on_screen(const fs::path& image) {
  std::vector<ScreenWord> words;
  std::istringstream tsv(output_of("tesseract '" + image.string() + "' - tsv 2>/dev/null"));
  std::string row;
  std::getline(tsv, row);  // the header
  while (std::getline(tsv, row)) {
    std::vector<std::string> cells;
    std::istringstream fields(row);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    if (cells.size() < 12 || cells[0] != "5") continue;
    words.push_back({cells[11],
                     std::stoi(cells[2]) * 10000 + std::stoi(cells[3]) * 100 + std::stoi(cells[4]),
                     std::stoi(cells[6]) + std::stoi(cells[8]) / 2,
                     std::stoi(cells[7]) + std::stoi(cells[9]) / 2});
  }
  return words;
}

// The whole round trip of a sign-in: the page asks for it, the browser (a recording stand-in
// registered for https in a private desktop) gets the start address, the development account
// service approves, and its callback URL reaches the running program the way the desktop
// delivers it: through the program's desktop entry, as a later launch with the URL.
TEST(DesktopProgram, ACallbackUrlFromALaterLaunchCompletesTheSignIn) {
  char pattern[] = "/tmp/quillmoor-desktop-e2e.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "data/applications");
  fs::create_directories(root / "config");
  const fs::path opened = root / "browser-opened";
  const fs::path browser = root / "browser";
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(browser, fs::perms::owner_all);
  std::ofstream(root / "data/applications/test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << browser.string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n";
  fs::copy_file(QUILLMOOR_DESKTOP_ENTRY, root / "data/applications/quillmoor-desktop.desktop");
  std::ofstream(root / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
      << "x-scheme-handler/quillmoor-desktop=quillmoor-desktop.desktop\n";
  const std::vector<std::string> desktop{"XDG_DATA_HOME=" + (root / "data").string(),
                                         "XDG_CONFIG_HOME=" + (root / "config").string()};
  const std::string desktop_env = "env XDG_DATA_HOME='" + (root / "data").string() +
                                  "' XDG_CONFIG_HOME='" + (root / "config").string() + "' ";

  const std::string service_url = "https://127.0.0.1:" + std::string(QUILLMOOR_DEV_SERVICE_PORT);
  const std::string curl = "curl -s --max-time 10 --cacert '" +
                           (fs::path(QUILLMOOR_DEV_SERVICE_STATE) / "ca.pem").string() + "' ";
  const std::string service_log = (root / "service.log").string();
  const std::string service_pid =
      output_of("'" + std::string(QUILLMOOR_DEV_SERVICE_PROGRAM) + "' --state '" +
                QUILLMOOR_DEV_SERVICE_STATE + "' --port " + QUILLMOOR_DEV_SERVICE_PORT + " >'" +
                service_log + "' 2>&1 & echo $!");
  struct Cleanup {
    std::string pid;
    fs::path root;
    ~Cleanup() {
      output_of("kill " + pid + " 2>/dev/null");
      fs::remove_all(root);
    }
  } cleanup{service_pid, root};
  ASSERT_TRUE(eventually(
      [&] {
        return output_of(curl + "-o /dev/null -w '%{http_code}' " + service_url + "/providers") ==
               "200";
      },
      10s))
      << read_file(service_log);

  Program program({}, desktop);
  const auto window = program.window();
  ASSERT_TRUE(window.has_value()) << program.log();
  std::optional<ScreenWord> google;
  ASSERT_TRUE(eventually([&] {
    const auto words = words_on_screen(screenshot(*window, "desktop_e2e_sign_in.png"));
    for (const auto& word : words) {
      if (word.text != "Google") continue;
      const bool on_button = std::ranges::any_of(
          words, [&](const ScreenWord& w) { return w.line == word.line && w.text == "Continue"; });
      if (on_button) google = word;
    }
    return google.has_value();
  })) << program.log();
  output_of("xdotool mousemove --window " + *window + " " + std::to_string(google->x) + " " +
            std::to_string(google->y) + " click 1");

  // The browser was asked to open the service's start page for this attempt.
  ASSERT_TRUE(eventually([&] { return fs::exists(opened); }, 20s)) << program.log();
  const std::string start_url = read_file(opened).substr(0, read_file(opened).find('\n'));
  EXPECT_TRUE(start_url.starts_with(service_url + "/auth/start/google?")) << start_url;

  // The user approves in the browser; the service answers with the callback URL.
  const std::string page = output_of(curl + "'" + start_url + "'");
  const std::string marker = "name=\"request\" value=\"";
  const auto at = page.find(marker);
  ASSERT_NE(at, std::string::npos) << page;
  const std::string request =
      page.substr(at + marker.size(), page.find('"', at + marker.size()) - at - marker.size());
  const std::string headers = output_of(curl + "-D - -o /dev/null -d 'request=" + request +
                                        "&decision=approve' " + service_url + "/auth/decide");
  const auto location = headers.find("location: ") != std::string::npos
                            ? headers.find("location: ")
                            : headers.find("Location: ");
  ASSERT_NE(location, std::string::npos) << headers;
  std::string callback =
      headers.substr(location + 10, headers.find('\r', location) - location - 10);
  ASSERT_TRUE(callback.starts_with("quillmoor-desktop://auth-callback?code=")) << callback;

  // The desktop hands the URL to the program's entry: a later launch with the URL.
  EXPECT_EQ(std::system((desktop_env + "gio open '" + callback + "'").c_str()), 0);

  std::string text;
  const bool signed_in = eventually([&] {
    text = text_on_screen(screenshot(*window, "desktop_e2e_account.png"));
    return text.find("google.demo@quillmoor.test") != std::string::npos;
  });
  EXPECT_TRUE(signed_in) << text << "\n" << program.log() << "\n" << read_file(service_log);
  // Nothing else was opened: one window, and no second browser start.
  EXPECT_EQ(output_of("xdotool search --onlyvisible --name '^Quillmoor$' | grep -c . || true"),
            "1");
  EXPECT_EQ(std::ranges::count(read_file(opened), '\n'), 1);
}

}  // namespace
}  // namespace quillmoor::testing
