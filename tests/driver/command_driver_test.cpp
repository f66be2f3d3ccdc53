// The command driver binary itself, against the HTTPS fake account service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_account_service.h"
#include "url/url.h"

extern char** environ;

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kProfile =
    R"({"id":"user-1","name":"Ada","email":"ada@example.com","emailVerified":true,"provider":"google"})";

// One run of the driver with pipes on its standard input and output.
class DriverProcess {
 public:
  explicit DriverProcess(const std::vector<std::string>& options) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args{COMMAND_DRIVER_PATH};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, COMMAND_DRIVER_PATH, &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~DriverProcess() {
    if (pid_ > 0) finish();
    if (stdout_ >= 0) close(stdout_);
  }

  bool started() const { return pid_ > 0; }

  void send(std::string_view line) {
    std::string text(line);
    text += '\n';
    ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next line of standard output, waiting up to `timeout` for it.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd fd{stdout_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t got = read(stdout_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Ends the input and answers the exit status.
  int finish() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

class CommandDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = test::FakeAccountService::start();
    ASSERT_TRUE(started) << started.error();
    service = std::move(*started);
    dir = std::filesystem::temp_directory_path() /
          ("command-driver-test-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "ca.pem") << service->ca_pem();

    service->answer("GET", "/providers",
                    test::json_response(200, R"({"providers":["google"],"nativeHandoffVersion":2,)"
                                             R"("nativeClients":["desktop"]})"));
    service->answer("POST", "/auth/native/exchange", test::json_response(200, R"({"token":"t"})"));
    service->answer(
        "GET", "/api/auth/get-session",
        test::json_response(200, R"({"session":{"expiresAt":"2999-01-01T00:00:00Z"},)"
                                 R"("user":{"id":"user-1","name":"Ada",)"
                                 R"("email":"ada@example.com","emailVerified":true}})"));
    service->answer("POST", "/api/auth/delete-user", test::json_response(200, "{}"));
    service->answer("POST", "/api/auth/sign-out", test::json_response(200, "{}"));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::vector<std::string> options(std::vector<std::string> more = {}) const {
    std::vector<std::string> all = {"--service-url", service->base_url(),
                                    "--ca-file",     (dir / "ca.pem").string(),
                                    "--opener-log",  (dir / "opened.txt").string()};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  // The n-th URL the driver's opener logged, once it has.
  std::string opened_url(std::size_t n = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream log(dir / "opened.txt");
      std::string line;
      for (std::size_t i = 0; std::getline(log, line); ++i) {
        if (i + 1 == n) return line;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the opener logged no URL";
    return {};
  }

  // The deep-link line that brings the browser's sign-in back for the n-th opened URL.
  std::string callback_line(std::size_t n = 1) const {
    const auto url = url::parse(opened_url(n));
    std::string state;
    if (url && url->query) {
      for (const auto& [key, value] : url::form_urlencoded_parse(*url->query)) {
        if (key == "app_state") state = value;
      }
    }
    const std::string callback =
        "quillmoor-desktop://auth-callback?code=" + std::string(43, 'C') + "&state=" + state;
    return nlohmann::json{{"deep_link", {callback}}}.dump();
  }

  // Signs in through the driver as the page and the browser would.
  void sign_in(DriverProcess& driver, std::size_t n = 1) {
    driver.send(R"({"id":2,"cmd":"auth_sign_in","args":{"provider":"google"}})");
    driver.send(callback_line(n));
    EXPECT_EQ(driver.read_line(), R"({"id":2,"ok":)" + std::string(kProfile) + "}");
  }

  std::unique_ptr<test::FakeAccountService> service;
  std::filesystem::path dir;
};

TEST_F(CommandDriverTest, DrivesASignInAndDeletionThroughLines) {
  DriverProcess driver(options({"--dialog", "wait"}));
  ASSERT_TRUE(driver.started());
  driver.send(R"({"id":1,"cmd":"auth_get_providers","args":{}})");
  EXPECT_EQ(driver.read_line(), R"({"id":1,"ok":{"apple":false,"google":true,"microsoft":false}})");
  sign_in(driver);
  driver.send(R"({"id":"three","cmd":"auth_get_user"})");
  EXPECT_EQ(driver.read_line(), R"({"id":"three","ok":)" + std::string(kProfile) + "}");
  driver.send(R"({"id":4,"cmd":"auth_get_users","args":{}})");
  EXPECT_EQ(driver.read_line(), R"({"id":4,"err":"Command auth_get_users not found"})");

  driver.send(R"({"id":5,"cmd":"auth_delete_account","args":{}})");
  driver.send(R"({"dialog":"accept"})");
  EXPECT_EQ(driver.read_line(), R"({"id":5,"ok":true})");
  driver.send(R"({"id":6,"cmd":"auth_get_user","args":{}})");
  EXPECT_EQ(driver.read_line(), R"({"id":6,"ok":null})");
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(CommandDriverTest, WaitsForEveryAnswerAtTheEndOfInput) {
  DriverProcess driver(options({"--opener-fail"}));
  ASSERT_TRUE(driver.started());
  driver.send(R"({"id":1,"cmd":"auth_sign_in","args":{"provider":"google"}})");
  driver.send(R"({"id":2,"cmd":"auth_sign_in","args":{}})");
  EXPECT_EQ(driver.finish(), 0);
  std::vector<std::string> lines;
  while (auto line = driver.read_line(1s)) lines.push_back(*line);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"id":1,"err":"The browser could not be opened. Please try again."})",
                       R"({"id":2,"err":"invalid args `provider` for command `auth_sign_in`: )"
                       R"(command auth_sign_in missing required key provider"})",
                   }));
}

TEST_F(CommandDriverTest, SecretServiceKeychainKeepsTheSessionAcrossRuns) {
  {
    DriverProcess first(options({"--keychain", "secret-service"}));
    ASSERT_TRUE(first.started());
    sign_in(first);
    EXPECT_EQ(first.finish(), 0);
  }
  DriverProcess second(options({"--keychain", "secret-service"}));
  ASSERT_TRUE(second.started());
  second.send(R"({"id":1,"cmd":"auth_get_user","args":{}})");
  EXPECT_EQ(second.read_line(), R"({"id":1,"ok":)" + std::string(kProfile) + "}");
  second.send(R"({"id":2,"cmd":"auth_sign_out","args":{}})");
  EXPECT_EQ(second.read_line(), R"({"id":2,"ok":null})");
  second.send(R"({"id":3,"cmd":"auth_get_user","args":{}})");
  EXPECT_EQ(second.read_line(), R"({"id":3,"ok":null})");
  EXPECT_EQ(second.finish(), 0);
}

TEST_F(CommandDriverTest, HelpDocumentsTheProtocol) {
  DriverProcess driver({"--help"});
  ASSERT_TRUE(driver.started());
  std::string help;
  while (auto line = driver.read_line(5s)) help += *line + "\n";
  EXPECT_EQ(driver.finish(), 0);
  for (const std::string_view part :
       {"--service-url", "--ca-file", "--keychain", "memory", "secret-service", "--opener-log",
        "--opener-fail", "--dialog", "accept", "decline", "fail", "wait", R"({"deep_link":)",
        R"({"dialog":"accept"})", R"({"id":N,"ok":)", R"({"id":N,"err":)"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace quillmoor
