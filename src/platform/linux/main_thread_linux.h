#pragma once

#include <atomic>
#include <memory>

#include "platform/main_thread.h"

namespace quillmoor::platform {

// Posts work to the default GLib main context, which the GTK main loop runs. Work is always
// queued, also when posted from the main thread itself, so a caller never runs it re-entrantly.
class GlibMainThread final : public MainThread {
 public:
  bool post(std::function<void()> work) override;
  // After this, post refuses work (the loop has ended and would never run it).
  void stop() noexcept;

 private:
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace quillmoor::platform
