#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/glib_ptr.h"

typedef struct _GApplication GApplication;
typedef struct _GApplicationCommandLine GApplicationCommandLine;
typedef struct _GDBusConnection GDBusConnection;

namespace quillmoor::platform {

// A launch of the program as the running instance sees it: its own first launch, or a later
// launch that handed its command line over.
struct Launch {
  enum class Kind { First, Later };
  Kind kind = Kind::First;
  std::vector<std::string> arguments;  // without the program name
  std::string working_directory;
  // What the launcher gave a later launch so that the window it brings forward may take the
  // focus from the window the person was using; empty when it gave none.
  std::string activation_token;  // XDG_ACTIVATION_TOKEN, Wayland's xdg-activation
  std::string startup_id;        // DESKTOP_STARTUP_ID, X11 startup notification
};

// One instance per user session, through GApplication uniqueness on the session bus: a later
// launch passes its command line, with its launcher's activation, to the running instance and
// ends with status 0.
class SingleInstance {
 public:
  enum class Role { Primary, HandedOver };

  explicit SingleInstance(const std::string& application_id);
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // Called on the main thread of the running instance for every launch, its own first.
  void on_launch(std::function<void(const Launch&)> handler);

  // Whether the session bus can be reached; asked once, on the first call. The connection is
  // kept: GLib shares one only while someone holds it, and the application registers on it.
  // When the bus goes away the process goes on; what needs the bus fails from then on.
  bool reaches_session_bus();

  // Settles who runs. Without a session bus, or when the bus refuses the name, this process
  // runs as the only instance after one line on standard error. The error is left for
  // failures that leave no instance at all.
  std::expected<Role, std::string> settle();

  // Primary: runs the event loop until quit and answers its status. HandedOver: passes the
  // command line to the running instance and answers that instance's status (0), or, when that
  // fails, writes why in one line on standard error and answers 1.
  int run(int argc, char** argv);

  // While held (and while a launch is being handled) the loop keeps running.
  void hold();
  void release();

 private:
  int hand_over(int argc, char** argv);
  static int on_command_line(GApplication* application, GApplicationCommandLine* command,
                             gpointer self) noexcept;
  GObjectPtr<GApplication> application_;
  std::function<void(const Launch&)> handler_;
  std::optional<bool> reaches_bus_;  // once asked
  GObjectPtr<GDBusConnection> session_bus_;
  std::string missing_bus_;  // why not, when it cannot be reached
};

}  // namespace quillmoor::platform
