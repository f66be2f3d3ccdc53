// The credential store on the session's real Secret Service (scripts/with-session provides
// one). An unreachable keyring fails these tests; they never skip.
#include "credential_store_cases.h"
#include "platform/linux/keychain_linux.h"

namespace quillmoor::auth {
namespace {

std::unique_ptr<platform::Keychain> make_secret_service_keychain() {
  return std::make_unique<platform::SecretServiceKeychain>();
}

INSTANTIATE_TEST_SUITE_P(SecretService, CredentialStoreContract,
                         ::testing::Values(&make_secret_service_keychain),
                         [](const auto&) { return std::string("Keyring"); });

}  // namespace
}  // namespace quillmoor::auth
