#include "auth/callback.h"

#include <algorithm>

#include "auth/messages.h"

namespace quillmoor::auth {

namespace {

bool is_code_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// What a callback URL that carries the pending attempt's state value answers.
CallbackOutcome judge(const url::Url& url, const url::FormPairs& pairs) {
  const std::string path = url.pathname();
  if (!path.empty() && path != "/") {
    return std::unexpected(UserMessage(messages::kCallbackUnexpectedPath));
  }
  const auto states =
      std::count_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "state"; });
  if (states > 1) return invalid_callback_error();
  if (url.fragment && !url.fragment->empty()) return invalid_callback_error();
  if (!url.username.empty() || !url.password.empty() || url.port) return invalid_callback_error();
  if (has_unexpected_key(pairs)) return invalid_callback_error();
  if (has_error_key(pairs)) return std::unexpected(UserMessage(messages::kCallbackDeclined));
  const auto codes = code_pairs(pairs);
  if (codes.size() == 1 && is_valid_code(codes.front().second)) {
    return AuthorizationCode{codes.front().second};
  }
  return invalid_callback_error();
}

}  // namespace

bool is_valid_code(std::string_view text) {
  return text.size() == 43 && std::all_of(text.begin(), text.end(), is_code_byte);
}

std::vector<url::FormPairs::value_type> code_pairs(const url::FormPairs& pairs) {
  std::vector<url::FormPairs::value_type> codes;
  std::copy_if(pairs.begin(), pairs.end(), std::back_inserter(codes),
               [](const auto& p) { return p.first == "code"; });
  return codes;
}

bool has_unexpected_key(const url::FormPairs& pairs) {
  return std::any_of(pairs.begin(), pairs.end(), [](const auto& p) {
    return p.first != "code" && p.first != "state" && p.first != "error";
  });
}

bool has_error_key(const url::FormPairs& pairs) {
  return std::any_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "error"; });
}

CallbackOutcome invalid_callback_error() {
  return std::unexpected(UserMessage(messages::kCallbackInvalid));
}

void Auth::callback(std::string_view url_text) {
  // Nothing is answered to the sender of a URL; a broken lock leaves nothing to answer.
  (void)with_state([&](AuthState& state, platform::Keychain&) {
    if (!state.pending || state.pending->attempt != state.generation) return;
    // The page that waits for this sign-in has gone: nothing may come of it any more.
    if (abandoned(state.pending->requester)) return;
    const auto url = url::parse(url_text);
    if (!url) return;
    if (url->scheme != config::URL_SCHEME || url->host != "auth-callback") return;
    const auto pairs = url::form_urlencoded_parse(url->query.value_or(""));
    // Only a URL that carries this attempt's state value may end it; anything else could come
    // from anyone who can open a link on this machine.
    const auto state_pair =
        std::find_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "state"; });
    if (state_pair == pairs.end() || state_pair->second != state.pending->app_state) return;

    CallbackOutcome outcome = judge(*url, pairs);
    auto sender = std::move(state.pending->sender);
    state.pending.reset();
    std::move(sender).send(std::move(outcome));
  });
}

}  // namespace quillmoor::auth
