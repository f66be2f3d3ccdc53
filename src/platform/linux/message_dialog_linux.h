#pragma once

#include <functional>

#include "platform/main_thread.h"
#include "platform/message_dialog.h"

typedef struct _GtkWindow GtkWindow;

namespace quillmoor::platform {

// A GTK warning dialog with the two custom buttons, modal over the window that `parent`
// answers (on the main thread; it may answer none).
class GtkMessageDialogFacility final : public MessageDialog {
 public:
  GtkMessageDialogFacility(MainThread& main_thread, std::function<GtkWindow*()> parent);
  std::expected<DialogChoice, DialogError> show_blocking(const DialogSpec& spec) override;
  // Closes every dialog of this facility that is still open as its Cancel button would, and
  // answers its caller so. Main thread.
  void close_all();

 private:
  MainThread& main_thread_;
  std::function<GtkWindow*()> parent_;
};

}  // namespace quillmoor::platform
