#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/executor.h"

namespace quillmoor::platform {

// The executor of the program. Tasks may block for as long as they like (a request, the sign-in
// wait, a dialog), so no task may ever wait for a free thread: each pool starts a new thread
// whenever every thread it has is busy, and keeps finished threads for later work. Blocking jobs
// get a pool of their own so they never compete with the command tasks.
//
// Destruction runs every task already handed over, then joins all threads.
class ThreadExecutor final : public Executor {
 public:
  ThreadExecutor() = default;
  ThreadExecutor(const ThreadExecutor&) = delete;
  ThreadExecutor& operator=(const ThreadExecutor&) = delete;
  ~ThreadExecutor() override = default;

  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> job) override;

  // Threads started so far, for tests and benchmarks.
  std::size_t task_threads() const { return tasks_.thread_count(); }
  std::size_t blocking_threads() const { return blocking_.thread_count(); }

 private:
  class Pool {
   public:
    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool();

    void submit(std::function<void()> work);
    std::size_t thread_count() const;

   private:
    void run_worker();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t free_ = 0;  // threads not running work: waiting, or about to wait
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
  };

  // Declared in this order so that the task pool, whose tasks may hand jobs to the blocking
  // pool, is drained first.
  Pool blocking_;
  Pool tasks_;
};

}  // namespace quillmoor::platform
