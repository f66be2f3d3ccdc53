// Delivers arbitrary text as a callback URL to a pending sign-in attempt. "{S}" in the input
// stands for the attempt's state value and "{C}" for a well-formed code, so that the fuzzer
// reaches the rules behind the state check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "auth/auth.h"
#include "auth/callback.h"
#include "auth/messages.h"
#include "platform/memory_keychain.h"

namespace {

using namespace quillmoor;

std::string expand(std::string_view input, std::string_view state) {
  std::string out;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto rest = input.substr(i);
    if (rest.starts_with("{S}")) {
      out += state;
      i += 2;
    } else if (rest.starts_with("{C}")) {
      out += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auth::Auth account(nullptr, std::make_shared<platform::MemoryKeychain>(),
                     "https://accounts.test");
  auto reservation = account.reserve_attempt(auth::Provider::Google, account.requester());
  check(reservation.has_value());
  const auto at = reservation->url.find("app_state=");
  const std::string state = reservation->url.substr(at + 10);

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  account.callback(expand(input, state));

  const auto [generation, pending] = account
                                         .with_state([](auth::AuthState& s, platform::Keychain&) {
                                           return std::pair(s.generation, s.pending.has_value());
                                         })
                                         .value();
  check(generation == 1);
  auto outcome = reservation->receiver.try_receive();
  // Answered exactly when the attempt is no longer pending.
  check(outcome.has_value() != pending);
  if (outcome) {
    if (*outcome) {
      check(auth::is_valid_code((*outcome)->text));
    } else {
      const auto& text = outcome->error().text;
      check(text == auth::messages::kCallbackInvalid || text == auth::messages::kCallbackDeclined ||
            text == auth::messages::kCallbackUnexpectedPath);
    }
  }
  return 0;
}
