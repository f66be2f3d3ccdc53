/*
 * A recording fake for the platform URL opener. open_url logs each URL under the mutex, wakes
 * anyone waiting, then either fails or runs the test's hook. Tests read the log with opened() or
 * block in wait_for_open until enough URLs have arrived.
 */
#include "support/fake_url_opener.h"

#include <utility>

namespace quillmoor::testing {

std::expected<void, platform::OpenError> FakeUrlOpener::open_url(std::string_view url) {
  std::function<void(const std::string&)> hook;
  bool failing = false;
  {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(url);
    // The hook and flag are copied under the lock and used after it is released, so a hook that
    // calls back into this non-recursive mutex does not deadlock.
    hook = hook_;
    failing = failing_;
  }
  changed_.notify_all();
  // A failing open is still recorded and waiters are still woken, but the hook does not run.
  if (failing) return std::unexpected(platform::OpenError{"told to fail"});
  if (hook) hook(std::string(url));
  return {};
}

void FakeUrlOpener::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

void FakeUrlOpener::on_open(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<std::string> FakeUrlOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::optional<std::string> FakeUrlOpener::wait_for_open(
    std::size_t count, std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return opened_.size() >= count; })) {
    return std::nullopt;
  }
  // count is 1-based: count 2 answers the second URL opened.
  return opened_[count - 1];
}

}  // namespace quillmoor::testing
