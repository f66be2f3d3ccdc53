#pragma once

#include <expected>
#include <functional>
#include <string>

namespace quillmoor::platform {

enum class DialogKind { Warning };

struct DialogSpec {
  std::string title;
  std::string message;
  DialogKind kind = DialogKind::Warning;
  std::string ok_label;      // the OK-role button
  std::string cancel_label;  // the Cancel-role button
  // Asked on the main thread just before the dialog is shown; false (whoever asked has gone)
  // answers Other without showing it. None: always shown.
  std::function<bool()> still_wanted;
};

enum class DialogChoice { Ok, Other };

struct DialogError {
  std::string description;  // diagnostics only
};

// A native modal dialog. show_blocking is called from a worker (never the main thread): the
// dialog is shown from the main thread and the call blocks until the user has chosen. An error
// means no choice was delivered (no display, the main thread no longer takes work, ...).
class MessageDialog {
 public:
  virtual ~MessageDialog() = default;
  virtual std::expected<DialogChoice, DialogError> show_blocking(const DialogSpec& spec) = 0;
};

}  // namespace quillmoor::platform
