#pragma once

// Looking at the render nodes a widget hands GTK.
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "shell/drawing_handles.h"

namespace quillmoor::testing {

using NodePtr = shell::RenderNodePtr;

// The node a widget hands its parent for one frame, made as GTK makes it.
inline NodePtr picture_of(GtkWidget* widget) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  GTK_WIDGET_GET_CLASS(widget)->snapshot(widget, snapshot);
  return NodePtr(gtk_snapshot_free_to_node(snapshot));
}

// The parts of a picture: a container's children, or the node itself.
inline std::vector<GskRenderNode*> parts_of(GskRenderNode* node) {
  if (gsk_render_node_get_node_type(node) != GSK_CONTAINER_NODE) return {node};
  std::vector<GskRenderNode*> parts;
  for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i) {
    parts.push_back(gsk_container_node_get_child(node, i));
  }
  return parts;
}

// The parts of `after` that are not the very nodes of `before`: what GTK repaints when the
// one frame follows the other.
inline std::vector<graphene_rect_t> new_parts(GskRenderNode* before, GskRenderNode* after) {
  const auto old_parts = parts_of(before);
  std::vector<graphene_rect_t> found;
  for (GskRenderNode* part : parts_of(after)) {
    bool kept = false;
    for (GskRenderNode* old_part : old_parts) kept = kept || old_part == part;
    if (kept) continue;
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(part, &bounds);
    found.push_back(bounds);
  }
  return found;
}

}  // namespace quillmoor::testing
