/*
 * Contract tests that any keyring must pass, each run with a keyring built by the factory the test
 * is instantiated with. SetUp and TearDown delete the store's own item and every other name the
 * tests write. The tests then drive save, load and clear through the store. They check the text
 * the keyring really holds with raw and put_raw, which read and write the keyring directly and
 * skip the store's encoding.
 */
#include "credential_store_cases.h"

#include "auth/credential_store.h"
#include "auth/messages.h"

namespace quillmoor::auth {

namespace {

// Names the tests write besides the store's own item.
constexpr std::string_view kOtherAccounts[] = {"account-v1", "account-v3", "Account-v2"};
constexpr std::string_view kOtherService = "app.quillmoor.desktop.other";

// A missing item counts as removed, so cleanup works whether or not a test wrote that name. Any
// other error fails the test, but the ASSERT only returns from this helper.
void remove(platform::Keychain& keychain, std::string_view service, std::string_view account) {
  auto entry = keychain.open(service, account);
  ASSERT_TRUE(entry);
  const auto deleted = (*entry)->delete_credential();
  ASSERT_TRUE(deleted || deleted.error() == platform::KeychainError::NoSuchItem)
      << "the keyring is not reachable";
}

// This must cover every name the tests write, or items carry over into the next test and the next
// run.
void remove_all(platform::Keychain& keychain) {
  remove(keychain, KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
  remove(keychain, kOtherService, KEYCHAIN_ACCOUNT);
  for (const auto account : kOtherAccounts) remove(keychain, KEYCHAIN_SERVICE, account);
}

const UserMessage kStorage(messages::kStorageUnavailable);

}  // namespace

void CredentialStoreContract::SetUp() {
  keychain_ = GetParam()();
  // The ASSERT inside remove only leaves the helper. This wrapper makes a cleanup failure abort
  // SetUp, so the test body is skipped.
  ASSERT_NO_FATAL_FAILURE(remove_all(*keychain_));
}

void CredentialStoreContract::TearDown() {
  // TearDown also runs after a failed SetUp, so keychain_ may be null if the factory returned
  // null.
  if (keychain_) remove_all(*keychain_);
}

// Returns nullopt both for a missing item and for a failed open or read. A failure also records a
// non-fatal test error, so a comparison against nullopt alone cannot tell the two apart.
std::optional<std::string> CredentialStoreContract::raw(std::string_view service,
                                                        std::string_view account) {
  auto entry = keychain_->open(service, account);
  EXPECT_TRUE(entry);
  if (!entry) return std::nullopt;
  auto text = (*entry)->get_password();
  EXPECT_TRUE(text || text.error() == platform::KeychainError::NoSuchItem);
  if (!text) return std::nullopt;
  return *text;
}

std::optional<std::string> CredentialStoreContract::raw_item() {
  return raw(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
}

void CredentialStoreContract::put_raw(std::string_view service, std::string_view account,
                                      std::string_view text) {
  auto entry = keychain_->open(service, account);
  ASSERT_TRUE(entry);
  ASSERT_TRUE((*entry)->set_password(text));
}

void CredentialStoreContract::put_raw_item(std::string_view text) {
  put_raw(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT, text);
}

// With no item, load succeeds with an empty optional, and clear succeeds too.
TEST_P(CredentialStoreContract, WithoutAnItemLoadGivesNoneAndClearSucceeds) {
  const auto loaded = load(*keychain_);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(clear(*keychain_));
  EXPECT_FALSE(raw_item());
}

TEST_P(CredentialStoreContract, SavedCredentialsLoadBackUnchanged) {
  // The tokens exercise JSON escaping: quotes, backslashes, multi-byte UTF-8, control characters
  // and a solidus.
  const Credential cases[] = {
      {"plain-token", Provider::Apple},
      {R"(with "quotes" and \backslashes\)", Provider::Google},
      {"non-ASCII: é, 東京, \U0001F511", Provider::Microsoft},
      {"control\t\n\x01 and /solidus", Provider::Apple},
  };
  for (const auto& credential : cases) {
    SCOPED_TRACE(credential.token);
    ASSERT_TRUE(save(*keychain_, credential));
    const auto loaded = load(*keychain_);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, credential);
  }
}

TEST_P(CredentialStoreContract, StoresTheCompactJsonAndSaveReplacesIt) {
  ASSERT_TRUE(save(*keychain_, {"first", Provider::Apple}));
  ASSERT_TRUE(save(*keychain_, {"second", Provider::Microsoft}));
  // The exact stored text is compact JSON with token before provider and the provider in lower
  // case.
  EXPECT_EQ(raw_item(), R"({"token":"second","provider":"microsoft"})");
  const auto loaded = load(*keychain_);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ(**loaded, (Credential{"second", Provider::Microsoft}));

  ASSERT_TRUE(clear(*keychain_));
  EXPECT_FALSE(raw_item());
  const auto after = load(*keychain_);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
}

TEST_P(CredentialStoreContract, ReadsOtherWrittenFormsOfACredential) {
  // Reversed keys, an extra key, an array form, surrounding spaces and an object-valued provider
  // must all load as token "t" with Google.
  const char* const cases[] = {
      R"({"provider":"google","token":"t"})",
      R"({"token":"t","savedAt":12345,"provider":"google"})",
      R"(["t","google"])",
      R"( {"token":"t","provider":{"google":null}} )",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    put_raw_item(text);
    const auto loaded = load(*keychain_);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, (Credential{"t", Provider::Google}));
  }
}

TEST_P(CredentialStoreContract, UnreadableItemIsAStorageFailureAndStaysInPlace) {
  // Each of these must make load fail with the storage-unavailable message and leave the stored
  // text byte for byte as it was.
  const char* const cases[] = {
      "null",
      "",
      R"({"token":"t"})",
      R"({"token":"t","provider":"Google"})",
      R"({"token":"t","token":"u","provider":"google"})",
      "not json",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    put_raw_item(text);
    const auto loaded = load(*keychain_);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), kStorage);
    EXPECT_EQ(raw_item(), text);
  }

  // Save still overwrites an unreadable item, and clear still removes one.
  ASSERT_TRUE(save(*keychain_, {"fresh", Provider::Apple}));
  const auto replaced = load(*keychain_);
  ASSERT_TRUE(replaced && replaced->has_value());
  EXPECT_EQ((*replaced)->token, "fresh");

  put_raw_item("null");
  ASSERT_TRUE(clear(*keychain_));
  EXPECT_FALSE(raw_item());
}

TEST_P(CredentialStoreContract, ItemsUnderOtherNamesAreNeverTouched) {
  const std::string other = R"({"token":"other","provider":"apple"})";
  // The same text is written under every other name. Load must ignore it, and the later save and
  // clear must leave it unchanged.
  for (const auto account : kOtherAccounts) put_raw(KEYCHAIN_SERVICE, account, other);
  put_raw(kOtherService, KEYCHAIN_ACCOUNT, other);

  const auto nothing = load(*keychain_);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->has_value());
  ASSERT_TRUE(save(*keychain_, {"mine", Provider::Google}));
  ASSERT_TRUE(clear(*keychain_));

  for (const auto account : kOtherAccounts) {
    SCOPED_TRACE(account);
    EXPECT_EQ(raw(KEYCHAIN_SERVICE, account), other);
  }
  EXPECT_EQ(raw(kOtherService, KEYCHAIN_ACCOUNT), other);
}

}  // namespace quillmoor::auth
