#pragma once

#include <functional>
#include <memory>

#include "platform/executor.h"

namespace quillmoor::platform {

// Work that runs on the executor's threads one piece at a time, in the order it was posted. The
// main thread hands its account work here (a cancel, a callback URL): there it may wait for the
// account lock or the keyring without stopping the window, and still happens in the order the
// person or the browser asked for it.
//
// Posting never waits. The work queued so far keeps what it needs alive, so the sequence may go
// before its work has run; the executor must outlive it.
class TaskSequence {
 public:
  explicit TaskSequence(Executor& executor);
  TaskSequence(const TaskSequence&) = delete;
  TaskSequence& operator=(const TaskSequence&) = delete;

  void post(std::function<void()> work);

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

}  // namespace quillmoor::platform
