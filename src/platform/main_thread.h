#pragma once

#include <functional>

namespace quillmoor::platform {

// Hands work to the thread that runs the event loop (the GTK main loop in the program, a loop
// of the test's own in tests). Never waits for the work to run.
class MainThread {
 public:
  virtual ~MainThread() = default;
  // False when the main thread no longer takes work; the function is then dropped.
  virtual bool post(std::function<void()> work) = 0;
};

}  // namespace quillmoor::platform
