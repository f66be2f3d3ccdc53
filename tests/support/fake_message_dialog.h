#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/message_dialog.h"

namespace quillmoor::testing {

// A dialog the test answers. In Wait mode show_blocking blocks until the test answers the
// oldest open dialog; the other modes answer at once.
class FakeMessageDialog final : public platform::MessageDialog {
 public:
  enum class Mode { Accept, Decline, Fail, Wait };

  explicit FakeMessageDialog(Mode mode = Mode::Wait) : mode_(mode) {}

  std::expected<platform::DialogChoice, platform::DialogError> show_blocking(
      const platform::DialogSpec& spec) override;

  void set_mode(Mode mode);
  // Answers the oldest open dialog (Wait mode); false when none is open.
  bool answer(platform::DialogChoice choice);
  bool fail_open_dialog();

  // Waits until at least `count` dialogs were shown in all.
  bool wait_until_shown(std::size_t count = 1,
                        std::chrono::steady_clock::duration timeout = std::chrono::seconds(10));
  std::vector<platform::DialogSpec> shown() const;

 private:
  using Result = std::expected<platform::DialogChoice, platform::DialogError>;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Mode mode_;
  std::vector<platform::DialogSpec> shown_;
  std::deque<std::size_t> open_;                // ids of dialogs still waiting, oldest first
  std::vector<std::optional<Result>> results_;  // by id, set once answered
};

}  // namespace quillmoor::testing
