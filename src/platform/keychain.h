#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

// The system keyring, as the account session needs it: one secret item by service and account.
namespace quillmoor::platform {

enum class KeychainError {
  NoSuchItem,  // the item does not exist
  Failure,     // anything else; what the keyring said is not kept
};

class KeychainEntry {
 public:
  virtual ~KeychainEntry() = default;
  // The item's value; NoSuchItem; or Failure (a value that is not UTF-8 among them). A keyring
  // may ask the person to unlock it first; an item that stays locked is a Failure, never
  // NoSuchItem.
  virtual std::expected<std::string, KeychainError> get_password() = 0;
  // Creates the item or replaces its value.
  virtual std::expected<void, KeychainError> set_password(std::string_view value) = 0;
  // Deletes the item; NoSuchItem when there was none. Success means it is gone: an item that
  // stays locked is a Failure.
  virtual std::expected<void, KeychainError> delete_credential() = 0;
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  // Fails (Failure) only for names the keyring rejects, such as an empty one.
  virtual std::expected<std::unique_ptr<KeychainEntry>, KeychainError> open(
      std::string_view service, std::string_view account) = 0;
};

}  // namespace quillmoor::platform
