#include "auth/credential_store.h"

#include "auth/messages.h"

namespace quillmoor::auth {
namespace {

// What the keyring said is dropped here: the page gets one sentence, nothing is logged.
std::unexpected<UserMessage> storage_unavailable() {
  return std::unexpected(UserMessage(messages::kStorageUnavailable));
}

}  // namespace

std::expected<std::unique_ptr<platform::KeychainEntry>, UserMessage> keychain_entry(
    platform::Keychain& keychain) {
  auto entry = keychain.open(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
  if (!entry) return storage_unavailable();
  return std::move(*entry);
}

std::expected<std::optional<Credential>, UserMessage> load(platform::Keychain& keychain) {
  auto entry = keychain_entry(keychain);
  if (!entry) return std::unexpected(entry.error());
  const auto text = (*entry)->get_password();
  if (!text) {
    if (text.error() == platform::KeychainError::NoSuchItem) return std::optional<Credential>();
    return storage_unavailable();
  }
  // An unreadable value stays where it is until a save replaces it or a clear removes it.
  auto credential = read_credential(*text);
  if (!credential) return storage_unavailable();
  return std::optional<Credential>(std::move(*credential));
}

std::expected<void, UserMessage> save(platform::Keychain& keychain, const Credential& credential) {
  const std::string text = write_credential(credential);
  auto entry = keychain_entry(keychain);
  if (!entry) return std::unexpected(entry.error());
  if (!(*entry)->set_password(text)) return storage_unavailable();
  return {};
}

std::expected<void, UserMessage> clear(platform::Keychain& keychain) {
  auto entry = keychain_entry(keychain);
  if (!entry) return std::unexpected(entry.error());
  const auto deleted = (*entry)->delete_credential();
  if (!deleted && deleted.error() != platform::KeychainError::NoSuchItem) {
    return storage_unavailable();
  }
  return {};
}

}  // namespace quillmoor::auth
