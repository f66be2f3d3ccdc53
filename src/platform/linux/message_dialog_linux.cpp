#include "platform/linux/message_dialog_linux.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <vector>

#include "platform/linux/toolkit.h"

namespace quillmoor::platform {
namespace {

using Pending = std::shared_ptr<std::promise<DialogChoice>>;

// Marks the dialogs a facility shows, so that it finds them again among the toplevels.
constexpr const char* SHOWN_BY = "quillmoor-dialog-facility";

void on_response(GtkDialog* dialog, int response, gpointer data) noexcept {
  auto* pending = static_cast<Pending*>(data);
  // The keyboard goes back to the window the dialog was shown over, which nobody else gives it
  // on a display without a window manager: the person goes on from the control they left.
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
  (*pending)->set_value(response == GTK_RESPONSE_OK ? DialogChoice::Ok : DialogChoice::Other);
  // Answered once: later signals (the destroy below emits none) must not touch the promise.
  g_signal_handlers_disconnect_by_data(dialog, data);
  toolkit::destroy(GTK_WINDOW(dialog));
  if (parent != nullptr) toolkit::present(parent);
}

void free_pending(gpointer data, GClosure*) noexcept {
  delete static_cast<Pending*>(data);
}

void show(const DialogSpec& spec, GtkWindow* parent, Pending pending, const void* facility) {
  if (spec.still_wanted && !spec.still_wanted()) {
    pending->set_value(DialogChoice::Other);
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", spec.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  g_object_set_data(G_OBJECT(dialog), SHOWN_BY, const_cast<void*>(facility));
  toolkit::set_accessible_name(GTK_WINDOW(dialog), spec.title);
  GtkWidget* cancel =
      gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.ok_label.c_str(), GTK_RESPONSE_OK);
  // A stray Return answers the cancel button: the OK button only ever answers a choice made
  // for it, with the pointer or by moving the focus to it first.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_widget_grab_focus(cancel);
  // Closing the dialog without a button answers GTK_RESPONSE_DELETE_EVENT: not the OK button.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response),
                        new Pending(std::move(pending)), free_pending, GConnectFlags{});
  toolkit::present(GTK_WINDOW(dialog));
  // The focused button shows it from the start, not only once a key has been pressed.
  gtk_window_set_focus_visible(GTK_WINDOW(dialog), TRUE);
}

}  // namespace

GtkMessageDialogFacility::GtkMessageDialogFacility(MainThread& main_thread,
                                                   std::function<GtkWindow*()> parent)
    : main_thread_(main_thread), parent_(std::move(parent)) {}

std::expected<DialogChoice, DialogError> GtkMessageDialogFacility::show_blocking(
    const DialogSpec& spec) {
  if (g_main_context_is_owner(g_main_context_default())) {
    return std::unexpected(DialogError{"show_blocking called on the main thread"});
  }
  auto pending = std::make_shared<std::promise<DialogChoice>>();
  auto chosen = pending->get_future();
  const bool posted = main_thread_.post([spec, parent = parent_, pending, this]() {
    show(spec, parent ? parent() : nullptr, pending, this);
  });
  if (!posted) return std::unexpected(DialogError{"the main thread takes no more work"});
  try {
    return chosen.get();
  } catch (const std::future_error& error) {
    // The work was dropped unrun, or the dialog went away unanswered.
    return std::unexpected(DialogError{error.what()});
  }
}

void GtkMessageDialogFacility::close_all() {
  GList* toplevels = gtk_window_list_toplevels();
  std::vector<GtkDialog*> shown;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_DIALOG(item->data) && g_object_get_data(G_OBJECT(item->data), SHOWN_BY) == this) {
      shown.push_back(GTK_DIALOG(g_object_ref(item->data)));
    }
  }
  g_list_free(toplevels);
  // Answering destroys the dialog, so the list is taken first.
  for (GtkDialog* dialog : shown) {
    gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
    g_object_unref(dialog);
  }
}

}  // namespace quillmoor::platform
