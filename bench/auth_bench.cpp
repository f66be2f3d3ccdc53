// Times the account state's hot paths and the executor's hand-over. Prints one JSON object:
// nanoseconds per reserve-and-abort cycle, per ignored callback URL, per answering callback
// (the reservation included), and the executor's median spawn-to-run time in nanoseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "platform/memory_keychain.h"
#include "platform/thread_executor.h"

namespace {

using namespace quillmoor;
using Clock = std::chrono::steady_clock;

// Best of seven rounds of at least 200 ms each, in nanoseconds per call of `step`.
template <typename Step>
double time_per_call(Step&& step) {
  // Rounds shorter than 200 ms are not counted: the repetitions double and the round is run again.
  // At 1 µs per call, 64 reps grow to 262144 before a round counts.
  double best = 1e300;
  std::size_t reps = 64;
  for (int round = 0; round < 7; ++round) {
    const auto start = Clock::now();
    for (std::size_t r = 0; r < reps; ++r) step();
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    if (elapsed.count() < 2e8) {
      reps *= 2;
      --round;
      continue;
    }
    best = std::min(best, elapsed.count() / static_cast<double>(reps));
  }
  return best;
}

std::string state_of(const std::string& url) {
  // Works because app_state is the last pair of the start URL's query, so the value runs to the
  // end.
  return url.substr(url.find("app_state=") + 10);
}

}  // namespace

int main() {
  // No HTTP client is given; reserve_attempt only builds its start URL from the service address.
  auth::Auth account(nullptr, std::make_shared<platform::MemoryKeychain>(),
                     "https://accounts.test");

  const double reserve = time_per_call([&] {
    auto reservation = account.reserve_attempt(auth::Provider::Google, account.requester());
    // Ending each attempt frees the pending slot for the next reservation.
    account.abort_attempt(reservation->attempt);
  });

  // Keeps one attempt pending, so the ignored callbacks are measured against a real pending
  // attempt whose state they do not carry.
  auto waiting = account.reserve_attempt(auth::Provider::Google, account.requester());
  const std::string ignored = "quillmoor-desktop://auth-callback?state=" + std::string(43, 'x') +
                              "&code=" + std::string(43, 'c');
  const double ignore = time_per_call([&] { account.callback(ignored); });
  // Frees the slot; otherwise every reservation below would be refused with the in-progress
  // message.
  account.abort_attempt(waiting->attempt);

  const std::string code(43, 'c');
  const double answer = time_per_call([&] {
    // A fresh reservation each time, because each attempt gets its own random app state.
    auto reservation = account.reserve_attempt(auth::Provider::Google, account.requester());
    account.callback("quillmoor-desktop://auth-callback?state=" + state_of(reservation->url) +
                     "&code=" + code);
  });

  platform::ThreadExecutor executor;
  std::vector<double> handovers;
  for (int i = 0; i < 2000; ++i) {
    std::promise<Clock::time_point> ran;
    auto when = ran.get_future();
    const auto start = Clock::now();
    // Capturing by reference holds because when.get() waits for the task to run.
    executor.spawn([&ran] { ran.set_value(Clock::now()); });
    handovers.push_back(std::chrono::duration<double, std::nano>(when.get() - start).count());
  }
  // Out of 2000 samples, rank 1000 is the upper of the two middle values.
  std::nth_element(handovers.begin(), handovers.begin() + 1000, handovers.end());

  std::printf(
      "{\"reserve_and_abort\":%.0f,\"ignored_callback\":%.0f,\"answering_callback\":%.0f,"
      "\"spawn_to_run\":%.0f}\n",
      reserve, ignore, answer, handovers[1000]);
  return 0;
}
