/*
 * Maps command names to the Command enum both ways through one table and reads the JSON arguments
 * of the two commands that take any. Each missing or invalid value becomes the page's
 * invalid-arguments message.
 */
#include "shell/command_args.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "shell/messages.h"

namespace quillmoor::shell {

namespace {

struct Entry {
  std::string_view name;
  Command command;
};

// One row per Command value; find_command and command_name scan it in opposite directions, so
// every enum value has a name.
constexpr std::array<Entry, 8> kCommands{{
    {"auth_get_providers", Command::GetProviders},
    {"auth_get_user", Command::GetUser},
    {"auth_sign_in", Command::SignIn},
    {"auth_cancel", Command::Cancel},
    {"auth_sign_out", Command::SignOut},
    {"auth_update_name", Command::UpdateName},
    {"auth_delete_account", Command::DeleteAccount},
    {"auth_privacy", Command::Privacy},
}};

// The value under `key`, or the invalid-arguments text for a missing key. An argument text that
// is not a JSON object has no keys at all.
std::expected<const nlohmann::json*, std::string> member(const nlohmann::json& args,
                                                         Command command, std::string_view key) {
  // Text that failed to parse arrives here as nlohmann's discarded value, which is not an object,
  // so the key is reported as missing.
  if (args.is_object()) {
    const auto found = args.find(key);
    if (found != args.end()) return &*found;
  }
  return std::unexpected(messages::invalid_args(
      key, command_name(command), messages::missing_required_key(command_name(command), key)));
}

}  // namespace

std::optional<Command> find_command(std::string_view name) {
  for (const Entry& entry : kCommands) {
    if (entry.name == name) return entry.command;
  }
  return std::nullopt;
}

std::string_view command_name(Command command) {
  for (const Entry& entry : kCommands) {
    if (entry.command == command) return entry.name;
  }
  return {};
}

std::expected<CommandArgs, std::string> read_command_args(Command command,
                                                          std::string_view args_json) {
  // Only SignIn and UpdateName take arguments; the other six return NoArgs without parsing, so
  // malformed text never fails them.
  if (command != Command::SignIn && command != Command::UpdateName) return NoArgs{};

  const nlohmann::json args = nlohmann::json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  if (command == Command::SignIn) {
    auto value = member(args, command, "provider");
    if (!value) return std::unexpected(std::move(value.error()));
    // The key is present, so the parser's own error text becomes the message for the "provider"
    // key.
    auto provider = auth::parse_provider_name(**value);
    if (!provider)
      return std::unexpected(
          messages::invalid_args("provider", command_name(command), provider.error()));
    return SignInArgs{*provider};
  }
  auto value = member(args, command, "name");
  if (!value) return std::unexpected(std::move(value.error()));
  auto name = auth::parse_name_argument(**value);
  if (!name)
    return std::unexpected(messages::invalid_args("name", command_name(command), name.error()));
  return UpdateNameArgs{std::move(*name)};
}

}  // namespace quillmoor::shell
