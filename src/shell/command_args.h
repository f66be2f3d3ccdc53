#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/records.h"

// The names of the eight commands and the reading of the arguments the page sends with them.
namespace quillmoor::shell {

enum class Command {
  GetProviders,
  GetUser,
  SignIn,
  Cancel,
  SignOut,
  UpdateName,
  DeleteAccount,
  Privacy,
};

// Only the exact name, byte for byte, names a command.
std::optional<Command> find_command(std::string_view name);
std::string_view command_name(Command command);

struct NoArgs {};
struct SignInArgs {
  auth::Provider provider;
};
struct UpdateNameArgs {
  std::string name;
};
using CommandArgs = std::variant<NoArgs, SignInArgs, UpdateNameArgs>;

// The page's arguments of `command` from the JSON text of its argument object; keys the command
// does not take are ignored. The error is the whole invalid-arguments text.
std::expected<CommandArgs, std::string> read_command_args(Command command,
                                                          std::string_view args_json);

}  // namespace quillmoor::shell
