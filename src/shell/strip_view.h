#pragma once

typedef struct _GtkWidget GtkWidget;

namespace quillmoor::shell {

// Height of the strips the view hands GTK, in device pixels.
inline constexpr int STRIP_HEIGHT = 32;

// A widget that holds `child` and shows it unchanged. When its window draws on the CPU, it
// hands GTK the child's picture in strips across the whole width and makes new strips only
// where pixels changed: GTK then repaints only those. A child that gives one picture of its
// whole area for every frame (as the web view does when it draws without the GPU) would
// otherwise make GTK repaint all of it each frame. Under any other renderer the view hands
// GTK the child's picture as it is.
GtkWidget* strip_view_new(GtkWidget* child);

}  // namespace quillmoor::shell
