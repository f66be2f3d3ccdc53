/*
 * Each deleter lets `std::unique_ptr` release a GLib handle with its matching free, and
 * `unique_ptr` never calls it for null. `GErrorOut` owns a GError that a GLib call fills through
 * `out()`. `take()` hands it on and leaves the holder empty, and the destructor frees whatever is
 * still held.
 */
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

// Move-only owners for GLib handles. Each adopts the reference it is given.
namespace quillmoor::platform {

struct GObjectUnref {
  // Drops exactly one reference, the one adopted.
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GVariantUnref {
  void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFreeDeleter {
  void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GStrvFree {
  // Frees each string and then the array, which must end in a null entry.
  void operator()(gchar** strings) const noexcept { g_strfreev(strings); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;

// Adopts a GError filled in through an out parameter:  GErrorOut error; f(..., error.out());
class GErrorOut {
 public:
  // GLib requires the pointed-to error to be null when a call may fill it, so an error must be
  // taken before the holder is reused.
  GError** out() noexcept { return &error_; }
  GErrorPtr take() noexcept { return GErrorPtr(std::exchange(error_, nullptr)); }
  // An empty string when no error is held, so callers can print it unconditionally.
  const char* message() const noexcept { return error_ != nullptr ? error_->message : ""; }
  explicit operator bool() const noexcept { return error_ != nullptr; }
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  ~GErrorOut() {
    if (error_ != nullptr) g_error_free(error_);
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace quillmoor::platform
