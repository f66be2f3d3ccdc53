#include "shell/launch_activation.h"

#include <gdk/gdk.h>
#include <gdk/wayland/gdkwayland.h>

// Last: the X11 headers define macros that would clash with the ones above.
#include <gdk/x11/gdkx.h>

namespace quillmoor::shell {

void begin_launch(const LaunchActivation& activation) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  if (GDK_IS_X11_DISPLAY(display)) {
    if (!activation.startup_id.empty()) {
      gdk_x11_display_set_startup_notification_id(display, activation.startup_id.c_str());
    }
  } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // Launchers on GLib put the token in DESKTOP_STARTUP_ID; others in XDG_ACTIVATION_TOKEN.
    const std::string& token =
        !activation.activation_token.empty() ? activation.activation_token : activation.startup_id;
    if (!token.empty()) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
  }
}

void end_launch(const LaunchActivation& activation) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || activation.startup_id.empty()) return;
  gdk_display_notify_startup_complete(display, activation.startup_id.c_str());
}

}  // namespace quillmoor::shell
