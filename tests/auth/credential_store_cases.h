#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.h"

// What the credential store must do on any keyring; each test program instantiates these
// cases with its own keyring.
namespace quillmoor::auth {

using KeychainFactory = std::unique_ptr<platform::Keychain> (*)();

class CredentialStoreContract : public ::testing::TestWithParam<KeychainFactory> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The item's text as the keyring holds it, read and written past the store.
  std::optional<std::string> raw(std::string_view service, std::string_view account);
  std::optional<std::string> raw_item();
  void put_raw(std::string_view service, std::string_view account, std::string_view text);
  void put_raw_item(std::string_view text);

  std::unique_ptr<platform::Keychain> keychain_;
};

}  // namespace quillmoor::auth
