// A command name and its argument text as the page could send them. Whatever is read must be
// what the argument object holds; every refusal must be one of the command layer's texts.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "auth/records.h"
#include "shell/command_args.h"

namespace {

using namespace quillmoor;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

// The first line is the command name, the rest the argument object's JSON text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view name = input.substr(0, newline);
  const std::string_view args =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  const auto command = shell::find_command(name);
  if (!command) return 0;
  require(shell::command_name(*command) == name);

  const auto read = shell::read_command_args(*command, args);
  const auto object = nlohmann::json::parse(args, nullptr, false);
  if (!read) {
    const std::string prefix = "invalid args `";
    require(read.error().starts_with(prefix));
    require(read.error().find("` for command `" + std::string(name) + "`: ") != std::string::npos);
    return 0;
  }
  if (const auto* sign_in = std::get_if<shell::SignInArgs>(&*read)) {
    require(object.is_object() && object.contains("provider"));
    require(auth::parse_provider_name(object["provider"]) == sign_in->provider);
  } else if (const auto* rename = std::get_if<shell::UpdateNameArgs>(&*read)) {
    require(object.is_object() && object.contains("name") && object["name"].is_string());
    require(object["name"].get<std::string>() == rename->name);
  } else {
    require(*command != shell::Command::SignIn && *command != shell::Command::UpdateName);
  }
  return 0;
}
