// Runs against the real Secret Service of the session (scripts/with-session provides one).
// An unreachable keyring makes these tests fail; they never skip.
#include "platform/linux/keychain_linux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "support/locked_keyring.h"

namespace quillmoor::platform {

// Readable test failures.
inline void PrintTo(KeychainError error, std::ostream* os) {
  *os << (error == KeychainError::NoSuchItem ? "NoSuchItem" : "Failure");
}

namespace {

constexpr std::string_view kService = "app.quillmoor.keyring-test";

// Matches by attributes only, like the keychain does, to look at items from the outside.
const SecretSchema kAnySchema = {
    "app.quillmoor.keyring-test.Any",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The attributes of every item stored under service and account.
std::vector<std::map<std::string, std::string>> items_with(std::string_view service,
                                                           std::string_view account) {
  const std::string s(service), a(account);
  GError* error = nullptr;
  GList* found = secret_password_search_sync(&kAnySchema, SECRET_SEARCH_ALL, nullptr, &error,
                                             "service", s.c_str(), "account", a.c_str(), nullptr);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  std::vector<std::map<std::string, std::string>> items;
  for (GList* l = found; l != nullptr; l = l->next) {
    GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
    std::map<std::string, std::string> item;
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init(&it, attributes);
    while (g_hash_table_iter_next(&it, &key, &value)) {
      item[static_cast<const char*>(key)] = static_cast<const char*>(value);
    }
    g_hash_table_unref(attributes);
    items.push_back(std::move(item));
  }
  g_list_free_full(found, g_object_unref);
  return items;
}

// The error of a result, or none when it succeeded.
template <typename T>
std::optional<KeychainError> error_of(const std::expected<T, KeychainError>& result) {
  if (result) return std::nullopt;
  return result.error();
}

class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto* account : {"first", "second"}) {
      auto entry = keychain_.open(kService, account);
      ASSERT_TRUE(entry);
      const auto deleted = (*entry)->delete_credential();
      ASSERT_TRUE(deleted || deleted.error() == KeychainError::NoSuchItem)
          << "the Secret Service is not reachable";
    }
  }

  std::unique_ptr<KeychainEntry> entry(std::string_view account) {
    auto opened = keychain_.open(kService, account);
    EXPECT_TRUE(opened);
    return opened ? std::move(*opened) : nullptr;
  }

  SecretServiceKeychain keychain_;
};

TEST_F(SecretServiceKeychainTest, MissingItemIsNoSuchItemForReadAndDelete) {
  const auto first = entry("first");
  const auto value = first->get_password();
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), KeychainError::NoSuchItem);
  const auto deleted = first->delete_credential();
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), KeychainError::NoSuchItem);
}

TEST_F(SecretServiceKeychainTest, SetCreatesThenReplacesOneItem) {
  const auto first = entry("first");
  ASSERT_TRUE(first->set_password("one"));
  ASSERT_TRUE(first->set_password("two"));
  EXPECT_EQ(first->get_password(), "two");

  auto items = items_with(kService, "first");
  ASSERT_EQ(items.size(), 1u);
  // gnome-keyring may report the generic item type it gives to items stored without a schema
  // name; nothing else besides service and account may be there.
  if (const auto type = items[0].find("xdg:schema"); type != items[0].end()) {
    EXPECT_EQ(type->second, "org.freedesktop.Secret.Generic");
    items[0].erase(type);
  }
  const std::map<std::string, std::string> expected = {{"service", std::string(kService)},
                                                       {"account", "first"}};
  EXPECT_EQ(items[0], expected);

  ASSERT_TRUE(first->delete_credential());
  EXPECT_EQ(error_of(first->get_password()), KeychainError::NoSuchItem);
}

TEST_F(SecretServiceKeychainTest, ValuesRoundTripExactly) {
  const auto first = entry("first");
  for (const std::string& value :
       {std::string(R"({"token":"a\"b\\c","provider":"apple"})"),
        std::string("Grüße, 東京, \U0001F511"), std::string(""), std::string(5000, 'x')}) {
    SCOPED_TRACE(value.substr(0, 40));
    ASSERT_TRUE(first->set_password(value));
    EXPECT_EQ(first->get_password(), value);
  }
}

TEST_F(SecretServiceKeychainTest, EntriesAreKeptApartByAccount) {
  const auto first = entry("first");
  const auto second = entry("second");
  ASSERT_TRUE(first->set_password("1"));
  ASSERT_TRUE(second->set_password("2"));
  EXPECT_EQ(first->get_password(), "1");
  EXPECT_EQ(second->get_password(), "2");
  ASSERT_TRUE(first->delete_credential());
  EXPECT_EQ(second->get_password(), "2");
  ASSERT_TRUE(second->delete_credential());
}

TEST_F(SecretServiceKeychainTest, ValueThatIsNotUtf8IsAFailure) {
  const char bytes[] = {'\xff', '\xfe', 'a'};
  SecretValue* value = secret_value_new(bytes, sizeof bytes, "text/plain");
  GError* error = nullptr;
  const std::string service(kService);
  ASSERT_TRUE(secret_password_store_binary_sync(&kAnySchema, SECRET_COLLECTION_DEFAULT, "test",
                                                value, nullptr, &error, "service", service.c_str(),
                                                "account", "first", nullptr));
  secret_value_unref(value);

  const auto read = entry("first")->get_password();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), KeychainError::Failure);
  EXPECT_TRUE(entry("first")->delete_credential());
}

TEST_F(SecretServiceKeychainTest, EmptyNamesAreRefused) {
  EXPECT_FALSE(keychain_.open("", "first"));
  EXPECT_FALSE(keychain_.open(kService, ""));
}

// The default collection locked, as after a screen lock or a session that logged in without the
// keyring's password: the keyring may ask the person to unlock it, who may refuse.
class SecretServiceKeychainLockedTest : public SecretServiceKeychainTest {
 protected:
  void SetUp() override {
    // A run that died with the collection locked would otherwise hang every later test.
    ASSERT_TRUE(test::unlock_default_collection());
    SecretServiceKeychainTest::SetUp();
  }
  void TearDown() override {
    const auto unlocked = test::unlock_default_collection();
    EXPECT_TRUE(unlocked) << unlocked.error();
  }

  static bool collection_locked() {
    const auto locked = test::default_collection_locked();
    EXPECT_TRUE(locked) << locked.error();
    return locked.value_or(false);
  }

  static void lock() {
    const auto locked = test::lock_default_collection();
    ASSERT_TRUE(locked) << locked.error();
  }

  // What an operation gave, run while the person answers the unlock prompt.
  struct Answered {
    std::optional<KeychainError> error;
    std::string value;  // of a read that succeeded
    bool prompted = false;
  };
  static Answered run(test::PromptAnswer answer,
                      const std::function<std::expected<std::string, KeychainError>()>& op) {
    Answered result;
    result.prompted = test::run_answering_prompt(answer, [&] {
      const auto got = op();
      if (got) {
        result.value = *got;
      } else {
        result.error = got.error();
      }
    });
    return result;
  }
};

// Each operation as one that gives text: the value read, or nothing.
std::expected<std::string, KeychainError> read_value(KeychainEntry& entry) {
  return entry.get_password();
}
std::expected<std::string, KeychainError> delete_item(KeychainEntry& entry) {
  const auto deleted = entry.delete_credential();
  if (!deleted) return std::unexpected(deleted.error());
  return "";
}
std::expected<std::string, KeychainError> replace_value(KeychainEntry& entry) {
  const auto stored = entry.set_password("replaced");
  if (!stored) return std::unexpected(stored.error());
  return "";
}

struct LockedCase {
  std::string_view name;
  std::expected<std::string, KeychainError> (*op)(KeychainEntry&);
  std::string value_after_unlock;                // what the operation gave once the person unlocked
  std::optional<std::string> item_after_unlock;  // the item's value then; none when gone
};
const LockedCase kLockedCases[] = {
    {"read", read_value, "stored", "stored"},
    {"delete", delete_item, "", std::nullopt},
    {"write", replace_value, "", "replaced"},
};

TEST_F(SecretServiceKeychainLockedTest, RefusedUnlockIsAFailureAndLeavesTheItem) {
  const auto first = entry("first");
  ASSERT_TRUE(first->set_password("stored"));
  lock();
  for (const auto& locked : kLockedCases) {
    SCOPED_TRACE(locked.name);
    const auto result = run(test::PromptAnswer::Dismiss, [&] { return locked.op(*first); });
    EXPECT_TRUE(result.prompted) << "the person was not asked to unlock";
    EXPECT_EQ(result.error, KeychainError::Failure);
    EXPECT_EQ(test::count_items(kService, "first").value_or(0), 1u);
    EXPECT_TRUE(collection_locked());
  }
  ASSERT_TRUE(test::unlock_default_collection());
  EXPECT_EQ(first->get_password(), "stored");
}

TEST_F(SecretServiceKeychainLockedTest, AnsweredUnlockLetsEachOperationThrough) {
  const auto first = entry("first");
  for (const auto& locked : kLockedCases) {
    SCOPED_TRACE(locked.name);
    ASSERT_TRUE(first->set_password("stored"));
    lock();
    const auto result = run(test::PromptAnswer::Unlock, [&] { return locked.op(*first); });
    EXPECT_TRUE(result.prompted);
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.value, locked.value_after_unlock);
    // Looked at unlocked, so that an operation that left it locked shows here, not as a hang.
    EXPECT_FALSE(collection_locked());
    ASSERT_TRUE(test::unlock_default_collection());
    const auto item = first->get_password();
    if (locked.item_after_unlock) {
      EXPECT_EQ(item, *locked.item_after_unlock);
    } else {
      EXPECT_EQ(error_of(item), KeychainError::NoSuchItem);
      EXPECT_TRUE(items_with(kService, "first").empty());
    }
  }
}

// Only a match that stays locked is a failure: with no item at all, a locked collection still
// means "no such item", and nobody is asked to unlock anything.
TEST_F(SecretServiceKeychainLockedTest, NoMatchInALockedCollectionIsNoSuchItem) {
  const auto first = entry("first");
  lock();
  for (const auto op : {read_value, delete_item}) {
    const auto result = run(test::PromptAnswer::Dismiss, [&] { return op(*first); });
    EXPECT_EQ(result.error, KeychainError::NoSuchItem);
    EXPECT_FALSE(result.prompted);
  }
}

// In a child process whose session bus does not exist, every operation is a failure, never
// "no such item".
TEST(SecretServiceKeychainUnreachable, EveryOperationFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-bus", 1);
        SecretServiceKeychain keychain;
        auto entry = keychain.open(kService, "first");
        const bool all_failed = entry &&
                                error_of((*entry)->get_password()) == KeychainError::Failure &&
                                error_of((*entry)->set_password("x")) == KeychainError::Failure &&
                                error_of((*entry)->delete_credential()) == KeychainError::Failure;
        std::_Exit(all_failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillmoor::platform
