/*
 * Turns the session's records into compact JSON and reads them back strictly from page, keyring or
 * service text. Every public reader goes through read_whole, which runs one record reader and then
 * demands that only white space remains. The record readers share read_record, which accepts
 * either an object with named members or an array with positional elements. read_record is driven
 * by a constant RecordShape per record and a lambda that reads the member at a given index. Errors
 * carry the name of the innermost record that failed. The two parse_ functions instead judge
 * already-parsed nlohmann::json command arguments and return a readable reason.
 */
#include "auth/records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>

#include "auth/json.h"

namespace quillmoor::auth {
namespace {

using Token = JsonReader::Token;
using Step = JsonReader::Step;
using Status = std::expected<void, ReadError>;

// This order fixes both the lookup by wire name and the order in which unknown_variant lists the
// names.
constexpr std::array kProviders = {Provider::Apple, Provider::Google, Provider::Microsoft};

std::unexpected<ReadError> failure(std::string_view expected) {
  return std::unexpected(ReadError{std::string(expected)});
}

// The match against the wire names is exact and case-sensitive, so "Google" or " google" finds
// nothing.
std::optional<Provider> provider_named(std::string_view name) {
  for (const Provider provider : kProviders) {
    if (wire_name(provider) == name) return provider;
  }
  return std::nullopt;
}

// How a record looks in its two forms. Members are in declared order; only trailing
// members may be optional.
struct RecordShape {
  std::string_view expected;         // "struct Credential"
  std::string_view expected_length;  // "struct Credential with 2 elements"
  std::span<const std::string_view> members;
  std::size_t required_in_object;  // the leading members an object must name
  std::size_t required_in_array;   // the leading members an array must list
};

// Size of read_record's seen flags; every shape's members must number at most this, or marking a
// member would index past the array.
constexpr std::size_t kMaxMembers = 4;

// Reads the record at the reader's position; `read_member(record, index)` reads the value
// of the member with that index into `record` and returns a Status.
template <typename Record, typename ReadMember>
std::expected<Record, ReadError> read_record(JsonReader& reader, const RecordShape& shape,
                                             ReadMember&& read_member) {
  Record record;
  const std::size_t member_count = shape.members.size();
  // peek judges only the first character, so the begin calls below follow a kind already seen and
  // their results go unchecked; malformed content still fails in next_member or next_element.
  switch (reader.peek()) {
    case Token::kObject: {
      reader.begin_object();
      // One flag per member index, so a repeated name fails instead of overwriting the first
      // value.
      std::array<bool, kMaxMembers> seen{};
      std::string name;
      for (std::size_t count = 0;; ++count) {
        const Step step = reader.next_member(count, name);
        if (step == Step::kError) return failure(shape.expected);
        if (step == Step::kEnd) break;
        // A name not in the shape is still parsed in full by skip_value, so unknown members are
        // tolerated but cannot hide malformed JSON.
        const auto found = std::find(shape.members.begin(), shape.members.end(), name);
        if (found == shape.members.end()) {
          if (!reader.skip_value()) return failure(shape.expected);
          continue;
        }
        const auto index = static_cast<std::size_t>(found - shape.members.begin());
        if (seen[index]) return failure(shape.expected);
        seen[index] = true;
        // A member reader's own error is passed on unchanged, so a bad nested user inside a
        // session response reports "struct RemoteUser", not the outer record.
        if (Status read = read_member(record, index); !read) {
          return std::unexpected(std::move(read.error()));
        }
      }
      // Only the leading required_in_object members must appear; absent optional ones keep their
      // default values, such as an empty native_clients list.
      for (std::size_t index = 0; index < shape.required_in_object; ++index) {
        if (!seen[index]) return failure(shape.expected);
      }
      return record;
    }
    case Token::kArray: {
      reader.begin_array();
      // Elements map to members by position, and an early end is allowed only once the required
      // leading members are read. Example with Availability, which requires 2 in an array:
      // [["apple"],null] leaves nativeClients empty, while [["apple"]] ends at index 1 and fails
      // with the length message.
      for (std::size_t index = 0; index < member_count; ++index) {
        const Step step = reader.next_element(index);
        if (step == Step::kError) return failure(shape.expected);
        if (step == Step::kEnd) {
          if (index < shape.required_in_array) return failure(shape.expected_length);
          return record;
        }
        if (Status read = read_member(record, index); !read) {
          return std::unexpected(std::move(read.error()));
        }
      }
      // After all members, one more step must be the closing bracket: a surplus element fails with
      // the length message, and a syntax error fails with the plain one.
      switch (reader.next_element(member_count)) {
        case Step::kEnd:
          return record;
        case Step::kItem:
          return failure(shape.expected_length);
        case Step::kError:
          break;
      }
      return failure(shape.expected);
    }
    default:
      return failure(shape.expected);
  }
}

// Stores a nested reader's value, or passes its failure on.
template <typename T>
Status store(std::expected<T, ReadError> value, T& out) {
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

Status read_text(JsonReader& reader, std::string& out, std::string_view expected) {
  // The kind is checked first, so a number or any other value fails with this record's name.
  if (reader.peek() != Token::kString || !reader.read_string(out)) return failure(expected);
  return {};
}

Status read_boolean(JsonReader& reader, bool& out, std::string_view expected) {
  if (!reader.read_bool(out)) return failure(expected);
  return {};
}

Status read_text_list(JsonReader& reader, std::vector<std::string>& out,
                      std::string_view expected) {
  if (reader.peek() != Token::kArray) return failure(expected);
  reader.begin_array();
  // Cleared so the list holds only this array's elements; each element is appended empty and
  // filled in place, and any non-string element fails the whole list.
  out.clear();
  for (std::size_t count = 0;; ++count) {
    switch (reader.next_element(count)) {
      case Step::kEnd:
        return {};
      case Step::kError:
        return failure(expected);
      case Step::kItem:
        if (Status read = read_text(reader, out.emplace_back(), expected); !read) return read;
        break;
    }
  }
}

// Null, or a plain non-negative integer that fits 32 bits: no sign, fraction or exponent.
Status read_handoff_version(JsonReader& reader, std::optional<std::uint32_t>& out,
                            std::string_view expected) {
  if (reader.peek() == Token::kNull) {
    if (!reader.read_null()) return failure(expected);
    out.reset();
    return {};
  }
  if (reader.peek() != Token::kNumber) return failure(expected);
  const std::optional<std::string_view> number = reader.read_number();
  // read_number has already checked the JSON grammar; demanding only digits then rejects a sign,
  // fraction or exponent, so "-1", "1.0" and "1e3" all fail.
  if (!number ||
      !std::all_of(number->begin(), number->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return failure(expected);
  }
  std::uint32_t value = 0;
  // from_chars into uint32_t reports out of range above 4294967295, so "4294967296" fails while
  // "4294967295" is kept.
  const auto [end, error] = std::from_chars(number->data(), number->data() + number->size(), value);
  if (error != std::errc() || end != number->data() + number->size()) return failure(expected);
  out = value;
  return {};
}

constexpr std::string_view kVariant = "variant identifier";

std::expected<Provider, ReadError> read_provider_value(JsonReader& reader) {
  std::string name;
  switch (reader.peek()) {
    case Token::kString:
      if (!reader.read_string(name)) return failure(kVariant);
      break;
    case Token::kObject:
      reader.begin_object();
      // The object form must be exactly one member whose value is null, as in {"google":null}; a
      // second member, or a value other than null, fails.
      if (reader.next_member(0, name) != Step::kItem || reader.peek() != Token::kNull ||
          !reader.read_null() || reader.next_member(1, name) != Step::kEnd) {
        return failure(kVariant);
      }
      break;
    default:
      return failure(kVariant);
  }
  // Both forms end here, so an unknown name fails the same way whichever form carried it.
  const std::optional<Provider> provider = provider_named(name);
  if (!provider) return failure(kVariant);
  return *provider;
}

constexpr std::array<std::string_view, 2> kCredentialMembers = {"token", "provider"};
// Both members are required in either form.
constexpr RecordShape kCredentialShape = {"struct Credential", "struct Credential with 2 elements",
                                          kCredentialMembers, 2, 2};

std::expected<Credential, ReadError> read_credential_value(JsonReader& reader) {
  return read_record<Credential>(
      reader, kCredentialShape, [&](Credential& credential, std::size_t index) -> Status {
        if (index == 0) return read_text(reader, credential.token, kCredentialShape.expected);
        return store(read_provider_value(reader), credential.provider);
      });
}

constexpr std::array<std::string_view, 3> kAvailabilityMembers = {
    "providers", "nativeHandoffVersion", "nativeClients"};
// An object needs only providers, but an array must also list the handoff version; the client list
// is optional in both forms.
constexpr RecordShape kAvailabilityShape = {
    "struct Availability", "struct Availability with 3 elements", kAvailabilityMembers, 1, 2};

std::expected<Availability, ReadError> read_availability_value(JsonReader& reader) {
  const std::string_view expected = kAvailabilityShape.expected;
  return read_record<Availability>(
      reader, kAvailabilityShape, [&](Availability& availability, std::size_t index) -> Status {
        switch (index) {
          case 0:
            return read_text_list(reader, availability.providers, expected);
          case 1:
            return read_handoff_version(reader, availability.native_handoff_version, expected);
          default:
            return read_text_list(reader, availability.native_clients, expected);
        }
      });
}

constexpr std::array<std::string_view, 1> kRemoteSessionMembers = {"expiresAt"};
constexpr RecordShape kRemoteSessionShape = {
    "struct RemoteSession", "struct RemoteSession with 1 element", kRemoteSessionMembers, 1, 1};

std::expected<RemoteSession, ReadError> read_remote_session_value(JsonReader& reader) {
  return read_record<RemoteSession>(
      reader, kRemoteSessionShape, [&](RemoteSession& session, std::size_t) -> Status {
        return read_text(reader, session.expires_at, kRemoteSessionShape.expected);
      });
}

constexpr std::array<std::string_view, 4> kRemoteUserMembers = {"id", "name", "email",
                                                                "emailVerified"};
// All four members are required, so a user without emailVerified fails.
constexpr RecordShape kRemoteUserShape = {"struct RemoteUser", "struct RemoteUser with 4 elements",
                                          kRemoteUserMembers, 4, 4};

std::expected<RemoteUser, ReadError> read_remote_user_value(JsonReader& reader) {
  const std::string_view expected = kRemoteUserShape.expected;
  return read_record<RemoteUser>(reader, kRemoteUserShape,
                                 [&](RemoteUser& user, std::size_t index) -> Status {
                                   switch (index) {
                                     case 0:
                                       return read_text(reader, user.id, expected);
                                     case 1:
                                       return read_text(reader, user.name, expected);
                                     case 2:
                                       return read_text(reader, user.email, expected);
                                     default:
                                       return read_boolean(reader, user.email_verified, expected);
                                   }
                                 });
}

constexpr std::array<std::string_view, 2> kSessionResponseMembers = {"session", "user"};
constexpr RecordShape kSessionResponseShape = {"struct SessionResponse",
                                               "struct SessionResponse with 2 elements",
                                               kSessionResponseMembers, 2, 2};

std::expected<SessionResponse, ReadError> read_session_response_value(JsonReader& reader) {
  return read_record<SessionResponse>(
      reader, kSessionResponseShape, [&](SessionResponse& response, std::size_t index) -> Status {
        // Nested records are read with their own shapes, in either form, regardless of the form
        // the response itself uses.
        if (index == 0) return store(read_remote_session_value(reader), response.session);
        return store(read_remote_user_value(reader), response.user);
      });
}

constexpr std::array<std::string_view, 1> kExchangeMembers = {"token"};
constexpr RecordShape kExchangeShape = {"struct Exchange", "struct Exchange with 1 element",
                                        kExchangeMembers, 1, 1};

std::expected<Exchange, ReadError> read_exchange_value(JsonReader& reader) {
  return read_record<Exchange>(reader, kExchangeShape,
                               [&](Exchange& exchange, std::size_t) -> Status {
                                 return read_text(reader, exchange.token, kExchangeShape.expected);
                               });
}

// One whole text: the value, then nothing but white space.
template <typename ReadValue>
auto read_whole(std::string_view text, std::string_view expected, ReadValue read_value)
    -> decltype(read_value(std::declval<JsonReader&>())) {
  JsonReader reader(text);
  auto value = read_value(reader);
  // Trailing text after a good value fails with the top-level record's name: {"token":"t"} x fails
  // as "struct Exchange". A value's own failure is returned as is.
  if (value && !reader.at_end()) return failure(expected);
  return value;
}

// How a rejected command argument is named in its reason.
std::string describe(const nlohmann::json& value) {
  const auto dump = [&] {
    // A compact dump whose replace handler turns invalid UTF-8 in a string into U+FFFD instead of
    // throwing, so describing a value does not throw on bad UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + dump() + "`";
    case nlohmann::json::value_t::string:
      // A string's dump keeps its quotation marks and escapes, so the reason shows string "abc"
      // with the quotes.
      return "string " + dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::discarded:
      break;
  }
  // Discarded values get the generic word.
  return "value";
}

std::string unknown_variant(std::string_view given) {
  std::string reason = "unknown variant `";
  reason += given;
  reason += "`, expected one of ";
  for (const Provider provider : kProviders) {
    // A separator precedes every provider but the first, giving `apple`, `google`, `microsoft`
    // after the lead text.
    if (provider != kProviders.front()) reason += ", ";
    reason += '`';
    reason += wire_name(provider);
    reason += '`';
  }
  return reason;
}

}  // namespace

std::string_view wire_name(Provider provider) {
  switch (provider) {
    case Provider::Apple:
      return "apple";
    case Provider::Google:
      return "google";
    case Provider::Microsoft:
      return "microsoft";
  }
  // Reached only with a value outside the three enumerators, such as one made by a cast, which is
  // then written as apple.
  return "apple";
}

void write_provider_field(JsonObjectWriter& object, Provider provider) {
  object.add_string("provider", wire_name(provider));
}

std::string write_user_profile(const UserProfile& profile) {
  JsonObjectWriter object;
  // Members are written in this order. provider comes last, through write_provider_field, which
  // adds the same member that write_credential uses.
  object.add_string("id", profile.id);
  object.add_string("name", profile.name);
  object.add_string("email", profile.email);
  object.add_bool("emailVerified", profile.email_verified);
  write_provider_field(object, profile.provider);
  // finish is rvalue-qualified, so the writer is moved and the text is taken out of it.
  return std::move(object).finish();
}

std::string write_provider_flags(const ProviderFlags& flags) {
  JsonObjectWriter object;
  object.add_bool("apple", flags.apple);
  object.add_bool("google", flags.google);
  object.add_bool("microsoft", flags.microsoft);
  return std::move(object).finish();
}

std::string write_credential(const Credential& credential) {
  JsonObjectWriter object;
  object.add_string("token", credential.token);
  write_provider_field(object, credential.provider);
  return std::move(object).finish();
}

std::expected<Credential, ReadError> read_credential(std::string_view text) {
  return read_whole(text, kCredentialShape.expected, read_credential_value);
}

std::expected<Availability, ReadError> read_availability(std::string_view text) {
  return read_whole(text, kAvailabilityShape.expected, read_availability_value);
}

std::expected<std::optional<SessionResponse>, ReadError> read_session_response(
    std::string_view text) {
  return read_whole(
      text, kSessionResponseShape.expected,
      [](JsonReader& reader) -> std::expected<std::optional<SessionResponse>, ReadError> {
        if (reader.peek() == Token::kNull) {
          // JSON null is a valid whole body meaning no session; it becomes an empty optional
          // rather than an error.
          if (!reader.read_null()) return failure(kSessionResponseShape.expected);
          return std::nullopt;
        }
        std::expected<SessionResponse, ReadError> response = read_session_response_value(reader);
        if (!response) return std::unexpected(std::move(response.error()));
        return std::move(*response);
      });
}

std::expected<Exchange, ReadError> read_exchange(std::string_view text) {
  return read_whole(text, kExchangeShape.expected, read_exchange_value);
}

std::expected<RemoteSession, ReadError> read_remote_session(std::string_view text) {
  return read_whole(text, kRemoteSessionShape.expected, read_remote_session_value);
}

std::expected<RemoteUser, ReadError> read_remote_user(std::string_view text) {
  return read_whole(text, kRemoteUserShape.expected, read_remote_user_value);
}

std::expected<Provider, ReadError> read_provider(std::string_view text) {
  return read_whole(text, kVariant, read_provider_value);
}

std::expected<Provider, std::string> parse_provider_name(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const nlohmann::json::string_t&>();
    if (const std::optional<Provider> provider = provider_named(name)) return *provider;
    // An unknown name is reported as given, for example: unknown variant `x`, expected one of
    // `apple`, `google`, `microsoft`.
    return std::unexpected(unknown_variant(name));
  }
  if (value.is_object()) {
    // Empty objects and objects with two or more keys fail here, before any key is looked at.
    if (value.size() != 1) {
      return std::unexpected(std::string("invalid value: map, expected map with a single key"));
    }
    const auto member = value.items().begin();
    // The key is judged before its value, so {"x":1} reports the unknown variant rather than the
    // value's type.
    const std::optional<Provider> provider = provider_named(member.key());
    if (!provider) return std::unexpected(unknown_variant(member.key()));
    // Only null is accepted as the member's value, the same object form that read_provider_value
    // takes.
    if (!member.value().is_null()) {
      return std::unexpected("invalid type: " + describe(member.value()) + ", expected unit");
    }
    return *provider;
  }
  return std::unexpected("invalid type: " + describe(value) + ", expected string or map");
}

std::expected<std::string, std::string> parse_name_argument(const nlohmann::json& value) {
  // Any string is accepted, the empty one included; no length or content check happens here.
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected("invalid type: " + describe(value) + ", expected a string");
}

}  // namespace quillmoor::auth
