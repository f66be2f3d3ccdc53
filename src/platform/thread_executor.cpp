#include "platform/thread_executor.h"

#include <utility>

namespace quillmoor::platform {

void ThreadExecutor::spawn(std::function<void()> task) {
  tasks_.submit(std::move(task));
}

void ThreadExecutor::spawn_blocking(std::function<void()> job) {
  blocking_.submit(std::move(job));
}

ThreadExecutor::Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joining happens here, before the members the workers use are destroyed. A worker may still
  // submit to this pool while it drains, so the list of threads is only read under the lock.
  for (;;) {
    std::jthread thread;
    {
      std::lock_guard lock(mutex_);
      if (threads_.empty()) break;
      thread = std::move(threads_.back());
      threads_.pop_back();
    }
    thread.join();
  }
}

void ThreadExecutor::Pool::submit(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  // Every queued item needs a thread of its own that is not busy with a task that might block
  // for minutes; if there is none, start one.
  if (free_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  ++free_;
  threads_.emplace_back([this] { run_worker(); });
}

std::size_t ThreadExecutor::Pool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void ThreadExecutor::Pool::run_worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --free_;
    if (queue_.empty()) return;  // stopping, and nothing left to run
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // the task's captures are released outside the lock
    lock.lock();
    ++free_;
  }
}

}  // namespace quillmoor::platform
