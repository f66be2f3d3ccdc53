#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The records the account session exchanges with the page, the keyring and the account
// service, with their one JSON form.
namespace quillmoor::auth {

class JsonObjectWriter;

enum class Provider { Apple, Google, Microsoft };

std::string_view wire_name(Provider provider);

struct UserProfile {
  std::string id;
  std::string name;
  std::string email;
  bool email_verified = false;
  Provider provider = Provider::Apple;
  friend bool operator==(const UserProfile&, const UserProfile&) = default;
};

struct ProviderFlags {
  bool apple = false;
  bool google = false;
  bool microsoft = false;
  friend bool operator==(const ProviderFlags&, const ProviderFlags&) = default;
};

struct Credential {
  std::string token;
  Provider provider = Provider::Apple;
  friend bool operator==(const Credential&, const Credential&) = default;
};

struct Availability {
  std::vector<std::string> providers;
  std::optional<std::uint32_t> native_handoff_version;
  std::vector<std::string> native_clients;
  friend bool operator==(const Availability&, const Availability&) = default;
};

struct RemoteSession {
  std::string expires_at;
  friend bool operator==(const RemoteSession&, const RemoteSession&) = default;
};

struct RemoteUser {
  std::string id;
  std::string name;
  std::string email;
  bool email_verified = false;
  friend bool operator==(const RemoteUser&, const RemoteUser&) = default;
};

struct SessionResponse {
  RemoteSession session;
  RemoteUser user;
  friend bool operator==(const SessionResponse&, const SessionResponse&) = default;
};

struct Exchange {
  std::string token;
  friend bool operator==(const Exchange&, const Exchange&) = default;
};

// A reader's failure, for diagnostics only: names what was expected.
struct ReadError {
  std::string expected;
};

// Writers: compact JSON, members in declared order.
std::string write_user_profile(const UserProfile& profile);
std::string write_provider_flags(const ProviderFlags& flags);
std::string write_credential(const Credential& credential);
// Appends the member `provider` with the wire name.
void write_provider_field(JsonObjectWriter& object, Provider provider);

// Readers of JSON text: strict, object or array form.
std::expected<Credential, ReadError> read_credential(std::string_view text);
std::expected<Availability, ReadError> read_availability(std::string_view text);
// nullopt: the body was JSON null (no session for the token).
std::expected<std::optional<SessionResponse>, ReadError> read_session_response(
    std::string_view text);
std::expected<Exchange, ReadError> read_exchange(std::string_view text);
std::expected<RemoteSession, ReadError> read_remote_session(std::string_view text);
std::expected<RemoteUser, ReadError> read_remote_user(std::string_view text);
// A stored provider: a wire name, or an object whose one member is a wire name with null.
std::expected<Provider, ReadError> read_provider(std::string_view text);

// The command argument `provider`, already parsed by the command layer; the error is the
// reason of the invalid-arguments text.
std::expected<Provider, std::string> parse_provider_name(const nlohmann::json& value);
// The command argument `name`, likewise: any text, or the reason for a value of another type.
std::expected<std::string, std::string> parse_name_argument(const nlohmann::json& value);

}  // namespace quillmoor::auth
