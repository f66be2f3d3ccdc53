/*
 * Exercises the sign-in coordinator Auth and its PKCE helpers through TestAuth, which exposes the
 * generation counter, the pending flag and the stored credential. A reservation bumps generation,
 * leaves one attempt pending and hands back a receiver for its answer. cancel, abort_attempt,
 * end_abandoned_attempt and a new page's reservation end the attempt with kSignInCancelled, while
 * callbacks answer the attempt whose state value they carry. Work runs under one lock through
 * with_state, and an exception escaping it breaks the lock, so later operations report
 * kStorageUnavailable. A parameterised test drives all of this from many threads at once.
 */
#include "auth/auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "auth/messages.h"
#include "auth/pkce.h"
#include "auth_test_support.h"

namespace quillmoor::auth {
namespace {

using test::answer_of;
using test::query_value;
using test::said;
using test::TestAuth;

// 43 characters is the unpadded base64url length of 32 bytes. The pattern also rejects "=", "+"
// and "/".
bool is_token(const std::string& text) {
  static const std::regex kToken("[A-Za-z0-9_-]{43}");
  return std::regex_match(text, kToken);
}

UserMessage message(std::string_view text) {
  return UserMessage(text);
}

TEST(Pkce, ChallengeOfTheRfc7636AppendixBVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// All 200 draws must fit the token shape, and the set size catches any repeat among them.
TEST(Pkce, RandomTokensAreFreshAndUseTheUrlSafeAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto token = random_token();
    ASSERT_TRUE(is_token(token)) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// The whole URL is compared, so the parameter order is fixed: callback, percent-encoded; the S256
// challenge of the verifier; the method; and app_state. A reorder or an encoding change fails this
// test.
TEST(AuthReserveAttempt, BuildsTheStartUrlForGoogle) {
  TestAuth t;
  auto reservation = t.auth.reserve_attempt(Provider::Google, t.auth.requester());
  ASSERT_TRUE(reservation) << reservation.error().text;
  EXPECT_EQ(reservation->attempt, 1u);
  ASSERT_TRUE(is_token(reservation->verifier));

  const auto app_state = query_value(reservation->url, "app_state");
  ASSERT_TRUE(is_token(app_state));
  EXPECT_EQ(reservation->url,
            "https://accounts.test/auth/start/google"
            "?callback=quillmoor-desktop%3A%2F%2Fauth-callback"
            "&code_challenge=" +
                code_challenge(reservation->verifier) +
                "&code_challenge_method=S256"
                "&app_state=" +
                app_state);
  // The verifier itself never leaves with the URL, and the state value is not the verifier.
  EXPECT_EQ(reservation->url.find(reservation->verifier), std::string::npos);
  EXPECT_NE(app_state, reservation->verifier);

  // Before any reservation generation is 0, so this first one moves it to 1. The receiver has no
  // answer yet.
  EXPECT_TRUE(t.pending());
  EXPECT_EQ(t.generation(), 1u);
  EXPECT_EQ(reservation->receiver.try_receive().error(), platform::ReceiveError::Empty);
}

// The provider's lower-case name forms the last path segment before the query.
TEST(AuthReserveAttempt, NamesEachProviderInThePath) {
  const std::pair<Provider, std::string_view> cases[] = {
      {Provider::Apple, "https://accounts.test/auth/start/apple?callback="},
      {Provider::Microsoft, "https://accounts.test/auth/start/microsoft?callback="},
  };
  for (const auto& [provider, prefix] : cases) {
    SCOPED_TRACE(prefix);
    TestAuth t;
    auto reservation = t.auth.reserve_attempt(provider, t.auth.requester());
    ASSERT_TRUE(reservation);
    EXPECT_TRUE(reservation->url.starts_with(prefix)) << reservation->url;
  }
}

TEST(AuthReserveAttempt, EveryReservationDrawsNewValues) {
  TestAuth t;
  std::set<std::string> verifiers, states;
  for (std::uint64_t i = 1; i <= 20; ++i) {
    auto reservation = t.auth.reserve_attempt(Provider::Google, t.auth.requester());
    ASSERT_TRUE(reservation);
    // An attempt's number is the generation value its reservation produced, which is what
    // ensure_current later compares against.
    EXPECT_EQ(reservation->attempt, t.generation());
    verifiers.insert(reservation->verifier);
    states.insert(query_value(reservation->url, "app_state"));
    // Aborting the current attempt frees the pending slot, so the next pass is not refused as
    // already in progress.
    t.auth.abort_attempt(reservation->attempt);
  }
  EXPECT_EQ(verifiers.size(), 20u);
  EXPECT_EQ(states.size(), 20u);
  // Twenty reservations and twenty aborts of the current attempt.
  EXPECT_EQ(t.generation(), 40u);
}

// A refused reservation neither bumps generation nor touches the first attempt, whose receiver
// still holds no answer.
TEST(AuthReserveAttempt, ASecondReservationIsRefusedAndMovesNothing) {
  TestAuth t;
  auto first = t.auth.reserve_attempt(Provider::Google, t.auth.requester());
  ASSERT_TRUE(first);
  auto second = t.auth.reserve_attempt(Provider::Apple, t.auth.requester());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), message(messages::kSignInInProgress));
  EXPECT_EQ(t.generation(), 1u);
  // The first attempt is still the pending, current one.
  EXPECT_TRUE(t.auth.ensure_current(first->attempt));
  EXPECT_EQ(first->receiver.try_receive().error(), platform::ReceiveError::Empty);
}

// Worth noting: generation ends at 1 even though the reservation failed on the unparsable base
// address. Nothing is left pending.
TEST(AuthReserveAttempt, AMalformedBaseAddressAnswersUnreachableAndLeavesNothingPending) {
  auto keychain = std::make_shared<platform::MemoryKeychain>();
  Auth auth(nullptr, keychain, "no scheme here");
  auto reservation = auth.reserve_attempt(Provider::Google, auth.requester());
  ASSERT_FALSE(reservation);
  EXPECT_EQ(reservation.error(), message(messages::kUnreachable));
  // with_state runs the lambda under the lock and wraps its return value in an expected, hence the
  // value() call.
  const auto [generation, pending] = auth.with_state([](AuthState& s, platform::Keychain&) {
                                           return std::pair(s.generation, s.pending.has_value());
                                         })
                                         .value();
  EXPECT_EQ(generation, 1u);
  EXPECT_FALSE(pending);
}

// Any number other than the current generation, here one ahead, answers kSignInCancelled. The
// check itself moves nothing.
TEST(AuthEnsureCurrent, IsCurrentUntilTheCounterMovesOn) {
  TestAuth t;
  auto reservation = t.auth.reserve_attempt(Provider::Google, t.auth.requester());
  ASSERT_TRUE(reservation);
  EXPECT_TRUE(t.auth.ensure_current(reservation->attempt));
  EXPECT_EQ(t.auth.ensure_current(reservation->attempt + 1).error(),
            message(messages::kSignInCancelled));
  EXPECT_EQ(t.generation(), 1u);
}

// Cancel takes generation from 1 to 2, answers the waiting receiver, and deletes the stored
// credential.
TEST(AuthCancel, EndsThePendingAttemptAndDeletesTheCredential) {
  TestAuth t;
  t.store({"token-1", Provider::Apple});
  auto reservation = t.auth.reserve_attempt(Provider::Google, t.auth.requester());
  ASSERT_TRUE(reservation);

  EXPECT_TRUE(t.auth.cancel());
  EXPECT_EQ(t.generation(), 2u);
  EXPECT_FALSE(t.pending());
  EXPECT_EQ(t.stored(), std::nullopt);
  EXPECT_EQ(answer_of(reservation->receiver), said(messages::kSignInCancelled));
  EXPECT_EQ(t.auth.ensure_current(reservation->attempt).error(),
            message(messages::kSignInCancelled));
  // Nothing is pending any more, so a new sign-in may start.
  EXPECT_TRUE(t.auth.reserve_attempt(Provider::Google, t.auth.requester()));
}

// Without a pending attempt, cancel still bumps generation, from 0 to 1. With an empty keychain it
// succeeds again, from 1 to 2.
TEST(AuthCancel, WithNothingPendingStillMovesTheCounterAndClears) {
  TestAuth t;
  t.store({"token-1", Provider::Apple});
  EXPECT_TRUE(t.auth.cancel());
  EXPECT_EQ(t.generation(), 1u);
  EXPECT_EQ(t.stored(), std::nullopt);
  // And with nothing stored either.
  EXPECT_TRUE(t.auth.cancel());
  EXPECT_EQ(t.generation(), 2u);
}

// The delete is what fails, yet generation, pending and the receiver's answer show the attempt had
// already ended. Only the returned error reports the storage failure.
TEST(AuthCancel, AFailedDeleteIsReportedAfterTheAttemptEnded) {
  TestAuth t;
  t.store({"token-1", Provider::Apple});
  auto reservation = t.auth.reserve_attempt(Provider::Google, t.auth.requester());
  ASSERT_TRUE(reservation);
  t.keychain->fail(platform::MemoryKeychain::Operation::Delete);

  EXPECT_EQ(t.auth.cancel().error(), message(messages::kStorageUnavailable));
  EXPECT_EQ(t.generation(), 2u);
  EXPECT_FALSE(t.pending());
  EXPECT_EQ(answer_of(reservation->receiver), said(messages::kSignInCancelled));
}

// The reservation and its receiver are destroyed when the block closes. cancel must still succeed
// and clear pending even though nobody can receive the answer.
TEST(AuthCancel, AnAttemptWhoseCommandIsGoneIsEndedQuietly) {
  TestAuth t;
  { ASSERT_TRUE(t.auth.reserve_attempt(Provider::Google, t.auth.requester())); }
  EXPECT_TRUE(t.auth.cancel());
  EXPECT_FALSE(t.pending());
}

// abandon_requests marks requesters handed out before the call, and a requester made afterwards is
// not marked. Until end_abandoned_attempt runs, the old attempt ignores its callback, and a
// reservation made for the old page is refused with kSignInCancelled.
TEST(AuthAbandonRequests, ThePageThatWaitsIsGoneSoItsAttemptEndsAndTheCredentialStays) {
  TestAuth t;
  t.store({"token-1", Provider::Apple});
  const Requester page = t.auth.requester();
  auto reservation = t.auth.reserve_attempt(Provider::Google, page);
  ASSERT_TRUE(reservation);

  t.auth.abandon_requests();
  EXPECT_TRUE(t.auth.abandoned(page));
  EXPECT_FALSE(t.auth.abandoned(t.auth.requester()));
  // Its callback comes to nothing: the attempt still waits, unanswered.
  t.auth.callback("quillmoor-desktop://auth-callback?state=" +
                  query_value(reservation->url, "app_state") + "&code=" + std::string(43, 'c'));
  EXPECT_TRUE(t.pending());
  EXPECT_EQ(reservation->receiver.try_receive().error(), platform::ReceiveError::Empty);
  // A sign-in the gone page asked for, which only now gets the lock, does not start.
  EXPECT_EQ(t.auth.reserve_attempt(Provider::Google, page).error(),
            message(messages::kSignInCancelled));

  // This ends the attempt, moving generation to 2 and answering cancelled. Unlike cancel, it
  // leaves the credential in the keychain.
  t.auth.end_abandoned_attempt();
  EXPECT_FALSE(t.pending());
  EXPECT_EQ(t.generation(), 2u);
  EXPECT_EQ(answer_of(reservation->receiver), said(messages::kSignInCancelled));
  EXPECT_EQ(t.stored(), write_credential({"token-1", Provider::Apple}));
}

// A new page's reservation ends the abandoned attempt itself. That ending bumps generation to 2
// and the new reservation to 3, and a later end_abandoned_attempt leaves the new attempt alone.
TEST(AuthAbandonRequests, TheNewPageMaySignInBeforeTheOldAttemptWasEnded) {
  TestAuth t;
  auto old = t.auth.reserve_attempt(Provider::Google, t.auth.requester());
  ASSERT_TRUE(old);
  t.auth.abandon_requests();

  // No "already in progress": the old attempt ends as the new one is reserved.
  auto fresh = t.auth.reserve_attempt(Provider::Apple, t.auth.requester());
  ASSERT_TRUE(fresh) << fresh.error().text;
  EXPECT_EQ(answer_of(old->receiver), said(messages::kSignInCancelled));
  EXPECT_EQ(fresh->attempt, 3u);
  // Ending abandoned attempts now leaves the new page's own alone.
  t.auth.end_abandoned_attempt();
  EXPECT_TRUE(t.pending());
  EXPECT_TRUE(t.auth.ensure_current(fresh->attempt));
}

// With nothing pending, neither call moves generation from 0 or touches the credential.
TEST(AuthAbandonRequests, WithNothingWaitingLeavesTheAccountAsItIs) {
  TestAuth t;
  t.store({"token-1", Provider::Apple});
  t.auth.abandon_requests();
  t.auth.end_abandoned_attempt();
  EXPECT_EQ(t.generation(), 0u);
  EXPECT_EQ(t.stored(), write_credential({"token-1", Provider::Apple}));
}

TEST(AuthAbortAttempt, EndsOnlyTheCurrentAttempt) {
  TestAuth t;
  auto first = t.auth.reserve_attempt(Provider::Google, t.auth.requester());
  // Attempt numbers here: the first reservation gets 1, cancel bumps to 2, and the second
  // reservation gets 3.
  ASSERT_TRUE(first);
  ASSERT_TRUE(t.auth.cancel());
  auto second = t.auth.reserve_attempt(Provider::Google, t.auth.requester());
  ASSERT_TRUE(second);
  ASSERT_EQ(second->attempt, 3u);

  // The first attempt is stale: aborting it touches neither the counter nor the new attempt.
  t.auth.abort_attempt(first->attempt);
  EXPECT_EQ(t.generation(), 3u);
  EXPECT_TRUE(t.pending());
  EXPECT_EQ(second->receiver.try_receive().error(), platform::ReceiveError::Empty);

  t.auth.abort_attempt(second->attempt);
  EXPECT_EQ(t.generation(), 4u);
  EXPECT_FALSE(t.pending());
  EXPECT_EQ(answer_of(second->receiver), said(messages::kSignInCancelled));

  // Done twice, it is stale the second time.
  t.auth.abort_attempt(second->attempt);
  EXPECT_EQ(t.generation(), 4u);
}

// deletion_snapshot answers kSignInAgain when nothing is stored and kStorageUnavailable when the
// keychain read fails. In every case the attempt stays pending and generation stays at 1.
TEST(AuthDeletionSnapshot, AnswersTheStoredCredentialWithoutMovingAnything) {
  TestAuth t;
  auto reservation = t.auth.reserve_attempt(Provider::Google, t.auth.requester());
  ASSERT_TRUE(reservation);

  EXPECT_EQ(t.auth.deletion_snapshot().error(), message(messages::kSignInAgain));
  t.store({"token-1", Provider::Microsoft});
  EXPECT_EQ(t.auth.deletion_snapshot().value(), (Credential{"token-1", Provider::Microsoft}));
  t.keychain->fail(platform::MemoryKeychain::Operation::Get);
  EXPECT_EQ(t.auth.deletion_snapshot().error(), message(messages::kStorageUnavailable));

  EXPECT_EQ(t.generation(), 1u);
  EXPECT_TRUE(t.pending());
}

TEST(AuthBrokenLock, AFailureUnderTheLockBreaksItForEveryOperation) {
  TestAuth t;
  t.store({"token-1", Provider::Apple});
  auto reservation = t.auth.reserve_attempt(Provider::Google, t.auth.requester());
  ASSERT_TRUE(reservation);
  const auto app_state = query_value(reservation->url, "app_state");

  // One throw from the keychain read under the lock is enough to break it. Everything afterwards
  // fails even though reads no longer throw.
  t.throwing->throw_on_read(true);
  EXPECT_EQ(t.auth.deletion_snapshot().error(), message(messages::kStorageUnavailable));
  t.throwing->throw_on_read(false);

  const auto storage = message(messages::kStorageUnavailable);
  EXPECT_EQ(t.auth.cancel().error(), storage);
  EXPECT_EQ(t.auth.reserve_attempt(Provider::Apple, t.auth.requester()).error(), storage);
  EXPECT_EQ(t.auth.ensure_current(reservation->attempt).error(), storage);
  EXPECT_EQ(t.auth.deletion_snapshot().error(), storage);
  // abort_attempt and callback return nothing, so their refusal shows only in the final checks:
  // the credential is still stored and the receiver is still empty.
  t.auth.abort_attempt(reservation->attempt);
  t.auth.callback("quillmoor-desktop://auth-callback?state=" + app_state +
                  "&code=" + std::string(43, 'c'));
  bool ran = false;
  EXPECT_EQ(t.auth.with_state([&](AuthState&, platform::Keychain&) { ran = true; }).error(),
            storage);
  // Once the lock is broken, with_state does not run its body at all.
  EXPECT_FALSE(ran);

  // Nothing was touched: the keychain item stays and the attempt was never answered.
  EXPECT_TRUE(t.stored().has_value());
  EXPECT_EQ(reservation->receiver.try_receive().error(), platform::ReceiveError::Empty);
}

// A body's plain return becomes the value, a body returning its own expected keeps that error
// unchanged, and an escaping exception becomes kStorageUnavailable and breaks the lock.
TEST(AuthWithState, GivesTheBodysAnswerAndBreaksOnAnEscapingException) {
  TestAuth t;
  auto counted =
      t.auth.with_state([](AuthState& s, platform::Keychain&) { return ++s.generation; });
  EXPECT_EQ(counted.value(), 1u);
  // A body that already answers std::expected keeps its own message.
  auto own =
      t.auth.with_state([](AuthState&, platform::Keychain&) -> std::expected<int, UserMessage> {
        return std::unexpected(UserMessage("own"));
      });
  EXPECT_EQ(own.error(), UserMessage("own"));
  EXPECT_EQ(t.generation(), 1u);

  auto thrown = t.auth.with_state([](AuthState& s, platform::Keychain&) -> int {
    ++s.generation;
    throw std::runtime_error("half way");
  });
  EXPECT_EQ(thrown.error(), message(messages::kStorageUnavailable));
  EXPECT_EQ(t.auth.ensure_current(1).error(), message(messages::kStorageUnavailable));
}

// Many threads reserve, wait, abort, cancel and deliver callbacks at once, as the command
// tasks and the main thread do. Afterwards every attempt has had exactly one answer, a code only
// ever reached the attempt whose state value it carried, and the counter moved once per event
// that moves it.
class AuthConcurrency : public ::testing::TestWithParam<bool> {};

// Without aborts, generation must equal reservations plus cancels exactly. With aborts, each abort
// adds one only if its attempt was still current at that moment.
TEST_P(AuthConcurrency, EveryAttemptIsAnsweredOnceAndTheCounterAddsUp) {
  const bool with_aborts = GetParam();
  // Four signers make 40 reservations each, 160 in all, retrying whenever one is refused as in
  // progress. The callers and cancellers run until every signer has finished.
  constexpr int kSigners = 4, kCallers = 2, kCancellers = 2, kAttemptsEach = 40;
  TestAuth t;
  t.store({"token", Provider::Google});

  std::mutex board_mutex;
  std::vector<std::string> board;  // state values of reserved attempts, newest last

  struct Reserved {
    std::string state;
    Reservation reservation;
    // An answer already taken from the receiver cannot be read again, so it is kept here for the
    // final checks.
    std::optional<CallbackOutcome> outcome;  // taken while the signer waited
  };
  std::vector<std::vector<Reserved>> reserved(kSigners);
  std::atomic<int> reservations{0}, cancels{0}, aborts{0};
  std::atomic<bool> signing{true};
  {
    std::vector<std::jthread> threads;
    for (int s = 0; s < kSigners; ++s) {
      threads.emplace_back([&, s] {
        for (int round = 0; round < kAttemptsEach;) {
          auto reservation = t.auth.reserve_attempt(Provider::Google, t.auth.requester());
          if (!reservation) {
            EXPECT_EQ(reservation.error(), message(messages::kSignInInProgress));
            std::this_thread::yield();
            continue;
          }
          ++reservations;
          ++round;
          auto state = query_value(reservation->url, "app_state");
          {
            std::lock_guard lock(board_mutex);
            board.push_back(state);
          }
          // Wait a little for an answer, as the sign-in command does, then maybe give up.
          auto early =
              reservation->receiver.receive_for(std::chrono::microseconds(200 * (round % 3)));
          // With aborts on, the signer aborts after an early answer or on even rounds. By then the
          // attempt may already be stale, in which case the abort moves nothing.
          if (with_aborts && (early || round % 2 == 0)) {
            t.auth.abort_attempt(reservation->attempt);
            ++aborts;
          }
          std::optional<CallbackOutcome> outcome;
          if (early) outcome = std::move(*early);
          reserved[static_cast<std::size_t>(s)].push_back(
              {std::move(state), std::move(*reservation), std::move(outcome)});
        }
      });
    }
    for (int c = 0; c < kCallers; ++c) {
      threads.emplace_back([&, c] {
        // Each round sends one of four callbacks, chosen by (round + c) % 4, so the two callers
        // start at different cases.
        for (int round = 0; signing; ++round) {
          std::string state = "none", older = "none";
          {
            std::lock_guard lock(board_mutex);
            if (!board.empty()) {
              state = board.back();
              older = board[static_cast<std::size_t>(round) % board.size()];
            }
          }
          // The code of a right answer is the state value itself, so a code that reaches the
          // wrong attempt shows.
          switch ((round + c) % 4) {
            case 0:
              t.auth.callback("quillmoor-desktop://auth-callback?state=" + state +
                              "&code=" + state);
              break;
            case 1:
              t.auth.callback("quillmoor-desktop://auth-callback?state=" + state +
                              "&error=access_denied");
              break;
            case 2:
              // Mostly an earlier attempt's state value, which must answer nothing now.
              t.auth.callback("quillmoor-desktop://auth-callback?state=" + older +
                              "&code=" + older);
              break;
            default:
              // The same callback with the authority in other letter case. The final checks accept
              // whatever it may cause only if it fits those rules.
              t.auth.callback("quillmoor-desktop://Auth-Callback?state=" + state +
                              "&code=" + state);
          }
        }
      });
    }
    for (int c = 0; c < kCancellers; ++c) {
      threads.emplace_back([&] {
        while (signing) {
          // Storage never fails in this test, so every cancel must succeed even under contention.
          EXPECT_TRUE(t.auth.cancel());
          ++cancels;
          std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
      });
    }
    // Only the signers are joined here. Clearing signing then lets the callers and cancellers
    // leave their loops, and each jthread joins as the block ends.
    for (int s = 0; s < kSigners; ++s) threads[static_cast<std::size_t>(s)].join();
    signing = false;
  }

  // One last cancel answers whatever still waits.
  ASSERT_TRUE(t.auth.cancel());
  ++cancels;
  EXPECT_FALSE(t.pending());
  EXPECT_EQ(t.stored(), std::nullopt);

  const std::uint64_t moved = t.generation();
  const std::uint64_t counted = static_cast<std::uint64_t>(reservations + cancels);
  if (with_aborts) {
    // An abort moves the counter only if its attempt was still current at that moment.
    EXPECT_GE(moved, counted);
    EXPECT_LE(moved, counted + static_cast<std::uint64_t>(aborts.load()));
  } else {
    EXPECT_EQ(moved, counted);
  }

  std::set<std::uint64_t> numbers;
  for (auto& list : reserved) {
    for (auto& r : list) {
      SCOPED_TRACE(r.reservation.attempt);
      numbers.insert(r.reservation.attempt);
      // Uses the answer taken during the wait when there was one; otherwise reads the receiver
      // now.
      auto outcome = r.outcome ? std::expected<CallbackOutcome, platform::ReceiveError>(*r.outcome)
                               : r.reservation.receiver.try_receive();
      ASSERT_TRUE(outcome.has_value());
      if (outcome->has_value()) {
        // A code must equal this attempt's own state value, which shows the callback reached only
        // the attempt it named.
        EXPECT_EQ((*outcome)->text, r.state);
      } else {
        const auto& text = outcome->error().text;
        EXPECT_TRUE(text == messages::kSignInCancelled || text == messages::kCallbackDeclined)
            << text;
      }
      // After that single answer the receiver must report Closed, not a second answer, so every
      // attempt was answered exactly once.
      EXPECT_EQ(r.reservation.receiver.try_receive().error(), platform::ReceiveError::Closed);
    }
  }
  // Distinct attempt numbers, one per successful reservation, so no two reservations shared a
  // generation.
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(reservations.load()));
}

// Names the two instances WithAborts and WithoutAborts instead of the default parameter index.
INSTANTIATE_TEST_SUITE_P(Interleavings, AuthConcurrency, ::testing::Bool(),
                         [](const auto& param_info) {
                           return param_info.param ? "WithAborts" : "WithoutAborts";
                         });

}  // namespace
}  // namespace quillmoor::auth
