/*
 * Helpers that start the built program as a child process and inspect its X11 window through shell
 * tools such as xdotool, ImageMagick's convert and tesseract. Program owns one started process:
 * its output goes to a per-object log file, and the destructor sends SIGTERM and reaps the process
 * unless exit_status has already reaped it. Checks against the running program poll through
 * eventually, because the window, its frames and its text appear only some time after start.
 */
#pragma once

// Running the real program under the test session's display and bus, and looking at its window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Read by Program's constructor as the environment to start from.
extern char** environ;

namespace quillmoor::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both paths come from macros that must be defined at compile time. Program spawns PROGRAM, and
// screenshot writes into ARTIFACTS.
inline const fs::path PROGRAM = QUILLMOOR_DESKTOP_PROGRAM;
inline const fs::path ARTIFACTS = QUILLMOOR_ARTIFACTS_DIR;

// Runs the command through the shell and returns its standard output with trailing newlines and
// spaces stripped, so "0x1a\n" becomes "0x1a". Returns empty if popen fails; the command's exit
// status is ignored.
inline std::string output_of(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls every 100 ms. done is checked before the deadline, so it runs at least once even with a 0
// ms limit, which is how exit_status(0ms) asks "has it ended yet".
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// One started quillmoor-desktop; standard output and error go to a file. `env` entries replace
// the test's variables of their name, and a bare name removes one. A launcher (its absolute path
// first) runs the program as the same process, so that the process is still the program's.
class Program {
 public:
  // argv is the launcher's words, then PROGRAM, then the arguments. The log name joins the test's
  // pid with a per-process counter, so that two Programs never share a log.
  explicit Program(std::vector<std::string> arguments = {}, std::vector<std::string> env = {},
                   std::vector<std::string> launcher = {})
      : log_(fs::temp_directory_path() / ("quillmoor-desktop-" + std::to_string(getpid()) + "-" +
                                          std::to_string(counter_++) + ".log")) {
    std::vector<std::string> argv_text = launcher;
    argv_text.push_back(PROGRAM.string());
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers point into argv_text, which outlives the posix_spawn call.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    // An inherited entry is dropped when any env entry has the same name before '='. For example,
    // env {"DISPLAY"} drops "DISPLAY=:99", and copy_if below adds nothing back because the bare
    // name has no '='.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const bool replaced = std::ranges::any_of(env, [&](const std::string& ours) {
        return entry.substr(0, entry.find('=')) == ours.substr(0, ours.find('='));
      });
      if (!replaced) env_text.push_back(entry);
    }
    std::copy_if(env.begin(), env.end(), std::back_inserter(env_text),
                 [](const std::string& ours) { return ours.find('=') != std::string::npos; });
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child in this order: the log is opened as fd 1, fd 1 is
    // duplicated onto fd 2, and /dev/null becomes stdin.
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawn does not search PATH, so argv.front() must be an absolute path. On failure pid_
    // stays -1, and the destructor then skips the kill.
    if (posix_spawn(&pid_, argv.front(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0 && !status_.has_value()) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    fs::remove(log_);
  }

  pid_t pid() const { return pid_; }
  std::string log() const { return read_file(log_); }

  // The exit status once the process has ended within `limit`.
  std::optional<int> exit_status(std::chrono::milliseconds limit = 20s) {
    // Once reaped, the status is kept in status_, because the child can be reaped only once. A
    // death by signal becomes 128 plus the signal number, so SIGTERM gives 143.
    eventually(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          }
          return status_.has_value();
        },
        limit);
    return status_;
  }

  // The id of this process's visible window titled "Quillmoor".
  std::optional<std::string> window(std::chrono::milliseconds limit = 30s) const {
    std::string id;
    eventually(
        [&] {
          id = output_of("xdotool search --onlyvisible --pid " + std::to_string(pid_) +
                         " --name '^Quillmoor$' 2>/dev/null");
          return !id.empty();
        },
        limit);
    if (id.empty()) return std::nullopt;
    return id.substr(0, id.find('\n'));
  }

 private:
  static inline int counter_ = 0;
  fs::path log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Returns the path whether or not the tool wrote the file.
inline fs::path screenshot(const std::string& window, const std::string& name) {
  fs::create_directories(ARTIFACTS);
  const fs::path file = ARTIFACTS / name;
  output_of(std::string(QUILLMOOR_WINDOW_SHOT) + " " + window + " '" + file.string() + "'");
  return file;
}

// ImageMagick's %[hex:p{x,y}] prints the pixel's colour as hex, such as "0B0B0C". The result is
// empty if convert fails.
inline std::string pixel(const fs::path& image, int x, int y) {
  return output_of("convert '" + image.string() + "' -format '%[hex:p{" + std::to_string(x) + "," +
                   std::to_string(y) + "}]' info:");
}

inline std::string text_on_screen(const fs::path& image) {
  return output_of("tesseract '" + image.string() + "' - 2>/dev/null");
}

inline std::string focused_window() {
  return output_of("xdotool getwindowfocus -f 2>/dev/null");
}

// stoul with base 0 follows the prefix, so "0x3a00007" becomes "60817415", the decimal form that
// focused_window returns. It throws std::invalid_argument on an empty or non-numeric id.
inline std::string decimal(const std::string& id) {
  return std::to_string(std::stoul(id, nullptr, 0));
}

}  // namespace quillmoor::testing
