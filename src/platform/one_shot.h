#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// A channel that carries at most one value from one sender to one receiver. Sending never
// waits; a value sent after the receiver is gone is dropped; a receiver whose sender is dropped
// without sending sees the channel closed.
namespace quillmoor::platform {

enum class ReceiveError {
  Empty,   // nothing sent yet (try_receive) or nothing before the deadline (receive_*)
  Closed,  // the sender was dropped without sending, or the value was already taken
};

namespace one_shot_detail {

template <typename T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  bool taken = false;
};

}  // namespace one_shot_detail

template <typename T>
class OneShotReceiver;

template <typename T>
class OneShotSender {
 public:
  OneShotSender() = default;
  OneShotSender(OneShotSender&& other) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  // Hands the value over and gives up the sender. Returns false when the receiver is already
  // gone (or the sender was used before); the value is then dropped.
  bool send(T value) && {
    auto shared = std::move(shared_);
    if (!shared) return false;
    bool receiver_alive = false;
    {
      std::lock_guard lock(shared->mutex);
      receiver_alive = !shared->receiver_gone;
      if (receiver_alive) shared->value.emplace(std::move(value));
      shared->sender_gone = true;
    }
    shared->ready.notify_all();
    return receiver_alive;
  }

  explicit operator bool() const { return shared_ != nullptr; }

 private:
  template <typename U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_one_shot();
  explicit OneShotSender(std::shared_ptr<one_shot_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}

  void close() {
    auto shared = std::move(shared_);
    if (!shared) return;
    {
      std::lock_guard lock(shared->mutex);
      shared->sender_gone = true;
    }
    shared->ready.notify_all();
  }

  std::shared_ptr<one_shot_detail::Shared<T>> shared_;
};

template <typename T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() { close(); }

  // Takes the value if it has been sent; never waits.
  std::expected<T, ReceiveError> try_receive() {
    if (!shared_) return std::unexpected(ReceiveError::Closed);
    std::lock_guard lock(shared_->mutex);
    return take();
  }

  // Waits on the steady clock until the value arrives, the sender is dropped, or the deadline.
  std::expected<T, ReceiveError> receive_until(std::chrono::steady_clock::time_point deadline) {
    if (!shared_) return std::unexpected(ReceiveError::Closed);
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait_until(lock, deadline, [this] { return settled(); });
    return take();
  }

  std::expected<T, ReceiveError> receive_for(std::chrono::steady_clock::duration timeout) {
    return receive_until(std::chrono::steady_clock::now() + timeout);
  }

 private:
  template <typename U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_one_shot();
  explicit OneShotReceiver(std::shared_ptr<one_shot_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}

  void close() {
    auto shared = std::move(shared_);
    if (!shared) return;
    std::lock_guard lock(shared->mutex);
    shared->receiver_gone = true;
    shared->value.reset();
  }

  bool settled() const { return shared_->value.has_value() || shared_->sender_gone; }

  // Called with the mutex held.
  std::expected<T, ReceiveError> take() {
    if (shared_->value) {
      T value = std::move(*shared_->value);
      shared_->value.reset();
      shared_->taken = true;
      return value;
    }
    if (shared_->sender_gone || shared_->taken) return std::unexpected(ReceiveError::Closed);
    return std::unexpected(ReceiveError::Empty);
  }

  std::shared_ptr<one_shot_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto shared = std::make_shared<one_shot_detail::Shared<T>>();
  return {OneShotSender<T>(shared), OneShotReceiver<T>(shared)};
}

}  // namespace quillmoor::platform
