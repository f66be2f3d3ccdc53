/*
 * Shared helpers for the account-state tests. TestAuth builds an Auth over an in-memory keychain
 * wrapped in ThrowingKeychain. A test reads the generation counter and the pending flag through
 * with_state, but reads and plants the stored credential directly in the inner keychain, bypassing
 * Auth. ThrowingKeychain hands out entries whose reads can throw, which is how tests break the
 * state lock. The PrintTo overloads give gtest readable failure text, and answer_of, said and
 * query_value pull answers and the app state out of receivers and start URLs.
 */
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "auth/auth.h"
#include "auth/credential_store.h"
#include "platform/memory_keychain.h"

namespace quillmoor::auth {

// Readable test failures.
inline void PrintTo(const CallbackOutcome& outcome, std::ostream* os) {
  // A CallbackOutcome holds either a code or a user message, so each branch prints the text with a
  // label saying which one it was.
  if (outcome) {
    *os << "code \"" << outcome->text << '"';
  } else {
    *os << "message \"" << outcome.error().text << '"';
  }
}
inline void PrintTo(const UserMessage& message, std::ostream* os) {
  *os << '"' << message.text << '"';
}

}  // namespace quillmoor::auth

// Helpers shared by the account-state tests.
namespace quillmoor::auth::test {

// The base address handed to Auth in TestAuth, whose HTTP client is null.
inline constexpr std::string_view kServiceUrl = "https://accounts.test";

// An in-memory keyring whose reads can be made to throw, as a keyring library that fails in an
// unexpected way would; that is what breaks the account-state lock.
class ThrowingKeychain final : public platform::Keychain {
 public:
  explicit ThrowingKeychain(std::shared_ptr<platform::MemoryKeychain> inner)
      : inner_(std::move(inner)) {}

  // Takes effect only for entries opened after the call: open copies the flag into each Entry, so
  // an entry already handed out keeps the setting it was opened with.
  void throw_on_read(bool on) { throw_ = on; }

  std::expected<std::unique_ptr<platform::KeychainEntry>, platform::KeychainError> open(
      std::string_view service, std::string_view account) override {
    // A failure to open in the inner keychain is passed back unchanged; only a successful entry is
    // wrapped.
    auto entry = inner_->open(service, account);
    if (!entry) return entry;
    return std::make_unique<Entry>(std::move(*entry), throw_);
  }

 private:
  class Entry final : public platform::KeychainEntry {
   public:
    Entry(std::unique_ptr<platform::KeychainEntry> inner, bool throws)
        : inner_(std::move(inner)), throws_(throws) {}
    std::expected<std::string, platform::KeychainError> get_password() override {
      // Throws instead of returning a KeychainError, so the failure leaves through whatever code
      // holds the state lock, unlike an ordinary error result.
      if (throws_) throw std::runtime_error("keyring went away");
      return inner_->get_password();
    }
    // Writes and deletions always pass through to the inner entry; only reads can be made to fail.
    std::expected<void, platform::KeychainError> set_password(std::string_view value) override {
      return inner_->set_password(value);
    }
    std::expected<void, platform::KeychainError> delete_credential() override {
      return inner_->delete_credential();
    }

   private:
    std::unique_ptr<platform::KeychainEntry> inner_;
    bool throws_;
  };

  std::shared_ptr<platform::MemoryKeychain> inner_;
  bool throw_ = false;
};

struct TestAuth {
  // Members are built in declaration order: keychain exists before throwing wraps it, and both
  // exist before auth. Auth sees only the wrapper, while the test works on the inner keychain.
  std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
  std::shared_ptr<ThrowingKeychain> throwing = std::make_shared<ThrowingKeychain>(keychain);
  Auth auth{nullptr, throwing, std::string(kServiceUrl)};

  std::uint64_t generation() {
    // with_state reports a failure through its expected result, and value() turns that into an
    // exception, so these helpers suit only tests whose lock is intact.
    return auth.with_state([](AuthState& s, platform::Keychain&) { return s.generation; }).value();
  }
  bool pending() {
    return auth.with_state([](AuthState& s, platform::Keychain&) { return s.pending.has_value(); })
        .value();
  }
  // Reads the inner keychain directly, so it neither takes the state lock nor can be made to
  // throw.
  std::optional<std::string> stored() { return keychain->peek(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT); }
  void store(const Credential& credential) {
    // Plants a credential in the serialised form write_credential produces, under the names Auth
    // uses, without going through Auth and so without moving its counter.
    keychain->put(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT, write_credential(credential));
  }
};

// What the receiver holds now, without waiting; nullopt while nothing was sent.
inline std::optional<CallbackOutcome> answer_of(CallbackReceiver& receiver) {
  auto received = receiver.try_receive();
  if (!received) return std::nullopt;
  return std::move(*received);
}

inline std::optional<CallbackOutcome> said(std::string_view text) {
  // Builds the outcome expected for a message answer, for comparing with answer_of.
  return CallbackOutcome(std::unexpected(UserMessage(text)));
}

// The value of `key` in the start URL's query (the values there need no decoding).
inline std::string query_value(std::string_view url, std::string_view key) {
  const std::string needle = std::string(key) + "=";
  // The key is looked for after '?' first and then after '&', so a key that merely ends another
  // key's name never matches. Example: url "x?a=1&app_state=AB&b=2" with key "app_state" finds
  // "&app_state=" at 5, so begin is 5+1+10=16 and end is 18, giving "AB".
  auto at = url.find("?" + needle);
  if (at == std::string_view::npos) at = url.find("&" + needle);
  // A missing key and an empty value both give an empty string.
  if (at == std::string_view::npos) return {};
  const auto begin = at + 1 + needle.size();
  const auto end = url.find('&', begin);
  // Only '&' ends a value, so the last value in the URL runs to its end, fragment included.
  return std::string(url.substr(begin, end == std::string_view::npos ? url.npos : end - begin));
}

}  // namespace quillmoor::auth::test
