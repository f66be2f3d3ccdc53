/*
 * Drives gnome-keyring's default collection over the session bus and answers its unlock prompt
 * with key presses. Each public function makes its own Call, resolves the default alias first, and
 * then issues Lock, the internal password unlock, a Locked property read or SearchItems. Lock and
 * unlock both re-read the Locked property afterwards to judge success. run_answering_prompt runs
 * the operation on another thread while it polls xdotool for a visible window whose title starts
 * with Unlock and types into it.
 */
#include "support/locked_keyring.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/linux/glib_ptr.h"

// The parent's environment is passed on, so the spawned xdotool sees the same display and session
// variables.
extern char** environ;

namespace quillmoor::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";

struct VariantUnref {
  void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Method calls to the Secret Service on the session bus; the last failure is kept to say why.
class Call {
 public:
  // If the session bus cannot be reached, bus_ stays empty and the error is kept for failure().
  Call() { bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error_.out())); }

  // The reply, or none with `failure()` saying why. Takes `arguments` if it is floating.
  Variant operator()(const char* path, const char* interface, const char* method,
                     GVariant* arguments, const char* reply_type) {
    if (!bus_) {
      // Sinking and then unreffing frees a floating argument that no call would otherwise consume.
      if (arguments) g_variant_unref(g_variant_ref_sink(arguments));
      return nullptr;
    }
    error_.take();
    // Blocks with the default timeout; a reply that does not match reply_type comes back as an
    // error instead.
    return Variant(g_dbus_connection_call_sync(bus_.get(), kSecrets, path, interface, method,
                                               arguments, G_VARIANT_TYPE(reply_type),
                                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error_.out()));
  }

  std::string failure(std::string_view what) const {
    return std::string(what) + ": " + (error_ ? error_.message() : "no session bus");
  }

 private:
  platform::GObjectPtr<GDBusConnection> bus_;
  platform::GErrorOut error_;
};

std::expected<std::string, std::string> default_collection(Call& call) {
  const Variant reply =
      call(kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  if (!reply) return std::unexpected(call.failure("reading the default collection"));
  const gchar* path = nullptr;
  // The &o format borrows the string from the reply, so it is copied into the result before the
  // reply is freed.
  g_variant_get(reply.get(), "(&o)", &path);
  if (std::string_view(path) == "/") return std::unexpected("there is no default collection");
  return std::string(path);
}

GVariant* bytes(std::string_view text) {
  // Element size 1 over the text's bytes gives an ay with no trailing zero; the floating value is
  // taken by the g_variant_new that wraps it.
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

// Runs a program and gives what it wrote on standard output; none if it could not be started
// or failed.
std::optional<std::string> run(std::vector<std::string> args) {
  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the child, except the write end that is dup2'd onto its
  // standard output.
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed, or read would never see end of file after the child
  // exits.
  close(out[1]);
  std::string output;
  char chunk[512];
  for (ssize_t got; spawned == 0 && (got = read(out[0], chunk, sizeof chunk)) > 0;) {
    output.append(chunk, static_cast<std::size_t>(got));
  }
  close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  // A killed child or a non-zero exit counts as failure, and whatever it printed is discarded.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return output;
}

// The unlock prompt's window on the display, if one is showing.
std::optional<std::string> prompt_window() {
  const auto found = run({"xdotool", "search", "--onlyvisible", "--name", "^Unlock"});
  if (!found) return std::nullopt;
  std::istringstream lines(*found);
  std::string window;
  // Only the first matching window id is used; an empty first line means nothing matched.
  if (!std::getline(lines, window) || window.empty()) return std::nullopt;
  return window;
}

// Results are ignored: a prompt that did not take the keys is still showing, and
// run_answering_prompt answers it again.
void answer_window(const std::string& window, PromptAnswer answer) {
  // The prompt takes keys only while it has the focus: keys sent to a window without it are
  // ignored.
  if (answer == PromptAnswer::Dismiss) {
    (void)run({"xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", "Escape"});
    return;
  }
  // `type` takes every word after it as text, so Return is a command of its own.
  (void)run({"xdotool", "windowfocus", "--sync", window, "type", "--delay", "1",
             std::string(kKeyringPassword)});
  (void)run({"xdotool", "key", "--clearmodifiers", "Return"});
}

}  // namespace

std::expected<void, std::string> lock_default_collection() {
  Call call;
  const auto collection = default_collection(call);
  if (!collection) return std::unexpected(collection.error());
  const char* paths[] = {collection->c_str()};
  // The reply's prompt path is not followed, so success is judged by reading Locked afterwards.
  const Variant reply = call(kServicePath, kServiceInterface, "Lock",
                             g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), "(aoo)");
  if (!reply) return std::unexpected(call.failure("locking the default collection"));
  const auto locked = default_collection_locked();
  if (!locked) return std::unexpected(locked.error());
  if (!*locked) return std::unexpected("the default collection stayed unlocked");
  return {};
}

std::expected<void, std::string> unlock_default_collection() {
  Call call;
  const auto collection = default_collection(call);
  if (!collection) return std::unexpected(collection.error());
  // A plain session with an empty input is needed only to name the session that the secret below
  // travels in.
  const Variant session = call(
      kServicePath, kServiceInterface, "OpenSession",
      g_variant_new("(s@v)", "plain", g_variant_new_variant(g_variant_new_string(""))), "(vo)");
  if (!session) return std::unexpected(call.failure("opening a session"));
  const gchar* session_path = nullptr;
  g_variant_get(session.get(), "(v&o)", nullptr, &session_path);
  const std::string session_name(session_path);

  // The secret struct is the session, empty parameters, the password bytes and their content type.
  const Variant unlocked =
      call(kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
           "UnlockWithMasterPassword",
           g_variant_new("(o(o@ay@ays))", collection->c_str(), session_name.c_str(), bytes(""),
                         bytes(kKeyringPassword), "text/plain"),
           "()");
  // The failure text is taken now because the Close call may overwrite the error that failure()
  // reports; the session is closed whether or not the unlock succeeded.
  std::string failure = unlocked ? "" : call.failure("unlocking the default collection");
  (void)call(session_name.c_str(), "org.freedesktop.Secret.Session", "Close", nullptr, "()");
  if (!failure.empty()) return std::unexpected(failure);
  const auto locked = default_collection_locked();
  if (!locked) return std::unexpected(locked.error());
  if (*locked) return std::unexpected("the default collection stayed locked");
  return {};
}

std::expected<bool, std::string> default_collection_locked() {
  Call call;
  const auto collection = default_collection(call);
  if (!collection) return std::unexpected(collection.error());
  // Properties.Get wraps the value in a variant, so the reply's type is (v) whatever the
  // property's type is.
  const Variant reply =
      call(collection->c_str(), "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
  if (!reply) return std::unexpected(call.failure("reading whether the collection is locked"));
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  // Adopts the reference that the v format returned, so it is released on every path.
  const Variant owned(value);
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    return std::unexpected("the collection's Locked property is not a boolean");
  }
  return g_variant_get_boolean(value) != FALSE;
}

std::expected<std::size_t, std::string> count_items(std::string_view service,
                                                    std::string_view account) {
  Call call;
  const std::string service_text(service), account_text(account);
  GVariantBuilder attributes;
  // An item must carry both attributes to be found; any other attributes it has do not matter.
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", service_text.c_str());
  g_variant_builder_add(&attributes, "{ss}", "account", account_text.c_str());
  const Variant reply = call(kServicePath, kServiceInterface, "SearchItems",
                             g_variant_new("(a{ss})", &attributes), "(aoao)");
  if (!reply) return std::unexpected(call.failure("searching items"));
  // SearchItems answers unlocked paths, then locked paths; both counts are summed.
  const Variant unlocked(g_variant_get_child_value(reply.get(), 0));
  const Variant locked(g_variant_get_child_value(reply.get(), 1));
  return g_variant_n_children(unlocked.get()) + g_variant_n_children(locked.get());
}

bool run_answering_prompt(PromptAnswer answer, const std::function<void()>& operation) {
  // std::launch::async forces a separate thread, so this thread stays free to watch for the
  // prompt.
  auto done = std::async(std::launch::async, operation);
  bool answered = false;
  std::optional<std::string> last_window;
  auto last_answer = std::chrono::steady_clock::now();
  // An operation stuck on a prompt that takes no keys is ended by the test's time limit.
  while (done.wait_for(20ms) != std::future_status::ready) {
    const auto window = prompt_window();
    // No prompt yet: go back to waiting another 20 ms on the operation.
    if (!window) continue;
    // A window still there a while after its answer did not take the keys: answer again.
    const auto now = std::chrono::steady_clock::now();
    // Example: a window answered at 0 s and still shown at 1.5 s is left alone; still shown at 2.1
    // s, it is answered again.
    if (window == last_window && now - last_answer < 2s) continue;
    answer_window(*window, answer);
    answered = true;
    last_window = window;
    last_answer = now;
  }
  done.get();
  return answered;
}

}  // namespace quillmoor::test
