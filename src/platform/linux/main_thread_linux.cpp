/*
 * `post` wraps work in a heap `Posted` owned by a one-shot idle source on the default context.
 * `run_posted` runs it once and removes the source, and GLib then calls `free_posted`. `stop`
 * clears the shared flag that `post` checks.
 */
#include "platform/linux/main_thread_linux.h"

#include <glib.h>

namespace quillmoor::platform {
namespace {

struct Posted {
  std::function<void()> work;
};

gboolean run_posted(gpointer data) noexcept {
  auto* posted = static_cast<Posted*>(data);
  posted->work();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) noexcept {
  delete static_cast<Posted*>(data);
}

}  // namespace

bool GlibMainThread::post(std::function<void()> work) {
  if (!open_->load()) return false;
  GSource* source = g_idle_source_new();
  // Idle sources default to idle priority, and raising it keeps posted work from waiting behind
  // every other event.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // `free_posted` also runs if the source is destroyed without dispatching, so the work is freed
  // either way.
  g_source_set_callback(source, run_posted, new Posted{std::move(work)}, free_posted);
  g_source_attach(source, nullptr);
  // Once attached, the context holds its own reference.
  g_source_unref(source);
  return true;
}

void GlibMainThread::stop() noexcept {
  open_->store(false);
}

}  // namespace quillmoor::platform
