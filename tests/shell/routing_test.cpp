/*
 * Sends callback URLs and later launches through handle_deep_link and on_second_instance, against
 * a real main window and a real Auth. Each test first opens the main window and puts another
 * window in front of it. It then reserves a login attempt, reads the attempt's state value from
 * the reservation URL, and builds callback URLs that carry that state. The tests watch both the
 * attempt's receiver and which window is active. The routes must bring the main window forward
 * even when the callback has to wait for the account lock, and a payload that does not parse as a
 * list of URLs must change nothing at all.
 */
#include "shell/routing.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.h"
#include "platform/linux/toolkit.h"
#include "platform/memory_keychain.h"
#include "platform/task_sequence.h"
#include "platform/thread_executor.h"
#include "shell/web_window.h"
#include "url/url.h"
#include "window_test_support.h"

namespace quillmoor::shell {
namespace {

using namespace std::chrono_literals;

// Two different 43-character codes, so a test can tell which callback answered the attempt.
const std::string kCode(43, 'C');
const std::string kOtherCode(43, 'D');

std::string callback_url(const std::string& state, const std::string& code = kCode) {
  return "quillmoor-desktop://auth-callback?code=" + code + "&state=" + state;
}

// Deep links arrive as a JSON array of URL strings; dump serialises the array to that text.
std::string payload(const nlohmann::json& urls) {
  return urls.dump();
}

// Callback URLs and later launches reaching a real window and the account state.
class RoutingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(platform::toolkit::init()) << "no display"; }

  void SetUp() override {
    layer_.open(testing::main_window_settings());
    // Another window holds the focus until a route brings the main one to the front.
    other_ = platform::toolkit::new_window(gtk_label_new("another program"));
    platform::toolkit::present(other_);
    // Waits until the other window has the focus and the main window does not, so a later
    // main_active() can only come from a route.
    ASSERT_TRUE(testing::run_main_loop_until(
        [&] { return gtk_window_is_active(other_) && !main_active(); }));
  }
  void TearDown() override { platform::toolkit::destroy(other_); }

  // Runs the loop a while, so that a focus change that is coming has come.
  void settle() {
    // The predicate is never true, so this runs the loop until the limit of 300 is reached.
    testing::run_main_loop_until([] { return false; }, 300);
  }
  bool main_active() {
    WebWindow* window = layer_.find("main");
    return window != nullptr && gtk_window_is_active(window->gtk_window());
  }

  // A pending attempt and the state value its callback must carry.
  std::pair<auth::Reservation, std::string> reserve() {
    auto reservation = auth_.reserve_attempt(auth::Provider::Google, auth_.requester());
    EXPECT_TRUE(reservation);
    std::string state;
    const auto url = url::parse(reservation->url);
    // The state is the app_state query parameter of the reservation URL. If the parameter is
    // absent, state stays empty.
    for (const auto& [key, value] : url::form_urlencoded_parse(url->query.value_or(""))) {
      if (key == "app_state") state = value;
    }
    return {std::move(*reservation), state};
  }

  WebLayer layer_{WebLayerHandlers{
      .serve =
          [](std::string_view) {
            return PageResponse{200, "text/html", {}, {}};
          },
      .invoke = [](WebWindow&, std::string_view, std::string_view,
                   CommandReply reply) { reply(std::string("null")); },
      .all_closed = {},
      .page_loaded = {},
      .web_process_ended = {},
  }};
  auth::Auth auth_{nullptr, std::make_shared<platform::MemoryKeychain>(), "https://127.0.0.1:1"};
  platform::ThreadExecutor executor_;
  platform::TaskSequence account_work_{executor_};
  AppHandle app_{layer_, auth_, account_work_};
  GtkWindow* other_ = nullptr;
};

TEST_F(RoutingTest, ACallbackAnswersTheAttemptAndTheWindowComesToTheFront) {
  auto [reservation, state] = reserve();
  // The second URL finds nothing pending any more and changes nothing.
  handle_deep_link(app_, payload({callback_url(state), callback_url(state, kOtherCode)}));
  // receive_for waits up to ten seconds. The first callback's code must arrive, not the second's.
  const auto outcome = reservation.receiver.receive_for(10s);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, auth::CallbackOutcome(auth::AuthorizationCode{kCode}));
  EXPECT_TRUE(testing::run_main_loop_until([&] { return main_active(); }));
}

TEST_F(RoutingTest, TheWindowComesForwardWhileAKeyringCallHoldsTheAccountLock) {
  auto [reservation, state] = reserve();
  // Another thread holds the lock, as a keyring call that waits for its unlock prompt does.
  std::promise<void> release;
  std::promise<void> holding;
  // This thread takes the account state through with_state and blocks inside it until release is
  // set or ten seconds pass. holding signals that the lock is now taken.
  std::thread keyring([&] {
    (void)auth_.with_state([&](auth::AuthState&, platform::Keychain&) {
      holding.set_value();
      release.get_future().wait_for(10s);
    });
  });
  holding.get_future().wait();

  handle_deep_link(app_, payload({callback_url(state)}));
  // The main thread went on: the window is in front, and the callback waits its turn.
  EXPECT_TRUE(testing::run_main_loop_until([&] { return main_active(); }));
  // try_receive does not wait: nothing has arrived while the lock is held.
  EXPECT_FALSE(reservation.receiver.try_receive().has_value());

  // Releasing the lock lets the waiting callback run and answer the attempt.
  release.set_value();
  keyring.join();
  const auto outcome = reservation.receiver.receive_for(10s);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, auth::CallbackOutcome(auth::AuthorizationCode{kCode}));
}

TEST_F(RoutingTest, AnEmptyPayloadOnlyFocuses) {
  auto [reservation, state] = reserve();
  // Whitespace around an empty array still parses. With no URLs, the route only focuses the
  // window.
  handle_deep_link(app_, " [ ] ");
  EXPECT_TRUE(testing::run_main_loop_until([&] { return main_active(); }));
  settle();
  EXPECT_FALSE(reservation.receiver.try_receive().has_value());
}

TEST_F(RoutingTest, AnUnreadablePayloadIsDroppedWhole) {
  auto [reservation, state] = reserve();
  // The payloads are: a list with a non-URL string, a list with a number, an unterminated array,
  // and an object. Each is expected to be rejected whole, so the valid callback beside the bad
  // entry is not applied and the window does not come forward.
  for (const std::string& text :
       {payload({callback_url(state), "not a url"}), payload({callback_url(state), 5}),
        "[\"" + callback_url(state) + "\"", std::string("{}")}) {
    SCOPED_TRACE(text);
    handle_deep_link(app_, text);
    settle();
    EXPECT_FALSE(main_active());
    EXPECT_FALSE(reservation.receiver.try_receive().has_value());
  }
}

TEST_F(RoutingTest, ALaterLaunchFocusesWithoutLookingAtItsArguments) {
  auto [reservation, state] = reserve();
  // The arguments hold a valid callback URL, yet the attempt stays unanswered: a later launch only
  // focuses the window.
  on_second_instance(app_, {"quillmoor-desktop", callback_url(state)}, "/");
  EXPECT_TRUE(testing::run_main_loop_until([&] { return main_active(); }));
  EXPECT_FALSE(reservation.receiver.try_receive().has_value());
}

TEST_F(RoutingTest, WithTheMainWindowClosedNothingIsFocused) {
  // Destroys the main window's GTK window directly. Once the loop has settled, main_window finds
  // no main window.
  platform::toolkit::destroy(layer_.find("main")->gtk_window());
  settle();
  EXPECT_EQ(main_window(app_), nullptr);
  handle_deep_link(app_, "[]");
  on_second_instance(app_, {}, "/");
  settle();
  // Neither route raised or created a window, so the other window keeps the focus.
  EXPECT_TRUE(gtk_window_is_active(other_));
}

}  // namespace
}  // namespace quillmoor::shell
