#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/keychain.h"

namespace quillmoor::platform {

// A keyring held in memory, for tests and the headless command driver. It can be told to fail.
class MemoryKeychain final : public Keychain {
 public:
  enum class Operation { Get, Set, Delete };

  std::expected<std::unique_ptr<KeychainEntry>, KeychainError> open(
      std::string_view service, std::string_view account) override;

  // Raw access to the stored items, bypassing failure injection.
  std::optional<std::string> peek(std::string_view service, std::string_view account) const;
  void put(std::string_view service, std::string_view account, std::string value);

  // From now on the operation fails with KeychainError::Failure (until fail(op, false)).
  void fail(Operation operation, bool failing = true);

 private:
  class Entry;
  struct Store {
    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::string> items;
    bool fail_get = false, fail_set = false, fail_delete = false;
  };
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
};

}  // namespace quillmoor::platform
