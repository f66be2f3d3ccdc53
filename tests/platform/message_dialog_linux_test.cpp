#include "platform/linux/message_dialog_linux.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/glib_ptr.h"
#include "platform/linux/main_thread_linux.h"
#include "platform/linux/toolkit.h"

namespace quillmoor::platform {
namespace {

struct ShownDialog {
  std::string title;
  std::string text;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  std::vector<std::string> buttons;  // labels, in the order of the button row
  bool modal = false;
  std::string focused;  // the label of the button with the keyboard focus
  bool focus_shown = false;
};

GtkMessageDialog* find_dialog() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkMessageDialog* found = nullptr;
  for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_MESSAGE_DIALOG(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

ShownDialog describe(GtkMessageDialog* dialog) {
  ShownDialog shown;
  shown.title = gtk_window_get_title(GTK_WINDOW(dialog));
  GtkMessageType type{};
  gchar* text = nullptr;
  g_object_get(dialog, "message-type", &type, "text", &text, nullptr);
  shown.type = type;
  shown.text = text != nullptr ? text : "";
  g_free(text);
  shown.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  if (focus != nullptr && GTK_IS_BUTTON(focus))
    shown.focused = gtk_button_get_label(GTK_BUTTON(focus));
  shown.focus_shown = gtk_window_get_focus_visible(GTK_WINDOW(dialog));
  for (const int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    shown.buttons.emplace_back(button != nullptr ? gtk_button_get_label(GTK_BUTTON(button)) : "");
  }
  return shown;
}

// Shows the dialog over `parent` from a worker, waits on the main loop until it is on screen,
// describes it, answers it with `response` and returns what the worker received.
std::expected<DialogChoice, DialogError> show_and_answer(const DialogSpec& spec, int response,
                                                         ShownDialog& shown,
                                                         GtkWindow* parent = nullptr) {
  GlibMainThread main_thread;
  GtkMessageDialogFacility facility(main_thread, [parent] { return parent; });
  std::optional<std::expected<DialogChoice, DialogError>> result;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread worker([&] {
    auto choice = facility.show_blocking(spec);
    main_thread.post([&, choice] {
      result = choice;
      g_main_loop_quit(loop);
    });
  });
  struct Poll {
    ShownDialog* shown;
    int response;
    bool answered = false;
  } poll{&shown, response};
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Poll*>(data);
        GtkMessageDialog* dialog = find_dialog();
        if (dialog == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(dialog)))
          return G_SOURCE_CONTINUE;
        *p->shown = describe(dialog);
        gtk_dialog_response(GTK_DIALOG(dialog), p->response);
        p->answered = true;
        return G_SOURCE_REMOVE;
      },
      &poll);
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
  EXPECT_TRUE(poll.answered);
  EXPECT_EQ(find_dialog(), nullptr) << "the dialog stays after its answer";
  return *result;
}

class GtkMessageDialogFacilityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(toolkit::init()) << "no display"; }
};

TEST_F(GtkMessageDialogFacilityTest, ShowsAWarningWithTheTwoLabelsAndAnswersTheChoice) {
  const DialogSpec spec{
      "Delete account?", "This removes everything.", DialogKind::Warning, "Delete", "Keep", {}};
  const struct {
    const char* name;
    int response;
    DialogChoice choice;
  } cases[] = {
      {"ok button", GTK_RESPONSE_OK, DialogChoice::Ok},
      {"cancel button", GTK_RESPONSE_CANCEL, DialogChoice::Other},
      {"closed", GTK_RESPONSE_DELETE_EVENT, DialogChoice::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShownDialog shown;
    const auto choice = show_and_answer(spec, c.response, shown);
    ASSERT_TRUE(choice.has_value()) << choice.error().description;
    EXPECT_EQ(*choice, c.choice);
    EXPECT_EQ(shown.title, "Delete account?");
    EXPECT_EQ(shown.text, "This removes everything.");
    EXPECT_EQ(shown.type, GTK_MESSAGE_WARNING);
    EXPECT_TRUE(shown.modal);
    EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Keep", "Delete"}));
    // A stray Return must not answer OK: the other button has the focus, and shows it.
    EXPECT_EQ(shown.focused, "Keep");
    EXPECT_TRUE(shown.focus_shown);
  }
}

// Runs the main loop until `done` holds, or for at most `seconds`.
bool iterate_until(const std::function<bool()>& done, int seconds = 10) {
  const gint64 end = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10000);
  }
  return done();
}

TEST_F(GtkMessageDialogFacilityTest, GivesTheKeyboardBackToTheWindowItWasShownOver) {
  // On this display no window manager hands the focus back when the dialog goes.
  GtkWindow* window = toolkit::new_window(gtk_label_new("behind the dialog"));
  toolkit::present(window);
  ASSERT_TRUE(iterate_until([&] { return gtk_window_is_active(window); })) << "never active";
  ShownDialog shown;
  const auto choice = show_and_answer({"t", "m", DialogKind::Warning, "OK", "Cancel", {}},
                                      GTK_RESPONSE_CANCEL, shown, window);
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(shown.focused, "Cancel");
  EXPECT_TRUE(iterate_until([&] { return gtk_window_is_active(window); }))
      << "the window did not get the keyboard back";
  toolkit::destroy(window);
}

// What the program does when the page that asked for the dialog goes: one it no longer wants is
// never shown, and one already open closes as if declined.
TEST_F(GtkMessageDialogFacilityTest, ADialogNobodyWantsAnyMoreIsNotShownOrIsClosedAsCancel) {
  GlibMainThread main_thread;
  GtkMessageDialogFacility facility(main_thread, [] { return nullptr; });
  bool wanted = false;
  std::atomic<int> asked{0};
  DialogSpec spec{"t", "m", DialogKind::Warning, "OK", "Cancel", [&] {
                    ++asked;
                    return wanted;
                  }};
  // The answer is read on this thread, which runs the main loop.
  std::optional<std::expected<DialogChoice, DialogError>> choice;
  const auto ask = [&] {
    return std::thread([&] {
      auto answer = facility.show_blocking(spec);
      main_thread.post([&choice, answer] { choice = answer; });
    });
  };
  std::thread unwanted = ask();
  ASSERT_TRUE(iterate_until([&] { return choice.has_value(); })) << "never answered";
  unwanted.join();
  EXPECT_EQ(*choice, DialogChoice::Other);
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(find_dialog(), nullptr);

  wanted = true;
  choice.reset();
  std::thread open = ask();
  ASSERT_TRUE(iterate_until([&] { return find_dialog() != nullptr; })) << "never shown";
  facility.close_all();
  ASSERT_TRUE(iterate_until([&] { return choice.has_value(); })) << "never answered";
  open.join();
  EXPECT_EQ(*choice, DialogChoice::Other);
  EXPECT_EQ(find_dialog(), nullptr);
  facility.close_all();  // with none open, nothing happens
}

TEST_F(GtkMessageDialogFacilityTest, RefusesToBlockTheMainThread) {
  GlibMainThread main_thread;
  GtkMessageDialogFacility facility(main_thread, [] { return nullptr; });
  // This thread owns the default context while it iterates it, as the GTK main loop does.
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  const auto choice = facility.show_blocking({"t", "m", DialogKind::Warning, "OK", "Cancel", {}});
  g_main_context_release(g_main_context_default());
  EXPECT_FALSE(choice.has_value());
}

TEST_F(GtkMessageDialogFacilityTest, FailsWhenTheMainThreadTakesNoWork) {
  GlibMainThread main_thread;
  main_thread.stop();
  GtkMessageDialogFacility facility(main_thread, [] { return nullptr; });
  std::optional<std::expected<DialogChoice, DialogError>> choice;
  std::thread([&] {
    choice = facility.show_blocking({"t", "m", DialogKind::Warning, "OK", "No", {}});
  }).join();
  ASSERT_TRUE(choice.has_value());
  EXPECT_FALSE(choice->has_value());
}

}  // namespace
}  // namespace quillmoor::platform
