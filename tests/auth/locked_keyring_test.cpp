// The account commands on the session's real Secret Service with its default collection locked,
// the unlock prompt answered on the display (scripts/with-session provides both).
#include "support/locked_keyring.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/commands.h"
#include "auth/credential_store.h"
#include "auth/messages.h"
#include "platform/linux/keychain_linux.h"
#include "platform/thread_executor.h"
#include "support/fake_message_dialog.h"
#include "support/served_client.h"

namespace quillmoor::auth {
namespace {

const Credential kCredential{"locked-token", Provider::Google};

// A command's answer as the page would get it: the JSON value, or the message.
std::string answer_text(const std::expected<void, UserMessage>& answer) {
  return answer ? "null" : answer.error().text;
}
std::string answer_text(const std::expected<std::optional<UserProfile>, UserMessage>& answer) {
  if (!answer) return answer.error().text;
  return *answer ? write_user_profile(**answer) : "null";
}
std::string answer_text(const std::expected<bool, UserMessage>& answer) {
  if (!answer) return answer.error().text;
  return *answer ? "true" : "false";
}

class LockedKeyringCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A run that died with the collection locked would otherwise hang every later test.
    ASSERT_TRUE(test::unlock_default_collection());
    auto started = test::start_service_with_client();
    ASSERT_TRUE(started) << started.error();
    service = std::move(started->service);
    auth = std::make_unique<Auth>(started->client, keychain, service->base_url());
    service->answer(
        "GET", "/api/auth/get-session",
        test::json_response(200, R"({"session":{"expiresAt":"2999-01-01T00:00:00Z"},)"
                                 R"("user":{"id":"user-1","name":"Ada",)"
                                 R"("email":"ada@example.com","emailVerified":true}})"));
    service->answer("POST", "/api/auth/sign-out", test::json_response(200, "{}"));
    service->answer("POST", "/api/auth/delete-user", test::json_response(200, "{}"));
    ASSERT_TRUE(clear(*keychain));
  }
  void TearDown() override {
    const auto unlocked = test::unlock_default_collection();
    EXPECT_TRUE(unlocked) << unlocked.error();
    EXPECT_TRUE(clear(*keychain));
  }

  static void lock() {
    const auto locked = test::lock_default_collection();
    ASSERT_TRUE(locked) << locked.error();
  }

  // The stored token, looked at with the collection unlocked so that looking asks nobody.
  std::optional<std::string> stored_token() {
    EXPECT_TRUE(test::unlock_default_collection());
    const auto stored = load(*keychain);
    EXPECT_TRUE(stored) << stored.error().text;
    if (!stored || !*stored) return std::nullopt;
    return (*stored)->token;
  }

  struct Command {
    std::string_view name;
    std::function<std::string()> run;  // the answer's text
    // Once the person unlocked: the answer, and the token still stored (none when gone).
    std::string answer_after_unlock;
    std::optional<std::string> token_after_unlock;
  };
  std::vector<Command> commands() {
    const std::string profile =
        R"({"id":"user-1","name":"Ada","email":"ada@example.com","emailVerified":true,)"
        R"("provider":"google"})";
    return {
        {"auth_cancel", [this] { return answer_text(auth->cancel()); }, "null", std::nullopt},
        {"auth_sign_out", [this] { return answer_text(auth_sign_out(*auth)); }, "null",
         std::nullopt},
        {"auth_get_user", [this] { return answer_text(auth_get_user(*auth)); }, profile,
         kCredential.token},
        {"auth_delete_account",
         [this] {
           return answer_text(auth_delete_account(*auth, dialog, executor, auth->requester()));
         },
         "true", std::nullopt},
    };
  }

  std::shared_ptr<platform::SecretServiceKeychain> keychain =
      std::make_shared<platform::SecretServiceKeychain>();
  std::unique_ptr<test::FakeAccountService> service;
  std::unique_ptr<Auth> auth;
  quillmoor::testing::FakeMessageDialog dialog{quillmoor::testing::FakeMessageDialog::Mode::Accept};
  platform::ThreadExecutor executor;
};

// Refusing to unlock is a keyring failure like any other: no command takes the locked item for
// "nobody signed in", and none tells the page it succeeded while the token stays.
TEST_F(LockedKeyringCommandsTest, RefusedUnlockAnswersTheStorageMessageAndKeepsTheToken) {
  ASSERT_TRUE(save(*keychain, kCredential));
  lock();
  for (const auto& command : commands()) {
    SCOPED_TRACE(command.name);
    std::string answer;
    const bool prompted =
        test::run_answering_prompt(test::PromptAnswer::Dismiss, [&] { answer = command.run(); });
    EXPECT_TRUE(prompted) << "the person was not asked to unlock";
    EXPECT_EQ(answer, messages::kStorageUnavailable);
  }
  EXPECT_TRUE(service->requests().empty());
  EXPECT_TRUE(dialog.shown().empty());
  EXPECT_EQ(stored_token(), kCredential.token);
}

// Once the person unlocks, each command does its work, and a success that removes the
// credential leaves no item behind.
TEST_F(LockedKeyringCommandsTest, AnsweredUnlockLetsEachCommandThrough) {
  for (const auto& command : commands()) {
    SCOPED_TRACE(command.name);
    ASSERT_TRUE(save(*keychain, kCredential));
    lock();
    std::string answer;
    const bool prompted =
        test::run_answering_prompt(test::PromptAnswer::Unlock, [&] { answer = command.run(); });
    EXPECT_TRUE(prompted);
    EXPECT_EQ(answer, command.answer_after_unlock);
    EXPECT_EQ(stored_token(), command.token_after_unlock);
  }
}

}  // namespace
}  // namespace quillmoor::auth
