#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "platform/keychain.h"

namespace quillmoor::platform {

// The Secret Service (libsecret): one secret item per service and account, in the
// default collection, whose only attributes are `service` and `account`.
class SecretServiceKeychain final : public Keychain {
 public:
  std::expected<std::unique_ptr<KeychainEntry>, KeychainError> open(
      std::string_view service, std::string_view account) override;
};

}  // namespace quillmoor::platform
