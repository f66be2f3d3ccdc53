/*
 * Checks that GioUrlOpener hands a URL to the default handler for its scheme and returns without
 * waiting for that handler to finish. Each test runs inside a throwaway XDG data and config tree
 * whose only handler is a shell script. The fixture writes that script, a desktop entry for it and
 * a mimeapps.list default, then points the XDG variables at the tree. The script leaves files that
 * the tests poll for: the value of QM_OWN_SETTING it saw, the URL it got, and a finish marker,
 * which it writes only after the test creates the release file.
 */
#include "platform/linux/url_opener_linux.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillmoor::platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as text; the tests use it to compare what the handler recorded.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A private desktop whose default handler for the scheme "qmtest" is a script that records
// its argument and then waits until the test lets it go.
class GioUrlOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so afterwards the array holds the path of the
    // directory it created.
    char pattern[] = "/tmp/quillmoor-opener.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "data/applications");
    fs::create_directories(root_ / "config");
    const fs::path handler = root_ / "handler";
    // ${QM_OWN_SETTING-unset} writes "unset" only when the variable is absent from the handler's
    // environment, so an unset variable can be told apart from one set to a value. The URL goes to
    // opened.tmp and is then renamed, so a reader never sees it half-written.
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s' \"${QM_OWN_SETTING-unset}\" > '"
                           << (root_ / "environment").string() << "'\nprintf '%s' \"$1\" > '"
                           << (root_ / "opened.tmp").string() << "'\nmv '"
                           << (root_ / "opened.tmp").string() << "' '"
                           << (root_ / "opened").string() << "'\nwhile [ ! -e '"
                           << (root_ / "release").string() << "' ]; do sleep 0.05; done\n"
                           << "touch '" << (root_ / "finished").string() << "'\n";
    // owner_all makes the script executable, so the Exec line can run it directly.
    fs::permissions(handler, fs::perms::owner_all);
    std::ofstream(root_ / "data/applications/qmtest-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Handler\nExec=" << handler.string()
        << " %u\nMimeType=x-scheme-handler/qmtest;\nNoDisplay=true\n";
    std::ofstream(root_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/qmtest=qmtest-handler.desktop\n";
    // GIO reads these once per process; every test runs in a process of its own.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // Pointing the system-wide search directories at a path that does not exist keeps handlers
    // installed on the machine out of the lookup, so qmnohandler really has no handler.
    setenv("XDG_DATA_DIRS", (root_ / "none").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root_ / "none").c_str(), 1);
  }
  void TearDown() override {
    // Creating release lets any handler still looping finish before the tree it writes into is
    // removed.
    std::ofstream(root_ / "release").flush();
    fs::remove_all(root_);
  }
  bool wait_for(const fs::path& path) {
    // Polls every 25 ms for at most 400 tries, about ten seconds, then reports whether the file
    // appeared.
    for (int i = 0; i < 400 && !fs::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return fs::exists(path);
  }
  fs::path root_;
};

TEST_F(GioUrlOpenerTest, LaunchesTheDefaultHandlerWithoutWaitingForIt) {
  GioUrlOpener opener;
  const std::string url = "qmtest://host/path?a=1&b=two";
  ASSERT_TRUE(opener.open_url(url).has_value());
  // open_url has returned although the handler is still waiting to be released.
  ASSERT_TRUE(wait_for(root_ / "opened"));
  EXPECT_EQ(read_file(root_ / "opened"), url);
  // finished must still be absent, because the handler is parked in its loop; so open_url
  // returning shows it did not wait.
  EXPECT_FALSE(fs::exists(root_ / "finished"));
  std::ofstream(root_ / "release").flush();
  EXPECT_TRUE(wait_for(root_ / "finished"));
}

TEST_F(GioUrlOpenerTest, GivesTheHandlerTheStartedWithValueOfTheProgramsOwnSettings) {
  setenv("QM_OWN_SETTING", "mine", 1);
  struct Case {
    const char* name;
    std::vector<OwnSetting> own;
    const char* handler_sees;
  };
  // All cases share one root, so each round deletes its markers; otherwise wait_for would find the
  // previous round's files at once.
  for (const Case& test : {
           Case{"not the program's own", {}, "mine"},
           Case{"set by the program", {{"QM_OWN_SETTING", std::nullopt}}, "unset"},
           Case{"replaced by the program", {{"QM_OWN_SETTING", "theirs"}}, "theirs"},
       }) {
    SCOPED_TRACE(test.name);
    // As the cases show, a listed name with nullopt reaches the handler unset, a listed name with
    // a value reaches it with that value, and a name that is not listed passes through from this
    // process.
    GioUrlOpener opener(test.own);
    ASSERT_TRUE(opener.open_url("qmtest://x").has_value());
    ASSERT_TRUE(wait_for(root_ / "opened"));
    fs::remove(root_ / "opened");
    EXPECT_EQ(read_file(root_ / "environment"), test.handler_sees);
    std::ofstream(root_ / "release").flush();
    ASSERT_TRUE(wait_for(root_ / "finished"));
    fs::remove(root_ / "release");
    fs::remove(root_ / "finished");
  }
  // Removed again so that later code in this process does not see the variable.
  unsetenv("QM_OWN_SETTING");
}

TEST_F(GioUrlOpenerTest, FailsForASchemeWithoutHandler) {
  GioUrlOpener opener;
  const auto opened = opener.open_url("qmnohandler://x");
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().description.empty());
  // No handler was launched, so the script never wrote its URL file.
  EXPECT_FALSE(fs::exists(root_ / "opened"));
}

}  // namespace
}  // namespace quillmoor::platform
