#include "platform/task_sequence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread_executor.h"

namespace quillmoor::platform {
namespace {

using namespace std::chrono_literals;

TEST(TaskSequence, RunsOnePieceAtATimeInOrderWithoutMakingThePosterWait) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<int> ran;
  std::vector<std::thread::id> threads;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  const auto poster = std::this_thread::get_id();
  {
    ThreadExecutor executor;
    TaskSequence sequence(executor);
    const auto piece = [&](int number, bool blocks) {
      return [&, number, blocks] {
        if (inside.fetch_add(1) != 0) overlapped = true;
        if (blocks) released.wait();
        {
          std::lock_guard lock(mutex);
          ran.push_back(number);
          threads.push_back(std::this_thread::get_id());
        }
        inside.fetch_sub(1);
      };
    };
    // The first piece waits, as a keyring call can; everything posted after it waits its turn,
    // while posting goes on.
    sequence.post(piece(0, true));
    for (int number = 1; number < 50; ++number) sequence.post(piece(number, false));
    std::this_thread::sleep_for(50ms);
    {
      std::lock_guard lock(mutex);
      EXPECT_TRUE(ran.empty());
    }
    release.set_value();
    // And once the queue ran dry, a later piece starts it again.
    for (int spin = 0; spin < 1000; ++spin) {
      {
        std::lock_guard lock(mutex);
        if (ran.size() == 50) break;
      }
      std::this_thread::sleep_for(5ms);
    }
    sequence.post(piece(50, false));
  }  // the executor runs what is still queued before it goes
  std::vector<int> expected;
  for (int number = 0; number <= 50; ++number) expected.push_back(number);
  EXPECT_EQ(ran, expected);
  EXPECT_FALSE(overlapped);
  for (const auto& thread : threads) EXPECT_NE(thread, poster);
}

TEST(TaskSequence, WorkStillQueuedOutlivesTheSequence) {
  std::atomic<int> ran{0};
  {
    ThreadExecutor executor;
    {
      TaskSequence sequence(executor);
      for (int i = 0; i < 20; ++i) sequence.post([&ran] { ++ran; });
    }
  }
  EXPECT_EQ(ran.load(), 20);
}

}  // namespace
}  // namespace quillmoor::platform
