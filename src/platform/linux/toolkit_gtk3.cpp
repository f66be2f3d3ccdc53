#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/glib_ptr.h"
#include "platform/linux/toolkit.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
// Last: the X11 headers define macros that would clash with the ones above.
#include <gdk/gdkx.h>

namespace quillmoor::platform::toolkit {
namespace {

constexpr const char* BACKGROUND_CLASS = "qm-web-window";

// GDK's switches for its own GL, read once as it starts, and the one that turns it off.
constexpr const char* GDK_GL_SWITCHES = "GDK_GL";
constexpr const char* GDK_GL_OFF = "disable";

// On X11 the server fills a newly mapped window with its background before GTK draws the
// first frame; without this that first frame is black.
void set_x11_background(GtkWidget* widget, gpointer data) noexcept {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
  const auto* color = static_cast<const Rgba*>(data);
  Display* display = GDK_WINDOW_XDISPLAY(window);
  const ::Window xid = GDK_WINDOW_XID(window);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, xid, &attributes) == 0) return;
  unsigned long pixel = (static_cast<unsigned long>(color->red) << 16) |
                        (static_cast<unsigned long>(color->green) << 8) | color->blue;
  if (attributes.depth == 32) pixel |= static_cast<unsigned long>(color->alpha) << 24;
  XSetWindowBackground(display, xid, pixel);
}

void free_color(gpointer data, GClosure*) noexcept {
  delete static_cast<Rgba*>(data);
}

bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface != nullptr && (gdk_window_get_state(surface) & state) != 0;
}

// GTK 3 only shows a window that is not on screen yet; once mapped, it is presented again,
// which also asks for the keyboard focus, which nobody else gives it on a display without a
// window manager.
gboolean present_once_mapped(GtkWidget* widget, GdkEvent*, gpointer) noexcept {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(present_once_mapped),
                                       nullptr);
  gtk_window_present(GTK_WINDOW(widget));
  return FALSE;
}

// Which keys are down. The web engine calls a press a repeat when the last press it saw was of the
// same key and it saw no release since, so a release that went to another window (the dialog took
// it) turns the next fresh press into a "repeat". What is fresh is decided here instead, from the
// key events of all the program's windows.

using KeyCodes = std::set<std::uint16_t>;  // hardware key codes

// Keys whose press a window of the program was sent and whose release none was yet.
KeyCodes& keys_down() {
  static KeyCodes down;
  return down;
}

constexpr const char* HELD_OVER_KEY = "quillmoor-keys-held-over";

// The keys that were down when the window got the keyboard and have not been let go since.
KeyCodes* held_over(GdkWindow* toplevel) {
  return static_cast<KeyCodes*>(g_object_get_data(G_OBJECT(toplevel), HELD_OVER_KEY));
}

void free_key_codes(gpointer codes) noexcept {
  delete static_cast<KeyCodes*>(codes);
}

// The keys that are down as the window gets the keyboard. X11 repeats a held key to whichever
// window has the keyboard, so the server is asked; that also forgets keys let go while another
// program had the keyboard. Under Wayland the toolkit repeats only a key that went down in the
// window that has the keyboard, and stops when the keyboard leaves it: no key is down for a
// window that has just got it.
KeyCodes keys_down_on_focus(GdkWindow* window) {
  KeyCodes down;
  GdkDisplay* display = gdk_window_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display)) return down;
  char keymap[32] = {};
  XQueryKeymap(GDK_DISPLAY_XDISPLAY(display), keymap);
  for (std::size_t code = 0; code < 8 * sizeof keymap; ++code) {
    const auto byte = static_cast<unsigned char>(keymap[code / 8]);
    if (((byte >> (code % 8)) & 1U) != 0) down.insert(static_cast<std::uint16_t>(code));
  }
  return down;
}

// The keys that activate a control as they go down; any other key acts on its release (Space on
// a button) or does nothing that repeating it would start again.
bool acts_on_press(guint keyval) {
  return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

// Whether the toolkit is to handle the event.
bool admit(GdkEvent* event) {
  GdkWindow* window = event->any.window;
  if (window == nullptr) return true;
  GdkWindow* toplevel = gdk_window_get_toplevel(window);
  switch (event->type) {
    case GDK_FOCUS_CHANGE: {
      if (event->focus_change.in == FALSE) return true;
      KeyCodes down = keys_down_on_focus(toplevel);
      keys_down() = down;
      g_object_set_data_full(G_OBJECT(toplevel), HELD_OVER_KEY, new KeyCodes(std::move(down)),
                             free_key_codes);
      return true;
    }
    case GDK_KEY_PRESS: {
      const std::uint16_t code = event->key.hardware_keycode;
      const bool repeat = !keys_down().insert(code).second;
      const KeyCodes* held = held_over(toplevel);
      if (held != nullptr && held->contains(code)) return false;
      return !(repeat && acts_on_press(event->key.keyval));
    }
    case GDK_KEY_RELEASE: {
      const std::uint16_t code = event->key.hardware_keycode;
      keys_down().erase(code);
      KeyCodes* held = held_over(toplevel);
      return held == nullptr || held->erase(code) == 0;
    }
    default:
      return true;
  }
}

void dispatch(GdkEvent* event, gpointer) noexcept {
  if (admit(event)) gtk_main_do_event(event);
}

// The connection to the display, as far as telling that it is lost goes. Filled in once on the
// main thread before anything may read it.
struct DisplayConnection {
  DisplayLost ended = nullptr;
  int socket = -1;
  std::string server;  // what serves the display, for the description of its loss
#ifdef GDK_WINDOWING_WAYLAND
  wl_display* wayland = nullptr;
#endif
};

DisplayConnection& display_connection() {
  static DisplayConnection connection;
  return connection;
}

[[noreturn]] void lose_display(int error) {
  const DisplayConnection& connection = display_connection();
  std::string description = "the connection to " + connection.server + " ended";
  if (error != 0) description += std::string(" (") + g_strerror(error) + ")";
  connection.ended(description);
  std::abort();  // `ended` does not return
}

// Whether the other end has closed the socket, without reading from it.
bool closed_by_peer(int socket) {
  pollfd polled{socket, POLLRDHUP, 0};
  return poll(&polled, 1, 0) == 1 && (polled.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Xlib calls this for any failed read or write of the connection, from the thread that made it;
// if it returned, Xlib would end the process itself. Its connection lives in libxcb, which leaves
// errno to whatever ran last, so no reason is given.
int on_x_io_error(Display*) noexcept {
  lose_display(0);
}

#ifdef GDK_WINDOWING_WAYLAND
bool from_toolkit(const GLogField* fields, gsize count) {
  constexpr std::string_view TOOLKIT_DOMAIN = "Gdk";
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") != 0) continue;
    const auto* value = static_cast<const char*>(fields[i].value);
    const std::string_view domain =
        fields[i].length < 0 ? std::string_view(value)
                             : std::string_view(value, static_cast<std::size_t>(fields[i].length));
    return domain == TOOLKIT_DOMAIN;
  }
  return false;
}

// GDK's Wayland backend says that the connection failed in a message of its own and ends the
// process right after it: the message is the last moment the program has. Every other message
// goes on to GLib's own writer.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count,
                           gpointer) noexcept {
  if (from_toolkit(fields, count)) end_if_display_lost();
  return g_log_writer_default(level, fields, count, nullptr);
}
#endif

}  // namespace

void set_program_name(const std::string& name) {
  g_set_prgname(name.c_str());
}

bool init() {
  // The windows draw on the CPU. On X11, GDK would otherwise ask GLX for its GL visuals as it
  // opens the display, which loads the GL driver (the software one: tens of MiB) into this
  // process on the first start on a display; later starts read what it cached on the root
  // window. A choice of the user's is kept; ours is gone again once GDK has read it, so that
  // nothing the program starts inherits it.
  const bool gl_switched_off = g_getenv(GDK_GL_SWITCHES) == nullptr;
  if (gl_switched_off) g_setenv(GDK_GL_SWITCHES, GDK_GL_OFF, TRUE);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (gl_switched_off) g_unsetenv(GDK_GL_SWITCHES);
  if (!opened) return false;
  // Set once the display is open, which would otherwise capitalise the class part of X11's
  // WM_CLASS.
  gdk_set_program_class(g_get_prgname());
  return true;
}

void end_on_display_loss(DisplayLost ended) {
  GdkDisplay* display = gdk_display_get_default();
  DisplayConnection& connection = display_connection();
  if (GDK_IS_X11_DISPLAY(display)) {
    Display* x_display = GDK_DISPLAY_XDISPLAY(display);
    connection.socket = ConnectionNumber(x_display);
    connection.server = std::string("the X server ") + DisplayString(x_display);
    connection.ended = ended;
    // In place of GDK's, which ends the process with status 1.
    XSetIOErrorHandler(on_x_io_error);
    return;
  }
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    connection.wayland = gdk_wayland_display_get_wl_display(display);
    connection.socket = wl_display_get_fd(connection.wayland);
    connection.server = std::string("the Wayland compositor ") + gdk_display_get_name(display);
    connection.ended = ended;
    g_log_set_writer_func(write_log, nullptr, nullptr);
  }
#endif
}

void end_if_display_lost() {
  const DisplayConnection& connection = display_connection();
  if (connection.ended == nullptr) return;
  int error = 0;
#ifdef GDK_WINDOWING_WAYLAND
  // Set once a read has failed; a failed flush leaves it unset, but the socket shows the close.
  if (connection.wayland != nullptr) error = wl_display_get_error(connection.wayland);
#endif
  if (error != 0 || closed_by_peer(connection.socket)) lose_display(error);
}

void track_keys() {
  gdk_event_handler_set(dispatch, nullptr, nullptr);
}

GtkWindow* new_window(GtkWidget* child) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), child);
  gtk_widget_show(child);
  return GTK_WINDOW(window);
}

void present(GtkWindow* window) {
  if (!gtk_widget_get_mapped(GTK_WIDGET(window))) {
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(present_once_mapped),
                                         nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(present_once_mapped), nullptr);
  }
  gtk_window_present(window);
}

void destroy(GtkWindow* window) {
  gtk_widget_destroy(GTK_WIDGET(window));
}

void set_background(GtkWindow* window, Rgba color) {
  char css[96];
  std::snprintf(css, sizeof css, "window.%s { background-color: #%02X%02X%02X; }", BACKGROUND_CLASS,
                color.red, color.green, color.blue);
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  GtkWidget* widget = GTK_WIDGET(window);
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(style, BACKGROUND_CLASS);
  g_signal_connect_data(widget, "realize", G_CALLBACK(set_x11_background), new Rgba(color),
                        free_color, G_CONNECT_AFTER);
}

void set_icon(GtkWindow* window, Image image) {
  GObjectPtr<GdkPixbuf> full(gdk_pixbuf_new_from_data(
      image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width) * 4, nullptr, nullptr));
  // The window manager picks the size it shows. Smaller sizes come first: the icon property of
  // an X11 window has a size limit, and whatever is past it is left out.
  std::vector<GObjectPtr<GdkPixbuf>> sizes;
  for (const int side : {16, 32, 48, 64, 128, 256}) {
    if (side >= static_cast<int>(image.width)) break;
    sizes.emplace_back(gdk_pixbuf_scale_simple(full.get(), side, side, GDK_INTERP_BILINEAR));
  }
  sizes.push_back(std::move(full));
  GList* icons = nullptr;
  for (auto it = sizes.rbegin(); it != sizes.rend(); ++it) icons = g_list_prepend(icons, it->get());
  gtk_window_set_icon_list(window, icons);  // takes references of its own
  g_list_free(icons);
}

void set_accessible_name(GtkWindow* window, const std::string& name) {
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(window)), name.c_str());
}

void leave_focus_reports_to_content(GtkWidget* view) {
  // The toolkit's focus tracker reports no object of this role; it stays on the bus as the
  // holder of the content's tree.
  atk_object_set_role(gtk_widget_get_accessible(view), ATK_ROLE_REDUNDANT_OBJECT);
}

Size content_size(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  GtkWidget* measured = child != nullptr ? child : GTK_WIDGET(window);
  return {static_cast<double>(gtk_widget_get_allocated_width(measured)),
          static_cast<double>(gtk_widget_get_allocated_height(measured))};
}

Size outer_size(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr) {
    return {static_cast<double>(gtk_widget_get_allocated_width(GTK_WIDGET(window))),
            static_cast<double>(gtk_widget_get_allocated_height(GTK_WIDGET(window)))};
  }
  return {static_cast<double>(gdk_window_get_width(surface)),
          static_cast<double>(gdk_window_get_height(surface))};
}

bool is_minimized(GtkWindow* window) {
  return has_state(window, GDK_WINDOW_STATE_ICONIFIED);
}
bool is_maximized(GtkWindow* window) {
  return gtk_window_is_maximized(window) != FALSE;
}
bool is_fullscreen(GtkWindow* window) {
  return has_state(window, GDK_WINDOW_STATE_FULLSCREEN);
}

std::optional<Point> position_in_window(GtkWidget* widget) {
  GtkWidget* window = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0;
  if (!gtk_widget_is_toplevel(window) ||
      !gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y)) {
    return std::nullopt;
  }
  return Point{static_cast<double>(x), static_cast<double>(y)};
}

void begin_launch(const LaunchActivation& activation) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  if (GDK_IS_X11_DISPLAY(display)) {
    if (!activation.startup_id.empty()) {
      gdk_x11_display_set_startup_notification_id(display, activation.startup_id.c_str());
    }
    return;
  }
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // Launchers on GLib put the token in DESKTOP_STARTUP_ID; others in XDG_ACTIVATION_TOKEN.
    const std::string& token =
        !activation.activation_token.empty() ? activation.activation_token : activation.startup_id;
    if (!token.empty()) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
  }
#endif
}

void end_launch(const LaunchActivation& activation) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || activation.startup_id.empty()) return;
  gdk_display_notify_startup_complete(display, activation.startup_id.c_str());
}

}  // namespace quillmoor::platform::toolkit
