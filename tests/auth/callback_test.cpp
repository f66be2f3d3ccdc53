/*
 * Tests how Auth::callback judges an incoming URL against the one pending sign-in attempt. Each
 * case builds a fresh Attempt, which reserves an attempt and reads its app_state from the start
 * URL. fill then puts that state and a well-formed code into a URL pattern, the callback is
 * delivered, and the receiver is checked without waiting. An ignored URL must leave the attempt
 * pending, an answered one must clear it, and no callback may move the generation counter. Further
 * tests cover repeated URLs, stale or cancelled attempts, and attempts whose receiver is gone.
 */
#include "auth/callback.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "auth/messages.h"
#include "auth_test_support.h"

namespace quillmoor::auth {
namespace {

using test::answer_of;
using test::query_value;
using test::TestAuth;

// A code of the right shape: 43 characters of the base64url alphabet.
const std::string kCode = "Zx9_-abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL";

// Replaces every "{S}" with the state value and every "{C}" with kCode.
std::string fill(std::string_view pattern, std::string_view state) {
  std::string out;
  // substr clamps at the end of the pattern, so fewer than three characters remain there and no
  // placeholder can match.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 3) == "{S}") {
      out += state;
      // Adding 2 here and 1 from the loop skips the whole placeholder. Example: "a{S}b" with state
      // "X" appends "X" at i=1, moves i to 3 and then 4, and appends "b", giving "aXb".
      i += 2;
    } else if (pattern.substr(i, 3) == "{C}") {
      out += kCode;
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

struct Attempt {
  // t is declared first, so it is fully built before reservation's initialiser calls into t.auth.
  TestAuth t;
  Reservation reservation;
  std::string state;

  // value() relies on a fresh TestAuth always being able to reserve. The state comes from the
  // app_state parameter that the reserved start URL carries.
  Attempt() : reservation(t.auth.reserve_attempt(Provider::Google, t.auth.requester()).value()) {
    state = query_value(reservation.url, "app_state");
  }
};

TEST(IsValidCode, AcceptsExactlyFortyThreeAlphabetBytes) {
  const std::pair<std::string, bool> cases[] = {
      {kCode, true},
      {std::string(43, '-'), true},
      {std::string(42, 'a'), false},
      {std::string(44, 'a'), false},
      {"", false},
      {std::string(42, 'a') + "+", false},
      {std::string(42, 'a') + "=", false},
      {std::string(42, 'a') + " ", false},
      {std::string(42, 'a') + "%", false},
      {std::string(41, 'a') + "\xc3\xa9", false},  // 43 bytes, but not the alphabet
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_valid_code(text), valid);
  }
}

TEST(CallbackPairs, PicksOutCodesAndSpotsErrorAndForeignKeys) {
  // code_pairs keeps every "code" pair in order, duplicates included. Key matching is exact and
  // case-sensitive, so "Code" counts as foreign and "errors" is not an error key, while an "error"
  // key with an empty value still counts.
  const url::FormPairs pairs = {{"state", "s"}, {"code", "1"}, {"error", ""}, {"code", "2"}};
  EXPECT_EQ(code_pairs(pairs), (url::FormPairs{{"code", "1"}, {"code", "2"}}));
  EXPECT_TRUE(has_error_key(pairs));
  EXPECT_FALSE(has_unexpected_key(pairs));
  EXPECT_TRUE(has_unexpected_key({{"state", "s"}, {"Code", "1"}}));
  EXPECT_FALSE(has_error_key({{"state", "s"}, {"errors", "1"}}));
  EXPECT_EQ(invalid_callback_error(),
            CallbackOutcome(std::unexpected(UserMessage(messages::kCallbackInvalid))));
}

// The answer a callback URL gives the pending attempt; nullopt when it is ignored.
using Expected = std::optional<CallbackOutcome>;

Expected code() {
  return CallbackOutcome(AuthorizationCode{kCode});
}
Expected says(std::string_view text) {
  return CallbackOutcome(std::unexpected(UserMessage(text)));
}
const Expected kIgnored = std::nullopt;

TEST(AuthCallback, JudgesEachUrlAgainstThePendingAttempt) {
  const auto path = says(messages::kCallbackUnexpectedPath);
  const auto invalid = says(messages::kCallbackInvalid);
  const auto declined = says(messages::kCallbackDeclined);
  struct Case {
    std::string url;
    Expected answer;
  };
  // First group, accepted: key order, a trailing slash, an empty fragment marker, empty pairs from
  // doubled or edge ampersands and an upper-case scheme all still give the code, while a stray
  // percent before the state keeps it from matching. The ignored group needs an exact host and an
  // exact "state" key, and a first state value that matches. In the answered group a wrong path is
  // reported before malformed queries, and an error key is reported before a missing or bad code.
  const Case cases[] = {
      {"quillmoor-desktop://auth-callback?state={S}&code={C}", code()},
      {"quillmoor-desktop://auth-callback?code={C}&state={S}", code()},
      {"quillmoor-desktop://auth-callback/?state={S}&code={C}", code()},
      {"quillmoor-desktop://auth-callback?state={S}&code={C}#", code()},
      {"quillmoor-desktop://auth-callback?state={S}&&code={C}", code()},
      {"quillmoor-desktop://auth-callback?&state={S}&code={C}&", code()},
      {"QUILLMOOR-DESKTOP://auth-callback?state={S}&code={C}", code()},
      {"quillmoor-desktop://auth-callback?state=%{S}&code={C}", kIgnored},

      // Not this program's callback, or not this attempt's: left waiting.
      {"quillmoor-desktop://Auth-Callback?state={S}&code={C}", kIgnored},
      {"quillmoor-desktop://auth-callback?state=wrong&code={C}", kIgnored},
      {"quillmoor-desktop://auth-callback?code={C}", kIgnored},
      {"quillmoor-desktop://auth-callback?State={S}&code={C}", kIgnored},
      {"quillmoor-desktop://auth-callback?state=wrong&state={S}&code={C}", kIgnored},
      {"quillmoor-desktop:auth-callback?state={S}&code={C}", kIgnored},
      {"quillmoor-desktop:///auth-callback?state={S}&code={C}", kIgnored},
      {"quillmoor-desktopx://auth-callback?state={S}&code={C}", kIgnored},
      {"https://auth-callback/?state={S}&code={C}", kIgnored},
      {"quillmoor-desktop://auth-callback.evil?state={S}&code={C}", kIgnored},
      {"auth-callback?state={S}&code={C}", kIgnored},
      {"", kIgnored},

      // The right state value: always answered, with the first rule that applies.
      {"quillmoor-desktop://auth-callback/done?state={S}&code={C}", path},
      {"quillmoor-desktop://auth-callback//?state={S}&code={C}", path},
      {"quillmoor-desktop://auth-callback/done?state={S}&state={S}&error=x", path},
      {"quillmoor-desktop://auth-callback?state={S}&state={S}&code={C}", invalid},
      {"quillmoor-desktop://auth-callback?state={S}&code={C}&state=other", invalid},
      {"quillmoor-desktop://auth-callback?state={S}&code={C}#frag", invalid},
      {"quillmoor-desktop://user@auth-callback?state={S}&code={C}", invalid},
      {"quillmoor-desktop://:secret@auth-callback?state={S}&code={C}", invalid},
      {"quillmoor-desktop://auth-callback:9/?state={S}&code={C}", invalid},
      {"quillmoor-desktop://auth-callback?state={S}&code={C}&lang=en", invalid},
      {"quillmoor-desktop://auth-callback?state={S}&code={C}&lang=en&error=x", invalid},
      {"quillmoor-desktop://auth-callback?state={S}&error=access_denied", declined},
      {"quillmoor-desktop://auth-callback?state={S}&error=x&code={C}", declined},
      {"quillmoor-desktop://auth-callback?state={S}&error", declined},
      {"quillmoor-desktop://auth-callback?state={S}", invalid},
      {"quillmoor-desktop://auth-callback?state={S}&code={C}&code={C}", invalid},
      {"quillmoor-desktop://auth-callback?state={S}&code=", invalid},
      {"quillmoor-desktop://auth-callback?state={S}&code", invalid},
      {"quillmoor-desktop://auth-callback?state={S}&code=" + std::string(42, 'a'), invalid},
      {"quillmoor-desktop://auth-callback?state={S}&code={C}a", invalid},
      {"quillmoor-desktop://auth-callback?state={S}&code=" + std::string(21, 'a') + "+" +
           std::string(21, 'a'),
       invalid},
      {"quillmoor-desktop://auth-callback?state={S}&code=" + std::string(21, 'a') + "=" +
           std::string(21, 'a'),
       invalid},
      // The code is compared after decoding.
      {"quillmoor-desktop://auth-callback?state={S}&code=%5A" + kCode.substr(1), code()},
  };
  for (const auto& c : cases) {
    // A fresh TestAuth for every case, so a case that uses up the attempt cannot affect the next
    // one. Its single reservation leaves the counter at 1.
    Attempt a;
    const auto url = fill(c.url, a.state);
    SCOPED_TRACE(url);
    a.t.auth.callback(url);
    EXPECT_EQ(answer_of(a.reservation.receiver), c.answer);
    // Pending exactly when the URL was ignored, because any answer ends the attempt.
    EXPECT_EQ(a.t.pending(), !c.answer.has_value());
    // A callback never moves the counter.
    EXPECT_EQ(a.t.generation(), 1u);
  }
}

TEST(AuthCallback, AnIgnoredUrlLeavesTheAttemptForTheRightOne) {
  Attempt a;
  // The first of these URLs has its host in the wrong case, and the second has a state that only
  // contains the right value.
  a.t.auth.callback(fill("quillmoor-desktop://Auth-Callback?state={S}&code={C}", a.state));
  a.t.auth.callback(fill("quillmoor-desktop://auth-callback?state=x{S}&code={C}", a.state));
  // Both ignored URLs leave the same attempt current, so the correct URL that follows still
  // receives the code.
  EXPECT_TRUE(a.t.auth.ensure_current(a.reservation.attempt));
  a.t.auth.callback(fill("quillmoor-desktop://auth-callback?state={S}&code={C}", a.state));
  EXPECT_EQ(answer_of(a.reservation.receiver), code());
}

TEST(AuthCallback, OnlyTheFirstAnsweringUrlCounts) {
  Attempt a;
  // This URL has the right state, so the declined message is the answer and the pending slot is
  // cleared. The code URL after it finds nothing, and the receiver holds only the first answer.
  a.t.auth.callback(fill("quillmoor-desktop://auth-callback?state={S}&error=denied", a.state));
  a.t.auth.callback(fill("quillmoor-desktop://auth-callback?state={S}&code={C}", a.state));
  EXPECT_EQ(answer_of(a.reservation.receiver), says(messages::kCallbackDeclined));
  // The second URL found nothing pending, so a new attempt can start at once.
  EXPECT_TRUE(a.t.auth.reserve_attempt(Provider::Apple, a.t.auth.requester()));
}

TEST(AuthCallback, IgnoresUrlsWhenNoCurrentAttemptWaits) {
  TestAuth t;
  t.auth.callback(fill("quillmoor-desktop://auth-callback?state={S}&code={C}", "x"));
  EXPECT_FALSE(t.pending());

  // A state value from an attempt that was cancelled no longer answers anything.
  Attempt a;
  ASSERT_TRUE(a.t.auth.cancel());
  // Cancelling and reserving again gives a new state, so the old state from a.state no longer
  // matches anything and the new receiver stays empty.
  auto next = a.t.auth.reserve_attempt(Provider::Google, a.t.auth.requester()).value();
  a.t.auth.callback(fill("quillmoor-desktop://auth-callback?state={S}&code={C}", a.state));
  EXPECT_EQ(next.receiver.try_receive().error(), platform::ReceiveError::Empty);

  // A pending attempt that is no longer current is not answered either.
  const auto next_state = query_value(next.url, "app_state");
  // Bumping the generation by hand makes the pending attempt stale without clearing it. The
  // callback then neither answers it nor removes it.
  ASSERT_TRUE(a.t.auth.with_state([](AuthState& s, platform::Keychain&) { ++s.generation; }));
  a.t.auth.callback(fill("quillmoor-desktop://auth-callback?state={S}&code={C}", next_state));
  EXPECT_EQ(next.receiver.try_receive().error(), platform::ReceiveError::Empty);
  EXPECT_TRUE(a.t.pending());
}

TEST(AuthCallback, AnAttemptWhoseCommandIsGoneIsAnsweredIntoTheVoid) {
  TestAuth t;
  std::string state;
  {
    // The reservation, and its receiver with it, is destroyed when this block ends.
    auto reservation = t.auth.reserve_attempt(Provider::Google, t.auth.requester()).value();
    state = query_value(reservation.url, "app_state");
  }
  // The callback still finds and clears the pending attempt, although nobody is left to read the
  // answer.
  t.auth.callback(fill("quillmoor-desktop://auth-callback?state={S}&code={C}", state));
  EXPECT_FALSE(t.pending());
}

}  // namespace
}  // namespace quillmoor::auth
