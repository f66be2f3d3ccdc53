/*
 * Tests `runtime_folder_fault` and `settle_runtime_folder`. The first judges an `XDG_RUNTIME_DIR`
 * value and returns a fault phrase, or nullopt for a fit folder. The second keeps a fit folder, or
 * else makes a private folder under a given parent, points the variable at it, warns on stderr and
 * links the Wayland display into it. `Scratch` gives each test a throwaway folder tree, and
 * `Environment` puts both variables back when it is destroyed. For that reason each test creates
 * its `Environment` before it calls `Environment::set`.
 */
#include "platform/linux/runtime_folder_linux.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quillmoor::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* VARIABLE = "XDG_RUNTIME_DIR";
// The name `settle_runtime_folder` builds the replacement from, as "<PROGRAM>-runtime-<uid>".
constexpr const char* PROGRAM = "runtime-folder-test";

class Scratch {
 public:
  Scratch() {
    // `g_mkdtemp` rewrites the X's in place, so it needs this writable buffer; if it fails,
    // `path_` stays empty.
    std::string name = (fs::temp_directory_path() / "runtime-folder-test.XXXXXX").string();
    if (g_mkdtemp(name.data()) != nullptr) path_ = name;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    // The `error_code` overload keeps the destructor from throwing, even when `path_` is empty.
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

  // Sets exactly `mode` after creating the folder, so the process umask does not decide the
  // permission bits a case relies on.
  fs::path folder(const std::string& name, fs::perms mode) const {
    const fs::path made = path_ / name;
    fs::create_directories(made);
    fs::permissions(made, mode);
    return made;
  }

 private:
  fs::path path_;
};

// The runtime folder and Wayland display variables as a case sets them, given back afterwards.
class Environment {
 public:
  // An unset variable is saved as nullopt, so the destructor unsets it again rather than setting
  // it to an empty string.
  Environment() {
    for (const char* name : {VARIABLE, "WAYLAND_DISPLAY"}) {
      const char* value = g_getenv(name);
      saved_.push_back({name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
    }
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  ~Environment() {
    for (const auto& [name, value] : saved_) set(name.c_str(), value);
  }
  // Nullopt unsets the variable; any string, the empty one too, sets it.
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      g_setenv(name, value->c_str(), TRUE);
    } else {
      g_unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// `lstat` does not follow links, so a symlink fails `S_ISDIR`. The mask 0777 ignores the setuid,
// setgid and sticky bits, leaving exactly owner rwx and nothing for group or others.
bool is_private(const fs::path& folder) {
  struct stat status;
  return lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == getuid() && (status.st_mode & 0777) == 0700;
}

// Gives "(unset)" in place of a missing value, which differs from an empty one.
std::string variable() {
  const char* value = g_getenv(VARIABLE);
  return value != nullptr ? value : "(unset)";
}

TEST(RuntimeFolderFault, AcceptsOnlyAnAbsoluteFolderOfThisUsersAlone) {
  const Scratch scratch;
  const fs::path own = scratch.folder("own", fs::perms::owner_all);
  const fs::path open =
      scratch.folder("open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  // Execute permission for the group alone is enough to count as open.
  const fs::path group = scratch.folder("group", fs::perms::owner_all | fs::perms::group_exec);
  // The cases accept this link to a private folder, so the fault check follows symlinks, unlike
  // `is_private`.
  fs::create_directory_symlink(own, scratch.path() / "link");
  std::ofstream(scratch.path() / "file") << "not a folder";
  // Root owns "/", so as root "/" fails on its mode rather than its owner.
  const std::string root_fault =
      getuid() == 0 ? "is open to other users" : "belongs to another user";

  // A nullopt fault means the value is accepted. An empty string counts as not absolute, while
  // nullopt counts as unset.
  const struct {
    std::optional<std::string> value;
    std::optional<std::string> fault;
  } cases[] = {
      {std::nullopt, "is not set"},
      {"", "is not an absolute path"},
      {"run/user", "is not an absolute path"},
      {(scratch.path() / "file").string(), "is not a folder"},
      {(scratch.path() / "missing").string(), "is not a folder"},
      {"/", root_fault},
      {open.string(), "is open to other users"},
      {group.string(), "is open to other users"},
      {own.string(), std::nullopt},
      {(scratch.path() / "link").string(), std::nullopt},
  };
  for (const auto& [value, fault] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    EXPECT_EQ(runtime_folder_fault(value), fault);
  }

  // Every case below needs a folder owned by someone else, which only root can make with `chown`.
  if (getuid() != 0) return;  // a folder of another user needs root to make
  const fs::path theirs = scratch.folder("theirs", fs::perms::owner_all);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(runtime_folder_fault(theirs.string()), "belongs to another user");
}

// A fit folder gives a success that holds no replacement. The test checks that nothing is written
// to stderr, the variable is unchanged and nothing is made in the parent.
TEST(SettleRuntimeFolder, AFitFolderIsKept) {
  const Environment environment;
  const Scratch scratch;
  const fs::path own = scratch.folder("own", fs::perms::owner_all);
  const fs::path temporary = scratch.folder("tmp", fs::perms::all);
  Environment::set(VARIABLE, own.string());

  ::testing::internal::CaptureStderr();
  const auto settled = settle_runtime_folder(temporary.string(), PROGRAM);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(settled.has_value()) << settled.error();
  EXPECT_FALSE(settled->has_value());
  EXPECT_EQ(variable(), own.string());
  // An empty parent shows that no replacement folder was made.
  EXPECT_TRUE(fs::is_empty(temporary));
}

TEST(SettleRuntimeFolder, AnUnfitOrMissingFolderIsReplacedByAPrivateOneWithTheDisplayLinked) {
  const Environment environment;
  const Scratch scratch;
  const fs::path temporary = scratch.folder("tmp", fs::perms::all);
  // For uid 1000 this is tmp/runtime-folder-test-runtime-1000, the same for every case, so each
  // case reuses the folder and sees what the case before it left there.
  const fs::path replacement =
      temporary / (std::string(PROGRAM) + "-runtime-" + std::to_string(getuid()));
  const fs::path open = scratch.folder("open", fs::perms::all);
  std::ofstream(open / "wayland-test") << "stands for the display's socket";
  const fs::path work = scratch.folder("work", fs::perms::owner_all);
  fs::create_directories(work / "relative");
  // With `WAYLAND_DISPLAY` unset, the display's name is looked for as wayland-0.
  std::ofstream(work / "relative/wayland-0") << "the display a client finds unnamed";
  const fs::path previous = fs::current_path();
  // Makes the relative value "relative" resolve to work/relative.
  fs::current_path(work);
  const std::string root_fault =
      getuid() == 0 ? "is open to other users" : "belongs to another user";

  // `linked` is nullopt where the given folder is unset or is "/", which holds no display to link.
  const struct {
    std::optional<std::string> value;
    std::optional<std::string> display;
    std::string warning;
    std::optional<fs::path> linked;  // what the display's name in the new folder leads to
  } cases[] = {
      {open.string(), "wayland-test",
       "the runtime folder XDG_RUNTIME_DIR=" + open.string() + " is open to other users",
       open / "wayland-test"},
      {"relative", std::nullopt,
       "the runtime folder XDG_RUNTIME_DIR=relative is not an absolute path",
       work / "relative/wayland-0"},
      {std::nullopt, "wayland-test", "the runtime folder XDG_RUNTIME_DIR is not set", std::nullopt},
      {"/", "wayland-test", "the runtime folder XDG_RUNTIME_DIR=/ " + root_fault, std::nullopt},
  };
  for (const auto& [value, display, warning, linked] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    Environment::set(VARIABLE, value);
    Environment::set("WAYLAND_DISPLAY", display);
    std::error_code ignored;

    ::testing::internal::CaptureStderr();
    const auto settled = settle_runtime_folder(temporary.string(), PROGRAM);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(settled.has_value()) << settled.error();
    ASSERT_TRUE(settled->has_value());
    EXPECT_EQ((*settled)->name, VARIABLE);
    // The result also records which variable it set and the value it replaced, nullopt when that
    // was unset.
    EXPECT_EQ((*settled)->inherited, value);
    // One folder for this user, kept from one start to the next.
    EXPECT_EQ(variable(), replacement.string());
    EXPECT_TRUE(is_private(replacement));
    // The warning has the form "quillmoor-desktop: <what was wrong>; using <replacement>",
    // followed by a newline.
    EXPECT_EQ(said, "quillmoor-desktop: " + warning + "; using " + replacement.string() + "\n");
    // A link an earlier case left goes when the given folder holds no such display.
    const fs::path link = replacement / display.value_or("wayland-0");
    if (linked) {
      EXPECT_EQ(fs::read_symlink(link, ignored), *linked);
    } else {
      EXPECT_FALSE(fs::is_symlink(link));
    }
  }
  fs::current_path(previous);
}

// The fixed name is taken in turn by a file, a symlink and a folder open to everyone. Each time, a
// different private folder in the same parent must be used instead.
TEST(SettleRuntimeFolder, TakesAFreshFolderWhenItsNameIsTaken) {
  const Environment environment;
  const Scratch scratch;
  const fs::path temporary = scratch.folder("tmp", fs::perms::all);
  const fs::path kept = temporary / (std::string(PROGRAM) + "-runtime-" + std::to_string(getuid()));
  const fs::path elsewhere = scratch.folder("elsewhere", fs::perms::owner_all);

  for (const auto& take : std::vector<std::function<void()>>{
           [&] { std::ofstream(kept) << "a file"; },
           [&] { fs::create_directory_symlink(elsewhere, kept); },
           [&] {
             fs::create_directory(kept);
             fs::permissions(kept, fs::perms::all);
           },
       }) {
    std::error_code ignored;
    // Clears what the previous take left. `remove` on a symlink removes only the link.
    fs::remove(kept, ignored);
    take();
    // With the variable unset, settling must make a replacement.
    Environment::set(VARIABLE, std::nullopt);
    ::testing::internal::CaptureStderr();
    const auto settled = settle_runtime_folder(temporary.string(), PROGRAM);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(settled.has_value()) << settled.error();
    const fs::path used = variable();
    EXPECT_NE(used, kept);
    EXPECT_EQ(used.parent_path(), temporary);
    EXPECT_TRUE(is_private(used));
    // Only the taken name is removed; the fresh folders remain until `Scratch` is destroyed.
    fs::remove_all(kept, ignored);
  }
}

// The given parent is a regular file, so nothing can be made in it. Settling fails with an error
// naming it, writes nothing to stderr and leaves the variable at "/".
TEST(SettleRuntimeFolder, FailsWhenNoPrivateFolderCanBeMade) {
  const Environment environment;
  const Scratch scratch;
  std::ofstream(scratch.path() / "file") << "not a folder";
  Environment::set(VARIABLE, "/");
  ::testing::internal::CaptureStderr();
  const auto settled = settle_runtime_folder((scratch.path() / "file").string(), PROGRAM);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(settled.has_value());
  EXPECT_NE(
      settled.error().find("no private runtime folder in " + (scratch.path() / "file").string()),
      std::string::npos)
      << settled.error();
  EXPECT_EQ(variable(), "/");
}

}  // namespace
}  // namespace quillmoor::platform
