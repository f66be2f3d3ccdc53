#pragma once

#include <functional>

namespace quillmoor::platform {

// The asynchronous runtime: any number of tasks at once, each free to block (requests, the
// sign-in wait); a separate blocking pool for jobs that wait on the user.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> job) = 0;
};

}  // namespace quillmoor::platform
