/*
 * Tests a channel that carries a single value from a sender, which is used up by `send`, to a
 * receiver that either polls with `try_receive` or waits with `receive_for`. Each case checks how
 * the channel reads to the receiver after a send, a dropped sender, a deadline or a
 * move-assignment: a value, `Empty` or `Closed`. It also checks that `send` returns false once the
 * receiver is gone.
 */
#include "platform/one_shot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace quillmoor::platform {
namespace {

using namespace std::chrono_literals;

TEST(OneShot, DeliversTheValueOnceAndThenReadsClosed) {
  auto [sender, receiver] = make_one_shot<std::string>();
  // Before any send the channel reads `Empty`, not `Closed`, because the sender is still alive.
  EXPECT_EQ(receiver.try_receive().error(), ReceiveError::Empty);
  EXPECT_TRUE(std::move(sender).send("code"));
  EXPECT_EQ(receiver.try_receive().value(), "code");
  // Once the value has been taken, the next read is `Closed`, so a value is delivered only once.
  EXPECT_EQ(receiver.try_receive().error(), ReceiveError::Closed);
}

TEST(OneShot, WakesAReceiverThatWaitsOnAnotherThread) {
  auto [sender, receiver] = make_one_shot<int>();
  std::jthread later([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    std::move(s).send(42);
  });
  // The 10s bound only stops a hang; the value is sent after about 20ms.
  EXPECT_EQ(receiver.receive_for(10s).value(), 42);
}

TEST(OneShot, AReceiverSeesTheChannelClosedWhenTheSenderIsDropped) {
  auto [sender, receiver] = make_one_shot<int>();
  std::jthread later([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    // Moving the sender into this local, which ends with the lambda, destroys it without a send.
    auto dropped = std::move(s);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver.receive_for(10s).error(), ReceiveError::Closed);
  // The wait ends because the sender is dropped, long before the 10s deadline would end it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(OneShot, WaitingEndsEmptyAtTheDeadline) {
  auto [sender, receiver] = make_one_shot<int>();
  EXPECT_EQ(receiver.receive_for(10ms).error(), ReceiveError::Empty);
  // The sender is still usable afterwards.
  EXPECT_TRUE(std::move(sender).send(1));
  EXPECT_EQ(receiver.try_receive().value(), 1);
}

TEST(OneShot, ASendToAGoneReceiverIsDropped) {
  auto [sender, receiver] = make_one_shot<int>();
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(std::move(sender).send(1));
}

TEST(OneShot, AnAssignedOverSenderClosesItsChannel) {
  auto [first, first_receiver] = make_one_shot<int>();
  auto [second, second_receiver] = make_one_shot<int>();
  // The assignment destroys the sender `first` held, which closes `first_receiver`'s channel, and
  // makes `first` send into the second channel.
  first = std::move(second);
  EXPECT_EQ(first_receiver.try_receive().error(), ReceiveError::Closed);
  EXPECT_TRUE(std::move(first).send(2));
  EXPECT_EQ(second_receiver.try_receive().value(), 2);
}

}  // namespace
}  // namespace quillmoor::platform
