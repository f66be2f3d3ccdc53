/*
 * Answers show_blocking calls according to a mode the test sets, and records every spec that is
 * shown. Each call takes the next id in results_. Accept, Decline and Fail fill the result at
 * once; Wait queues the id in open_ until answer or fail_open_dialog fills it, oldest first. A
 * single mutex and condition variable connect the blocked callers to the test thread.
 */
#include "support/fake_message_dialog.h"

namespace quillmoor::testing {

std::expected<platform::DialogChoice, platform::DialogError> FakeMessageDialog::show_blocking(
    const platform::DialogSpec& spec) {
  // As the real facility does on the main thread: whoever asked has gone, nothing is shown.
  if (spec.still_wanted && !spec.still_wanted()) return platform::DialogChoice::Other;
  std::unique_lock lock(mutex_);
  shown_.push_back(spec);
  const std::size_t id = results_.size();
  results_.emplace_back();
  switch (mode_) {
    case Mode::Accept:
      results_[id] = platform::DialogChoice::Ok;
      break;
    case Mode::Decline:
      results_[id] = platform::DialogChoice::Other;
      break;
    case Mode::Fail:
      results_[id] = std::unexpected(platform::DialogError{"told to fail"});
      break;
    case Mode::Wait:
      open_.push_back(id);
      break;
  }
  changed_.notify_all();
  // Every notify wakes all waiters, but each one checks only its own id, so answering one dialog
  // releases only its caller.
  changed_.wait(lock, [&] { return results_[id].has_value(); });
  return *results_[id];
}

void FakeMessageDialog::set_mode(Mode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

bool FakeMessageDialog::answer(platform::DialogChoice choice) {
  {
    std::lock_guard lock(mutex_);
    if (open_.empty()) return false;
    results_[open_.front()] = choice;
    open_.pop_front();
  }
  changed_.notify_all();
  return true;
}

bool FakeMessageDialog::fail_open_dialog() {
  {
    std::lock_guard lock(mutex_);
    if (open_.empty()) return false;
    results_[open_.front()] = std::unexpected(platform::DialogError{"told to fail"});
    open_.pop_front();
  }
  changed_.notify_all();
  return true;
}

// Counts every spec shown so far, not only the open ones; returns false if the timeout passes
// first.
bool FakeMessageDialog::wait_until_shown(std::size_t count,
                                         std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return shown_.size() >= count; });
}

std::vector<platform::DialogSpec> FakeMessageDialog::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

}  // namespace quillmoor::testing
