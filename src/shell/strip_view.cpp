#include "shell/strip_view.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "shell/drawing_handles.h"

namespace quillmoor::shell {
namespace {

// One strip of the child's picture: the whole width, STRIP_HEIGHT rows (fewer at the bottom).
struct Strip {
  RenderNodePtr node;
  // The strip's pixels, never written once the strip is made: the node's drawing refers to
  // them without a copy of its own.
  CairoSurfacePtr pixels;
};

struct StripState {
  GtkWidget* child = nullptr;
  int width = 0, height = 0, scale = 0;  // device pixels, and device pixels per logical pixel
  CairoSurfacePtr scratch;               // one strip, drawn afresh for each frame
  std::vector<Strip> strips;

  void resize(int new_width, int new_height, int new_scale) {
    if (new_width == width && new_height == height && new_scale == scale) return;
    width = new_width;
    height = new_height;
    scale = new_scale;
    strips.clear();
    scratch.reset();
    if (width <= 0 || height <= 0) return;
    strips.resize(static_cast<std::size_t>((height + STRIP_HEIGHT - 1) / STRIP_HEIGHT));
    scratch.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, STRIP_HEIGHT));
    cairo_surface_set_device_scale(scratch.get(), scale, scale);
  }

  void reset() { resize(0, 0, 0); }
};

// Whether the first `rows` rows of two image surfaces of the same width hold the same pixels.
bool same_rows(cairo_surface_t* a, cairo_surface_t* b, int rows) {
  const int stride = cairo_image_surface_get_stride(a);
  if (stride != cairo_image_surface_get_stride(b)) return false;
  return std::memcmp(cairo_image_surface_get_data(a), cairo_image_surface_get_data(b),
                     static_cast<std::size_t>(stride) * static_cast<std::size_t>(rows)) == 0;
}

// A strip `rows` high whose top is `top` device pixels down, from the first rows of `scratch`.
Strip make_strip(cairo_surface_t* scratch, int top, int rows, int scale) {
  const int width = cairo_image_surface_get_width(scratch);
  CairoSurfacePtr pixels(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, rows));
  cairo_surface_flush(pixels.get());
  std::memcpy(cairo_image_surface_get_data(pixels.get()), cairo_image_surface_get_data(scratch),
              static_cast<std::size_t>(cairo_image_surface_get_stride(scratch)) *
                  static_cast<std::size_t>(rows));
  cairo_surface_mark_dirty(pixels.get());
  cairo_surface_set_device_scale(pixels.get(), scale, scale);

  const auto s = static_cast<float>(scale);
  const graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(0.0f, static_cast<float>(top) / s, static_cast<float>(width) / s,
                         static_cast<float>(rows) / s);
  RenderNodePtr node(gsk_cairo_node_new(&bounds));
  const CairoPtr cr(gsk_cairo_node_get_draw_context(node.get()));
  cairo_set_source_surface(cr.get(), pixels.get(), 0, bounds.origin.y);
  cairo_paint(cr.get());
  return Strip{std::move(node), std::move(pixels)};
}

bool draws_on_cpu(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  GskRenderer* renderer = native != nullptr ? gtk_native_get_renderer(native) : nullptr;
  return renderer != nullptr && GSK_IS_CAIRO_RENDERER(renderer);
}

// The child's picture in strips: those whose pixels did not change since the last frame are
// the same nodes as then, so GTK's comparison of the two frames leaves them out.
void snapshot_strips(GtkWidget* widget, StripState& state, GtkSnapshot* snapshot) {
  GtkSnapshot* own = gtk_snapshot_new();
  gtk_widget_snapshot_child(widget, state.child, own);
  const RenderNodePtr picture(gtk_snapshot_free_to_node(own));
  const int scale = gtk_widget_get_scale_factor(widget);
  const int width = gtk_widget_get_width(widget) * scale;
  const int height = gtk_widget_get_height(widget) * scale;
  if (picture == nullptr || width <= 0 || height <= 0) {
    state.reset();
    return;
  }
  state.resize(width, height, scale);

  // A picture that is one cairo drawing replaces the strip's pixels outright (outside its
  // bounds it leaves them clear); anything else is drawn over a cleared strip.
  const bool replaces = gsk_render_node_get_node_type(picture.get()) == GSK_CAIRO_NODE;
  cairo_surface_t* scratch = state.scratch.get();
  for (std::size_t index = 0; index < state.strips.size(); ++index) {
    const int top = static_cast<int>(index) * STRIP_HEIGHT;
    const int rows = std::min(STRIP_HEIGHT, height - top);
    {
      const CairoPtr cr(cairo_create(scratch));
      if (replaces) {
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
      } else {
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr.get());
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
      }
      cairo_translate(cr.get(), 0, -static_cast<double>(top) / scale);
      gsk_render_node_draw(picture.get(), cr.get());
    }
    cairo_surface_flush(scratch);
    Strip& strip = state.strips[index];
    if (strip.node == nullptr || !same_rows(scratch, strip.pixels.get(), rows)) {
      strip = make_strip(scratch, top, rows, scale);
    }
  }
  for (const Strip& strip : state.strips) gtk_snapshot_append_node(snapshot, strip.node.get());
}

}  // namespace
}  // namespace quillmoor::shell

namespace {

struct QmStripView {
  GtkWidget parent_instance;
  quillmoor::shell::StripState* state;
};

struct QmStripViewClass {
  GtkWidgetClass parent_class;
};

GObjectClass* parent_class = nullptr;

GType qm_strip_view_get_type();

QmStripView* as_strip_view(gpointer instance) {
  return G_TYPE_CHECK_INSTANCE_CAST(instance, qm_strip_view_get_type(), QmStripView);
}

void qm_strip_view_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) noexcept {
  quillmoor::shell::StripState& state = *as_strip_view(widget)->state;
  if (state.child == nullptr) return;
  if (!quillmoor::shell::draws_on_cpu(widget)) {
    state.reset();
    gtk_widget_snapshot_child(widget, state.child, snapshot);
    return;
  }
  quillmoor::shell::snapshot_strips(widget, state, snapshot);
}

void qm_strip_view_dispose(GObject* object) noexcept {
  quillmoor::shell::StripState& state = *as_strip_view(object)->state;
  state.reset();
  if (state.child != nullptr) {
    gtk_widget_unparent(state.child);
    state.child = nullptr;
  }
  parent_class->dispose(object);
}

void qm_strip_view_finalize(GObject* object) noexcept {
  delete as_strip_view(object)->state;
  parent_class->finalize(object);
}

void qm_strip_view_class_init(gpointer klass, gpointer) noexcept {
  parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = qm_strip_view_dispose;
  object_class->finalize = qm_strip_view_finalize;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->snapshot = qm_strip_view_snapshot;
  gtk_widget_class_set_layout_manager_type(widget_class, GTK_TYPE_BIN_LAYOUT);
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_GENERIC);
}

void qm_strip_view_init(GTypeInstance* instance, gpointer) noexcept {
  as_strip_view(instance)->state = new quillmoor::shell::StripState();
}

// Registered by hand: GLib's type macros cast in ways the warnings here refuse.
GType qm_strip_view_get_type() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_WIDGET, "QmStripView", sizeof(QmStripViewClass), qm_strip_view_class_init,
      sizeof(QmStripView), qm_strip_view_init, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

namespace quillmoor::shell {

GtkWidget* strip_view_new(GtkWidget* child) {
  auto* view = static_cast<QmStripView*>(g_object_new(qm_strip_view_get_type(), nullptr));
  view->state->child = child;
  gtk_widget_set_parent(child, GTK_WIDGET(view));
  return GTK_WIDGET(view);
}

}  // namespace quillmoor::shell
