// Every record reader on arbitrary bytes. Whatever a reader accepts must be JSON that an
// independent strict parser accepts too, and what it read must survive writing and reading.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "auth/records.h"

namespace {

using namespace quillmoor::auth;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// The independent parser's verdict on the JSON grammar alone. It refuses numbers beyond
// the range of a double ("number overflow", error 406) and escapes of lone surrogates, which
// the grammar allows and our readers skip in unknown members; such a text is let through
// unchecked from that number or escape on.
bool grammar_accepts(std::string_view text) {
  struct Verdict : nlohmann::json_sax<nlohmann::json> {
    bool beyond_parser = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::json::exception& error) override {
      beyond_parser = error.id == 406 ||
                      (error.id == 101 &&
                       std::string_view(error.what()).find("surrogate") != std::string_view::npos);
      return false;
    }
  } verdict;
  return nlohmann::json::sax_parse(text, &verdict, nlohmann::json::input_format_t::json, true) ||
         verdict.beyond_parser;
}

// A written profile must parse back, member for member.
void check_profile(const UserProfile& profile) {
  const auto parsed = nlohmann::json::parse(write_user_profile(profile), nullptr, false);
  require(parsed.is_object() && parsed.size() == 5);
  require(parsed["id"] == profile.id && parsed["name"] == profile.name &&
          parsed["email"] == profile.email && parsed["emailVerified"] == profile.email_verified &&
          parsed["provider"] == wire_name(profile.provider));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool accepted = false;

  if (const auto credential = read_credential(text)) {
    accepted = true;
    require(read_credential(write_credential(*credential)) == *credential);
    check_profile({.id = credential->token, .provider = credential->provider});
  }
  if (const auto availability = read_availability(text)) {
    accepted = true;
    for (const std::string& name : availability->providers) {
      require(read_exchange(R"({"token":)" + nlohmann::json(name).dump() + "}") == Exchange{name});
    }
  }
  if (const auto response = read_session_response(text)) {
    accepted = true;
    if (*response) {
      const RemoteUser& user = (*response)->user;
      check_profile({.id = user.id,
                     .name = user.name,
                     .email = user.email,
                     .email_verified = user.email_verified,
                     .provider = Provider::Google});
    }
  }
  if (const auto exchange = read_exchange(text)) {
    accepted = true;
    require(read_credential(write_credential({.token = exchange->token})) ==
            Credential{.token = exchange->token});
  }
  accepted = read_remote_session(text).has_value() || accepted;
  accepted = read_remote_user(text).has_value() || accepted;
  if (const auto provider = read_provider(text)) {
    accepted = true;
    require(parse_provider_name(nlohmann::json::parse(text, nullptr, false)) == *provider);
  }

  require(!accepted || grammar_accepts(text));

  // The page's argument arrives already parsed.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    const auto provider = parse_provider_name(value);
    require(provider.has_value() || !provider.error().empty());
  }
  return 0;
}
