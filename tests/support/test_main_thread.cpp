/*
 * A work queue guarded by one mutex. post appends work and notifies; run_until and run_pending pop
 * items and run them with the lock released; close makes later posts fail.
 */
#include "support/test_main_thread.h"

#include <utility>

namespace quillmoor::testing {

bool TestMainThread::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(work));
  }
  posted_.notify_all();
  return true;
}

bool TestMainThread::run_until(const std::function<bool()>& done,
                               std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      // At the deadline with nothing queued, done() is checked once more and its answer returned.
      if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return done();
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock, so the work may post more.
    work();
  }
}

int TestMainThread::run_pending() {
  std::deque<std::function<void()>> now;
  {
    std::lock_guard lock(mutex_);
    // Takes a snapshot: items posted while these run wait for a later call.
    now.swap(queue_);
  }
  for (auto& work : now) work();
  return static_cast<int>(now.size());
}

void TestMainThread::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

}  // namespace quillmoor::testing
