/*
 * Runs the shared CredentialStoreContract suite on an in-memory keychain, through a factory that
 * gives each run a fresh MemoryKeychain. It then adds two failure tests: one tells the memory
 * keychain to fail each operation in turn, and the other uses a keychain whose open always fails.
 * In both, load, save and clear must answer the storage-unavailable message rather than a result.
 */
#include "auth/credential_store.h"

#include <gtest/gtest.h>

#include "auth/messages.h"
#include "credential_store_cases.h"
#include "platform/memory_keychain.h"

namespace quillmoor::auth {
namespace {

using platform::MemoryKeychain;

std::unique_ptr<platform::Keychain> make_memory_keychain() {
  return std::make_unique<MemoryKeychain>();
}

INSTANTIATE_TEST_SUITE_P(MemoryKeychain, CredentialStoreContract,
                         ::testing::Values(&make_memory_keychain),
                         [](const auto&) { return std::string("Memory"); });

const UserMessage kStorage(messages::kStorageUnavailable);
constexpr std::string_view kStored = R"({"token":"kept","provider":"apple"})";

TEST(CredentialStore, EveryKeyringFailureIsTheStorageMessageAndLeavesTheItem) {
  MemoryKeychain keychain;
  keychain.put(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT, std::string(kStored));

  // Each failure is switched off with false before the next one is set, so each step fails on its
  // own operation alone.
  keychain.fail(MemoryKeychain::Operation::Get);
  const auto loaded = load(keychain);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), kStorage);
  keychain.fail(MemoryKeychain::Operation::Get, false);

  keychain.fail(MemoryKeychain::Operation::Set);
  const auto saved = save(keychain, {"new", Provider::Google});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), kStorage);
  keychain.fail(MemoryKeychain::Operation::Set, false);

  keychain.fail(MemoryKeychain::Operation::Delete);
  const auto cleared = clear(keychain);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), kStorage);

  // peek reads the item directly: the first stored text is still there, so the refused set did not
  // overwrite it and the refused delete did not remove it.
  EXPECT_EQ(keychain.peek(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT), kStored);
}

// A keyring that refuses to open any entry.
class RefusingKeychain final : public platform::Keychain {
 public:
  // Ignores service and account and always answers Failure, so no entry ever exists to read, write
  // or delete.
  std::expected<std::unique_ptr<platform::KeychainEntry>, platform::KeychainError> open(
      std::string_view, std::string_view) override {
    return std::unexpected(platform::KeychainError::Failure);
  }
};

// The refusal from open must come out as the storage message from keychain_entry itself and from
// each of load, save and clear.
TEST(CredentialStore, AnEntryThatCannotBeOpenedIsTheStorageMessage) {
  RefusingKeychain keychain;
  const auto entry = keychain_entry(keychain);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), kStorage);
  const auto loaded = load(keychain);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), kStorage);
  const auto saved = save(keychain, {"t", Provider::Apple});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), kStorage);
  const auto cleared = clear(keychain);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), kStorage);
}

}  // namespace
}  // namespace quillmoor::auth
