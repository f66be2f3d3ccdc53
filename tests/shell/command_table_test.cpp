/*
 * Drives dispatch_command against a real Auth backed by a fake account service, an in-memory
 * keychain, a fake URL opener and dialog, and a test main thread. The test thread plays the main
 * thread. dispatch posts the command, its work runs on the ThreadExecutor or the account
 * TaskSequence, and await spins the main-thread loop until the callback has fired. await checks
 * that exactly one answer arrived and that it arrived on this thread. The cases cover unknown
 * names, argument errors, cancel, JSON answers and the privacy page.
 */
#include "shell/command_table.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.h"
#include "auth/credential_store.h"
#include "auth/records.h"
#include "config/build_config.h"
#include "platform/memory_keychain.h"
#include "platform/task_sequence.h"
#include "platform/thread_executor.h"
#include "shell/command_args.h"
#include "support/fake_account_service.h"
#include "support/fake_message_dialog.h"
#include "support/fake_url_opener.h"
#include "support/served_client.h"
#include "support/test_main_thread.h"

namespace quillmoor::shell {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// What one invocation was answered with, and on which thread.
struct Answers {
  std::vector<CommandAnswer> answers;
  std::vector<std::thread::id> threads;
};

class CommandTableTest : public ::testing::Test {
 protected:
  // A failed start reports its reason through the ASSERT, and the rest of the fixture is then not
  // built.
  void SetUp() override {
    auto started = test::start_service_with_client();
    ASSERT_TRUE(started) << started.error();
    service = std::move(started->service);
    auth = std::make_unique<auth::Auth>(started->client, keychain, service->base_url());
    // CommandContext refers to these members, so it can be built only once auth exists; that is
    // why it sits in an optional.
    context.emplace(CommandContext{*auth, opener, dialog, executor, main_thread, account_work});
    // The fake service lists google as its only provider, which the providers answer below
    // reflects.
    service->answer("GET", "/providers",
                    test::json_response(200, R"({"providers":["google"],"nativeHandoffVersion":2,)"
                                             R"("nativeClients":["desktop"]})"));
  }

  // Dispatches on this thread, which plays the main thread.
  std::shared_ptr<Answers> dispatch(std::string_view name, std::string_view args = "{}") {
    auto answers = std::make_shared<Answers>();
    // The callback records every answer together with its thread, so await can spot a second
    // answer or one delivered off the main thread.
    dispatch_command(*context, name, args, [answers](CommandAnswer answer) {
      answers->answers.push_back(std::move(answer));
      answers->threads.push_back(std::this_thread::get_id());
    });
    return answers;
  }
  // Runs the main-thread loop until the invocation is answered, then a little longer to catch
  // a second answer.
  CommandAnswer await(const std::shared_ptr<Answers>& answers) {
    EXPECT_TRUE(main_thread.run_until([&] { return !answers->answers.empty(); }, 20s));
    main_thread.run_until([] { return false; }, 50ms);
    EXPECT_EQ(answers->answers.size(), 1u);
    // A missing answer becomes an error value, so the caller's comparison fails instead of reading
    // an empty vector.
    if (answers->answers.empty()) return std::unexpected(std::string("no answer"));
    EXPECT_EQ(answers->threads[0], std::this_thread::get_id());
    return answers->answers[0];
  }
  CommandAnswer run(std::string_view name, std::string_view args = "{}") {
    return await(dispatch(name, args));
  }

  void store(const auth::Credential& credential) {
    keychain->put(auth::KEYCHAIN_SERVICE, auth::KEYCHAIN_ACCOUNT,
                  auth::write_credential(credential));
  }
  bool stored() const {
    return keychain->peek(auth::KEYCHAIN_SERVICE, auth::KEYCHAIN_ACCOUNT).has_value();
  }

  std::unique_ptr<test::FakeAccountService> service;
  std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
  std::unique_ptr<auth::Auth> auth;
  testing::FakeUrlOpener opener;
  testing::FakeMessageDialog dialog{testing::FakeMessageDialog::Mode::Decline};
  testing::TestMainThread main_thread;
  platform::ThreadExecutor executor;  // after what its tasks use: joined first
  // Runs account tasks on executor one at a time; since it is declared after executor, it is
  // destroyed first.
  platform::TaskSequence account_work{executor};
  std::optional<CommandContext> context;
};

TEST_F(CommandTableTest, SignsInWithTheFiveMinuteTimeoutByDefault) {
  EXPECT_EQ(context->sign_in_timeout, std::chrono::seconds(300));
}

TEST_F(CommandTableTest, OnlyExactNamesAreCommands) {
  store({"tok", auth::Provider::Apple});
  // The s suffix keeps the embedded NUL in the last name; wrong case, surrounding spaces, prefixes
  // and the empty name must all miss as well.
  for (const std::string& name : {"AUTH_CANCEL"s, "Auth_cancel"s, "auth_cancel "s, " auth_cancel"s,
                                  "auth_cance"s, "auth_"s, ""s, "auth_cancel\0"s}) {
    SCOPED_TRACE(name);
    const auto answers = dispatch(name);
    // Answered at once, before any task could run.
    ASSERT_EQ(answers->answers.size(), 1u);
    EXPECT_EQ(answers->answers[0], std::unexpected("Command " + name + " not found"));
  }
  // The stored credential survives, so no cancel ran under any of the near names.
  EXPECT_TRUE(stored());
  // run_pending returning 0 shows that nothing was queued for the main thread.
  EXPECT_EQ(main_thread.run_pending(), 0);
}

TEST_F(CommandTableTest, ArgumentErrors) {
  struct Case {
    std::string command;
    std::string args;
    std::string answer;
  };
  // Each message names the argument and the command, then gives the reason. A JSON array, or a key
  // that differs only in case, counts as missing, and provider names must match their case.
  const std::vector<Case> cases = {
      {"auth_sign_in", "{}",
       "invalid args `provider` for command `auth_sign_in`: command auth_sign_in missing "
       "required key provider"},
      {"auth_sign_in", "[]",
       "invalid args `provider` for command `auth_sign_in`: command auth_sign_in missing "
       "required key provider"},
      {"auth_sign_in", R"({"Provider":"google"})",
       "invalid args `provider` for command `auth_sign_in`: command auth_sign_in missing "
       "required key provider"},
      {"auth_sign_in", R"({"provider":"Google"})",
       "invalid args `provider` for command `auth_sign_in`: unknown variant `Google`, expected "
       "one of `apple`, `google`, `microsoft`"},
      {"auth_sign_in", R"({"provider":7})",
       "invalid args `provider` for command `auth_sign_in`: invalid type: integer `7`, expected "
       "string or map"},
      {"auth_update_name", "{}",
       "invalid args `name` for command `auth_update_name`: command auth_update_name missing "
       "required key name"},
      {"auth_update_name", R"({"name":true})",
       "invalid args `name` for command `auth_update_name`: invalid type: boolean `true`, "
       "expected a string"},
      {"auth_update_name", R"({"name":null})",
       "invalid args `name` for command `auth_update_name`: invalid type: null, expected a "
       "string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    EXPECT_EQ(run(c.command, c.args), std::unexpected(c.answer));
  }
  // Nothing ran: no attempt reserved, no browser, no request.
  EXPECT_TRUE(opener.opened().empty());
  EXPECT_TRUE(service->requests().empty());
  // reserve_attempt still succeeds, which shows that no failed call left a sign-in attempt
  // reserved.
  EXPECT_TRUE(auth->reserve_attempt(auth::Provider::Apple, auth->requester()));
}

TEST_F(CommandTableTest, ArgumentsAreReadWhenTheTaskRuns) {
  // The task itself reads, so even a bad argument is answered later, from the main thread.
  const auto answers = dispatch("auth_sign_in", "{}");
  EXPECT_TRUE(answers->answers.empty());
  EXPECT_FALSE(await(answers));
}

TEST_F(CommandTableTest, CancelWithNothingPendingDeletesTheCredential) {
  store({"tok", auth::Provider::Apple});
  // Extra arguments are ignored. Afterwards auth_get_user also answers null, and the service is
  // never contacted.
  EXPECT_EQ(run("auth_cancel", R"({"ignored":1})"), "null");
  EXPECT_FALSE(stored());
  EXPECT_EQ(run("auth_get_user"), "null");
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(CommandTableTest, CancelEndsAWaitingSignIn) {
  // The unknown extra key is ignored. The sign-in then waits after opening the browser, which
  // wait_for_open detects.
  const auto sign_in = dispatch("auth_sign_in", R"({"provider":"google","extra":[1]})");
  ASSERT_TRUE(opener.wait_for_open());
  EXPECT_EQ(run("auth_cancel"), "null");
  // The waiting sign-in is answered with the cancellation error.
  EXPECT_EQ(await(sign_in), std::unexpected(std::string("Sign-in cancelled.")));
}

TEST_F(CommandTableTest, CancelNeverWaitsOnTheMainThreadForTheAccountLock) {
  store({"tok", auth::Provider::Apple});
  // A keyring call elsewhere holds the lock, as one that waits for its unlock prompt does.
  std::promise<void> release;
  std::promise<void> holding;
  // with_state holds the account lock while its callback runs; holding signals that the callback
  // is inside, and the wait on release bounds the hold at 10 s.
  std::thread keyring([&] {
    (void)auth->with_state([&](auth::AuthState&, platform::Keychain&) {
      holding.set_value();
      release.get_future().wait_for(10s);
    });
  });
  holding.get_future().wait();

  const auto cancel = dispatch("auth_cancel");
  // dispatch returns without blocking on the held lock, so there is no answer yet.
  EXPECT_TRUE(cancel->answers.empty());
  // Answered once the lock is free, on this thread, and after the keyring call.
  release.set_value();
  keyring.join();
  EXPECT_EQ(await(cancel), "null");
  // The credential is deleted only once cancel has got the lock.
  EXPECT_FALSE(stored());
}

TEST_F(CommandTableTest, AsynchronousAnswersAreCompactJson) {
  // Answers are serialised without spaces, and only google is true because the fake service lists
  // it alone.
  EXPECT_EQ(run("auth_get_providers"), R"({"apple":false,"google":true,"microsoft":false})");
  // With no stored credential, deleting the account asks the user to sign in again.
  EXPECT_EQ(run("auth_delete_account"), std::unexpected(std::string("Please sign in again.")));
  store({"tok", auth::Provider::Apple});
  EXPECT_EQ(run("auth_delete_account"), "false");
  EXPECT_EQ(run("auth_sign_out"), "null");
}

TEST_F(CommandTableTest, PrivacyOpensThePrivacyPage) {
  const auto answers = dispatch("auth_privacy");
  // auth_privacy answers before dispatch returns, so no await is needed.
  ASSERT_EQ(answers->answers.size(), 1u);
  EXPECT_EQ(answers->answers[0], "null");
  EXPECT_EQ(opener.opened(), std::vector<std::string>{std::string(config::PRIVACY_PAGE_URL)});
  EXPECT_TRUE(config::PRIVACY_PAGE_URL.ends_with("/privacy/"));

  // A failing opener is also answered at once, with the command's own error message.
  opener.set_failing(true);
  const auto failed = dispatch("auth_privacy");
  ASSERT_EQ(failed->answers.size(), 1u);
  EXPECT_EQ(failed->answers[0],
            std::unexpected(std::string("The privacy page could not be opened.")));
}

}  // namespace
}  // namespace quillmoor::shell
