#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "auth/records.h"
#include "auth/user_message.h"
#include "platform/keychain.h"

// The one signed-in credential in the system keyring. Callers hold the account-state lock
// around every call; nothing is cached in memory.
namespace quillmoor::auth {

inline constexpr std::string_view KEYCHAIN_SERVICE = "app.quillmoor.desktop";
inline constexpr std::string_view KEYCHAIN_ACCOUNT = "account-v2";

std::expected<std::unique_ptr<platform::KeychainEntry>, UserMessage> keychain_entry(
    platform::Keychain& keychain);
std::expected<std::optional<Credential>, UserMessage> load(platform::Keychain& keychain);
std::expected<void, UserMessage> save(platform::Keychain& keychain, const Credential& credential);
std::expected<void, UserMessage> clear(platform::Keychain& keychain);

}  // namespace quillmoor::auth
