#include "platform/task_sequence.h"

#include <deque>
#include <mutex>
#include <utility>

namespace quillmoor::platform {

struct TaskSequence::Queue {
  explicit Queue(Executor& runner) : executor(runner) {}

  // Runs the queue down to empty on one executor thread; whoever posts into an idle queue
  // starts this.
  static void drain(const std::shared_ptr<Queue>& self) {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(self->mutex);
        if (self->waiting.empty()) {
          self->running = false;
          return;
        }
        work = std::move(self->waiting.front());
        self->waiting.pop_front();
      }
      work();
    }
  }

  Executor& executor;
  std::mutex mutex;
  std::deque<std::function<void()>> waiting;  // guarded by mutex
  bool running = false;                       // guarded by mutex: a drain is under way
};

TaskSequence::TaskSequence(Executor& executor) : queue_(std::make_shared<Queue>(executor)) {}

void TaskSequence::post(std::function<void()> work) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->waiting.push_back(std::move(work));
    if (queue_->running) return;
    queue_->running = true;
  }
  queue_->executor.spawn([queue = queue_] { Queue::drain(queue); });
}

}  // namespace quillmoor::platform
