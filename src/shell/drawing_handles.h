// Cairo and GSK objects held by std::unique_ptr, each released the way its library says.
#pragma once

#include <gtk/gtk.h>

#include <memory>

namespace quillmoor::shell {

struct CairoSurfaceDestroy {
  void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;

struct CairoDestroy {
  void operator()(cairo_t* cr) const noexcept { cairo_destroy(cr); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDestroy>;

struct RenderNodeUnref {
  void operator()(GskRenderNode* node) const noexcept { gsk_render_node_unref(node); }
};
using RenderNodePtr = std::unique_ptr<GskRenderNode, RenderNodeUnref>;

}  // namespace quillmoor::shell
