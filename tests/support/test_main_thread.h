#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/main_thread.h"

namespace quillmoor::testing {

// The test's own main-thread loop: work posted from any thread runs on the thread that calls
// run_until, one item at a time, in the order posted.
class TestMainThread final : public platform::MainThread {
 public:
  bool post(std::function<void()> work) override;

  // Runs posted work until `done()` holds (checked after each item and before waiting) or the
  // time is up; answers whether `done()` held.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::steady_clock::duration timeout = std::chrono::seconds(10));
  // Runs what is queued now without waiting; answers how many items ran.
  int run_pending();
  // From now on post() refuses work, as a main loop that has ended does.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
};

}  // namespace quillmoor::testing
