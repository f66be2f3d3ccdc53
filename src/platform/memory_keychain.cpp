/*
 * Keeps credentials in memory, in a map keyed by (service, account) inside a Store shared by the
 * keychain and every Entry it opens. Each access locks the Store's mutex. Because each Entry holds
 * its own reference to the Store, an entry stays usable after the MemoryKeychain is gone. Entry
 * operations check the failure flags set by fail before touching the map. peek and put skip those
 * flags.
 */
#include "platform/memory_keychain.h"

namespace quillmoor::platform {

class MemoryKeychain::Entry final : public KeychainEntry {
 public:
  Entry(std::shared_ptr<Store> store, std::string service, std::string account)
      : store_(std::move(store)), key_(std::move(service), std::move(account)) {}

  std::expected<std::string, KeychainError> get_password() override {
    std::lock_guard lock(store_->mutex);
    // The injected failure is checked before the lookup, so while fail_get is set a missing item
    // reports Failure, not NoSuchItem.
    if (store_->fail_get) return std::unexpected(KeychainError::Failure);
    const auto it = store_->items.find(key_);
    if (it == store_->items.end()) return std::unexpected(KeychainError::NoSuchItem);
    return it->second;
  }

  std::expected<void, KeychainError> set_password(std::string_view value) override {
    std::lock_guard lock(store_->mutex);
    if (store_->fail_set) return std::unexpected(KeychainError::Failure);
    // Overwrites any existing value or creates the key, so a set never reports NoSuchItem.
    store_->items[key_] = std::string(value);
    return {};
  }

  std::expected<void, KeychainError> delete_credential() override {
    std::lock_guard lock(store_->mutex);
    if (store_->fail_delete) return std::unexpected(KeychainError::Failure);
    // erase on a map removes 0 or 1 items; 0 means nothing was stored under this key.
    if (store_->items.erase(key_) == 0) return std::unexpected(KeychainError::NoSuchItem);
    return {};
  }

 private:
  std::shared_ptr<Store> store_;
  std::pair<std::string, std::string> key_;
};

std::expected<std::unique_ptr<KeychainEntry>, KeychainError> MemoryKeychain::open(
    std::string_view service, std::string_view account) {
  // Only open refuses an empty service or account; peek and put accept empty strings.
  if (service.empty() || account.empty()) return std::unexpected(KeychainError::Failure);
  return std::make_unique<Entry>(store_, std::string(service), std::string(account));
}

std::optional<std::string> MemoryKeychain::peek(std::string_view service,
                                                std::string_view account) const {
  std::lock_guard lock(store_->mutex);
  const auto it = store_->items.find({std::string(service), std::string(account)});
  if (it == store_->items.end()) return std::nullopt;
  return it->second;
}

void MemoryKeychain::put(std::string_view service, std::string_view account, std::string value) {
  std::lock_guard lock(store_->mutex);
  store_->items[{std::string(service), std::string(account)}] = std::move(value);
}

void MemoryKeychain::fail(Operation operation, bool failing) {
  std::lock_guard lock(store_->mutex);
  // Each flag is independent: fail(Operation::Get) leaves the Set and Delete flags as they were.
  switch (operation) {
    case Operation::Get:
      store_->fail_get = failing;
      break;
    case Operation::Set:
      store_->fail_set = failing;
      break;
    case Operation::Delete:
      store_->fail_delete = failing;
      break;
  }
}

}  // namespace quillmoor::platform
