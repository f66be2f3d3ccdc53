#include "platform/thread_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

namespace quillmoor::platform {
namespace {

using namespace std::chrono_literals;

// Every participant waits until all have arrived; answers false if that takes too long.
class Rendezvous {
 public:
  explicit Rendezvous(int expected) : expected_(expected) {}
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (++arrived_ == expected_) all_.notify_all();
    return all_.wait_for(lock, 10s, [this] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  int arrived_ = 0;
  const int expected_;
};

TEST(ThreadExecutor, RunsAsManyBlockingTasksAtOnceAsAreGiven) {
  constexpr int kTasks = 40;
  Rendezvous rendezvous(kTasks);
  std::atomic<int> met{0};
  {
    ThreadExecutor executor;
    for (int i = 0; i < kTasks; ++i) {
      executor.spawn([&] {
        if (rendezvous.arrive_and_wait()) ++met;
      });
    }
  }
  // A pool with fewer threads than tasks would leave some of them waiting for the others.
  EXPECT_EQ(met.load(), kTasks);
}

TEST(ThreadExecutor, BlockingJobsRunBesideTasksThatWaitForThem) {
  ThreadExecutor executor;
  constexpr int kTasks = 8;
  std::vector<std::future<bool>> answers;
  Rendezvous all_tasks_waiting(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    auto done = std::make_shared<std::promise<bool>>();
    answers.push_back(done->get_future());
    executor.spawn([&executor, &all_tasks_waiting, done] {
      std::promise<int> job_result;
      auto job_answer = job_result.get_future();
      // The jobs only start once every task is parked, so no task can lend its thread.
      const bool parked = all_tasks_waiting.arrive_and_wait();
      executor.spawn_blocking([&job_result] { job_result.set_value(7); });
      done->set_value(parked && job_answer.wait_for(10s) == std::future_status::ready &&
                      job_answer.get() == 7);
    });
  }
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(answer.get());
  }
  EXPECT_GE(executor.blocking_threads(), 1u);
}

TEST(ThreadExecutor, DestructionRunsEverythingHandedOverIncludingWorkSpawnedMeanwhile) {
  std::atomic<int> ran{0};
  {
    ThreadExecutor executor;
    for (int i = 0; i < 10; ++i) {
      executor.spawn([&] {
        std::this_thread::sleep_for(20ms);
        executor.spawn([&] { ++ran; });
        executor.spawn_blocking([&] { ++ran; });
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran.load(), 30);
}

TEST(ThreadExecutor, ReleasesATaskCapturesOnceItHasRun) {
  ThreadExecutor executor;
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  std::promise<void> ran;
  executor.spawn([token = std::move(token), &ran] { ran.set_value(); });
  ran.get_future().wait();
  // The worker drops the task right after it returns; give it a moment to do so.
  for (int i = 0; i < 1000 && !watch.expired(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace quillmoor::platform
