#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

// Everything about windows that differs between the toolkit's major versions, in one place:
// the program runs on GTK 3 because the web view of its GTK 4 build shows the page to screen
// readers only from GTK 4.14 on. The rest of the desktop code uses calls both versions share.
namespace quillmoor::platform::toolkit {

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct Image {
  std::span<const std::uint8_t> pixels;  // 8-bit RGBA rows from the top
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Size {
  double width = 0, height = 0;
};

struct Point {
  double x = 0, y = 0;
};

// The window class and Wayland app id follow this name. Before init.
void set_program_name(const std::string& name);
// Opens the default display, with none of the toolkit's own GL for the windows (they draw on
// the CPU); false when there is none.
bool init();

// Called with a description of the loss, from the thread that noticed it; it must not return.
using DisplayLost = void (*)(const std::string& description);
// From here on a lost connection to the display (the X server or the Wayland compositor ended or
// closed it) calls `ended`, where the toolkit would end the process at once with status 1 and,
// under X11, without a word. Once, after init.
void end_on_display_loss(DisplayLost ended);
// When the connection to the display is lost already, calls `ended` as above; otherwise returns.
// From any thread, for failures that the loss itself may have caused.
void end_if_display_lost();

// From here on the program, not the web engine, tells a fresh key press from a held key's
// repeat, in every window of the program. A key belongs to the window that had the keyboard
// when it went down: a window that gets the keyboard while a key is down is not given that
// key's presses, repeats or release until it has been let go. And a held Return (or the
// keypad's Enter) presses once: its repeats reach no window. Once, after init.
void track_keys();

// A toplevel window holding `child`, not yet shown.
GtkWindow* new_window(GtkWidget* child);
// Shows the window, or brings it to the front with the keyboard focus.
void present(GtkWindow* window);
// Closes the window for good; its "destroy" handlers run.
void destroy(GtkWindow* window);
// The window paints `color` until its content draws, from the first frame on.
void set_background(GtkWindow* window, Rgba color);
// The window's icon, from pixels that outlive the window (X11; Wayland takes the icon from
// the desktop entry).
void set_icon(GtkWindow* window, Image image);

// What assistive technology announces for the window: GTK 3 names a message dialog after its
// kind ("Warning") unless told.
void set_accessible_name(GtkWindow* window, const std::string& name);

// The page that `view` embeds tells assistive technology itself which of its objects has the
// focus. Without this the toolkit reports the view, a nameless object, whenever its window gets
// the keyboard back, and a screen reader goes by whichever of the two reports comes last.
void leave_focus_reports_to_content(GtkWidget* view);

// What the window system tells of a window.
Size content_size(GtkWindow* window);
Size outer_size(GtkWindow* window);
bool is_minimized(GtkWindow* window);
bool is_maximized(GtkWindow* window);
bool is_fullscreen(GtkWindow* window);
// Where `widget` sits in its window, in the window's own coordinates.
std::optional<Point> position_in_window(GtkWidget* widget);

// A later launch's activation: what its launcher gave it so that the window the launch brings
// forward may take the focus from the window the person was using. Desktops that prevent
// focus stealing only flash a window presented without it.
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

}  // namespace quillmoor::platform::toolkit
