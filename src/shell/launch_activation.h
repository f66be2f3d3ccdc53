#pragma once

#include <string>

// A later launch's activation: what its launcher gave it so that the window the launch brings
// forward may take the focus from the window the person was using. Desktops that prevent
// focus stealing only flash a window presented without it.
namespace quillmoor::shell {

struct LaunchActivation {
  std::string activation_token;  // Wayland's xdg-activation token
  // The X11 startup notification id, ending in _TIME<server time>; launchers on GLib put the
  // Wayland token here too.
  std::string startup_id;
};

// Windows presented from now on carry the activation (main thread). On X11 the id's time
// becomes the user time the presentation sends; on Wayland the token is spent on the next
// presentation. A launch without one leaves the display as it was.
void begin_launch(const LaunchActivation& activation);

// The launch has been handled: the launcher's startup notification is complete.
void end_launch(const LaunchActivation& activation);

}  // namespace quillmoor::shell
