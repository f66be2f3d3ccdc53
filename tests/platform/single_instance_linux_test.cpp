/*
 * Tests that a later launch, run as a separate process from the helper at
 * `QUILLMOOR_SINGLE_INSTANCE_LAUNCH`, hands its argument, activation token and startup id to the
 * primary instance. Launches are chained: each one the primary receives spawns the next case's
 * child, and the launch after the last case releases the hold, so `run` returns. After that, the
 * test checks each child's exit status and each recorded `Launch`.
 */
#include "platform/linux/single_instance_linux.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace quillmoor::platform {
namespace {

// A later launch of the test's application id, with the launcher's variables given.
pid_t spawn_later_launch(const std::string& application_id, const std::string& argument,
                         const std::vector<std::string>& variables) {
  // Copies the environment without the two activation variables, so a child sees only the values
  // its case gives.
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!text.starts_with("XDG_ACTIVATION_TOKEN=") && !text.starts_with("DESKTOP_STARTUP_ID=")) {
      env_text.emplace_back(text);
    }
  }
  env_text.insert(env_text.end(), variables.begin(), variables.end());
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // posix_spawn takes non-const `char*` arguments, so the strings are copied into mutable buffers.
  std::string program = QUILLMOOR_SINGLE_INSTANCE_LAUNCH;
  std::string id = application_id;
  std::string arg = argument;
  char* argv[] = {program.data(), id.data(), arg.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

int exit_status(pid_t pid) {
  int status = 0;
  // Returns -1 when the wait fails.
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A death by signal maps to 128 plus the signal number, as shells report it, so it can never
  // pass as 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SingleInstance, ALaterLaunchHandsOverItsLaunchersActivation) {
  GError* no_bus = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &no_bus);
  if (bus == nullptr) {
    g_error_free(no_bus);
    GTEST_SKIP() << "needs a session bus (scripts/with-session)";
  }
  g_object_unref(bus);

  const struct {
    std::vector<std::string> variables;
    std::string activation_token;
    std::string startup_id;
  } cases[] = {
      {{"XDG_ACTIVATION_TOKEN=token-1", "DESKTOP_STARTUP_ID=browser-7-host-app-0_TIME1234"},
       "token-1",
       "browser-7-host-app-0_TIME1234"},
      // What launchers on GLib give, on Wayland as on X11.
      {{"DESKTOP_STARTUP_ID=0f2c9d8e_TIME0"}, "", "0f2c9d8e_TIME0"},
      {{"XDG_ACTIVATION_TOKEN=token-2"}, "token-2", ""},
      {{}, "", ""},
      // Empty, or not text: nothing is sent.
      {{"XDG_ACTIVATION_TOKEN=\xff\xfe", "DESKTOP_STARTUP_ID="}, "", ""},
  };
  // The pid in the id keeps runs that happen at the same time from finding each other's instance.
  const std::string application_id = "app.quillmoor.test.instance" + std::to_string(getpid());
  SingleInstance instance(application_id);
  const auto role = instance.settle();
  ASSERT_TRUE(role.has_value()) << role.error();
  // Only a primary receives later launches.
  ASSERT_EQ(*role, SingleInstance::Role::Primary);

  // Each launch that arrives starts the next later one; the last lets the loop end.
  std::vector<Launch> launches;
  std::vector<pid_t> children;
  // launches[0] is the First launch that `run` itself delivers. The first call gives next = 0 and
  // spawns case 0; when case 4's launch arrives, next = 5 equals the number of cases, so the
  // instance is released.
  instance.on_launch([&](const Launch& launch) {
    launches.push_back(launch);
    const std::size_t next = launches.size() - 1;
    if (next < std::size(cases)) {
      const std::string argument = "quillmoor-desktop://case-" + std::to_string(next);
      children.push_back(spawn_later_launch(application_id, argument, cases[next].variables));
    } else {
      instance.release();
    }
  });
  // Holding keeps `run` going while no launch is being handled between children.
  instance.hold();
  // If a launch never arrives, this releases the instance after 30s so `run` cannot hang.
  const guint timeout = g_timeout_add_seconds(
      30,
      [](gpointer self) -> gboolean {
        static_cast<SingleInstance*>(self)->release();
        return G_SOURCE_REMOVE;
      },
      &instance);
  char name[] = "single-instance-test";
  char* argv[] = {name, nullptr};
  // The first launch gets only a program name, with no arguments.
  instance.run(1, argv);
  g_source_remove(timeout);

  for (const pid_t child : children) EXPECT_EQ(exit_status(child), 0);
  // One more than the cases, for the First launch.
  ASSERT_EQ(launches.size(), std::size(cases) + 1);
  EXPECT_EQ(launches[0].kind, Launch::Kind::First);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::PrintToString(cases[i].variables));
    const Launch& launch = launches[i + 1];
    EXPECT_EQ(launch.kind, Launch::Kind::Later);
    EXPECT_EQ(launch.arguments,
              std::vector<std::string>{"quillmoor-desktop://case-" + std::to_string(i)});
    EXPECT_EQ(launch.activation_token, cases[i].activation_token);
    EXPECT_EQ(launch.startup_id, cases[i].startup_id);
  }
}

}  // namespace
}  // namespace quillmoor::platform
