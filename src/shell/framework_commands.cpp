/*
 * Answers the framework's built-in commands, whose names carry FRAMEWORK_COMMAND_PREFIX followed
 * by module|command. run_framework_command checks the caller's permission and wraps the arguments
 * in an Args object that reads typed keys and builds invalid-arguments messages. It then
 * dispatches on module: app facts from the context, path work done on strings, and window and
 * webview facts asked of the FrameworkHost. A name without the prefix returns nothing, so the
 * caller can route it elsewhere.
 */
#include "shell/framework_commands.h"

#include <array>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <system_error>

#include "shell/messages.h"

namespace quillmoor::shell {
namespace {

using Json = nlohmann::json;

std::string dump(const Json& value) {
  // Compact output with no indent; invalid UTF-8 in strings is replaced rather than throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

CommandAnswer answer(const Json& value) {
  return dump(value);
}

// The type word used in invalid-type messages; objects and anything else not listed are called a
// map.
std::string type_name(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "sequence";
  return "map";
}

// Binds the command name to its argument object, so every read reports errors under that command.
struct Args {
  std::string_view command;
  Json json;

  std::unexpected<std::string> missing(std::string_view key) const {
    return std::unexpected(messages::invalid_args(
        key, command,
        "command " + std::string(command) + " missing required key " + std::string(key)));
  }

  std::unexpected<std::string> wrong_type(std::string_view key, const Json& value,
                                          std::string_view expected) const {
    return std::unexpected(messages::invalid_args(
        key, command,
        "invalid type: " + type_name(value) + ", expected a " + std::string(expected)));
  }

  std::expected<std::string, std::string> string(std::string_view key) const {
    const auto it = json.find(key);
    if (it == json.end()) return missing(key);
    if (!it->is_string()) return wrong_type(key, *it, "string");
    return it->get<std::string>();
  }

  std::expected<std::optional<std::string>, std::string> optional_string(
      std::string_view key) const {
    const auto it = json.find(key);
    // Absent and null both mean no value; anything else must be a string or fails as a wrong type.
    if (it == json.end() || it->is_null()) return std::optional<std::string>();
    auto value = string(key);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::string>(std::move(*value));
  }

  // Every element must be a string; the first one that is not fails the whole list, naming its own
  // type.
  std::expected<std::vector<std::string>, std::string> strings(std::string_view key) const {
    const auto it = json.find(key);
    if (it == json.end()) return missing(key);
    if (!it->is_array()) return wrong_type(key, *it, "sequence");
    std::vector<std::string> out;
    for (const Json& element : *it) {
      if (!element.is_string()) return wrong_type(key, element, "string");
      out.push_back(element.get<std::string>());
    }
    return out;
  }
};

// POSIX paths, taken lexically: nothing here looks at the file system.
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Last component after trailing slashes are cut: "/a/b/" gives "b", "foo" gives "foo" since npos
// plus one is zero, and "/", "." and ".." give nothing.
std::optional<std::string> base_name(std::string_view path) {
  path = without_trailing_slashes(path);
  const std::string_view name = path.substr(path.rfind('/') + 1);
  if (name.empty() || name == "/" || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

// Everything before the last component, itself stripped of trailing slashes: "a/b//c" gives "a/b"
// and "/a" gives "/", while "a" and "/" have no parent.
std::optional<std::string> parent(std::string_view path) {
  path = without_trailing_slashes(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return std::nullopt;
  return slash == 0 ? std::string("/")
                    : std::string(without_trailing_slashes(path.substr(0, slash)));
}

// Drops empty and "." parts and lets ".." cancel the part before it. Leading ".." parts stay in a
// relative path ("a/../../b" gives "../b") but vanish at the root ("/../x" gives "/x"), and an
// empty result is ".".
std::string normalized(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = std::min(path.find('/'), path.size());
    const std::string_view part = path.substr(0, slash);
    path.remove_prefix(std::min(slash + 1, path.size()));
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;  // nothing above the root
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// An absolute element restarts the path from itself and empty ones are skipped, so {"a", "/b",
// "c"} gives "/b/c"; `start` lets resolve begin from the current directory.
std::string joined(const std::vector<std::string>& paths, std::string start = {}) {
  for (const std::string& p : paths) {
    if (!p.empty() && p.front() == '/')
      start = p;
    else if (!p.empty())
      start = start.empty() ? p : start + "/" + p;
  }
  return normalized(start);
}

// Looks up the directory word in a fixed list; an app_ form is the matching base directory plus
// the identifier as one more component. An unknown word, or a base the host cannot supply, gives
// nothing.
std::optional<std::string> directory(const FrameworkHost& host, std::string_view name,
                                     std::string_view identifier) {
  struct Named {
    std::string_view name;
    BaseDirectory base;
    bool for_app;
  };
  static constexpr std::array kNamed{
      Named{"home", BaseDirectory::home, false},
      Named{"config", BaseDirectory::config, false},
      Named{"data", BaseDirectory::data, false},
      Named{"cache", BaseDirectory::cache, false},
      Named{"temp", BaseDirectory::temp, false},
      Named{"desktop", BaseDirectory::desktop, false},
      Named{"document", BaseDirectory::document, false},
      Named{"download", BaseDirectory::download, false},
      Named{"picture", BaseDirectory::picture, false},
      Named{"audio", BaseDirectory::audio, false},
      Named{"video", BaseDirectory::video, false},
      Named{"app_config", BaseDirectory::config, true},
      Named{"app_data", BaseDirectory::data, true},
      Named{"app_cache", BaseDirectory::cache, true},
  };
  for (const Named& n : kNamed) {
    if (n.name != name) continue;
    auto base = host.base_directory(n.base);
    if (!base) return std::nullopt;
    return n.for_app ? *base + "/" + std::string(identifier) : *base;
  }
  return std::nullopt;
}

Json size_json(const LogicalSize& s) {
  return {{"width", s.width}, {"height", s.height}};
}
Json position_json(const LogicalPosition& p) {
  return {{"x", p.x}, {"y", p.y}};
}

// Version text with optional parts: 1, 2, 3 with pre-release "beta" and build "7" gives
// "1.2.3-beta+7".
std::string version_text(const SemanticVersion& v) {
  std::string out =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) out += "-" + v.pre_release;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

// A window or webview the host has no value for is answered as not found, under the full command
// name.
template <typename T, typename F>
CommandAnswer optional_answer(std::string_view name, const std::optional<T>& value, F to_json) {
  if (!value) return std::unexpected(messages::command_not_found(name));
  return answer(to_json(*value));
}

// Nothing when the path module has no such command.
std::optional<CommandAnswer> path_command(std::string_view command, const Args& args) {
  auto string_answer = [](const std::optional<std::string>& value,
                          std::string_view missing) -> CommandAnswer {
    if (!value) return std::unexpected(std::string(missing));
    return answer(*value);
  };
  if (command == "basename") {
    auto path = args.string("path");
    if (!path) return std::unexpected(path.error());
    auto ext = args.optional_string("ext");
    if (!ext) return std::unexpected(ext.error());
    auto name = base_name(*path);
    // The suffix is cut only when it is non-empty and shorter than the name, so ext ".txt" turns
    // "file.txt" into "file" but leaves ".txt" whole.
    if (name && *ext && !(*ext)->empty() && name->size() > (*ext)->size() &&
        name->ends_with(**ext)) {
      name->resize(name->size() - (*ext)->size());
    }
    return string_answer(name, messages::kNoBaseName);
  }
  if (command == "dirname") {
    auto path = args.string("path");
    if (!path) return std::unexpected(path.error());
    return string_answer(parent(*path), messages::kNoParent);
  }
  if (command == "extname") {
    auto path = args.string("path");
    if (!path) return std::unexpected(path.error());
    std::optional<std::string> extension;
    if (auto name = base_name(*path)) {
      const std::size_t dot = name->rfind('.');
      // The dot must be neither first nor last, and the answer has no dot: "a.tar.gz" gives "gz",
      // while ".bashrc" and "file." have no extension.
      if (dot != std::string::npos && dot > 0 && dot + 1 < name->size())
        extension = name->substr(dot + 1);
    }
    return string_answer(extension, messages::kNoExtension);
  }
  if (command == "is_absolute") {
    auto path = args.string("path");
    if (!path) return std::unexpected(path.error());
    // Absolute means a leading slash; an empty path is relative.
    return answer(!path->empty() && path->front() == '/');
  }
  if (command == "normalize") {
    auto path = args.string("path");
    if (!path) return std::unexpected(path.error());
    return answer(normalized(*path));
  }
  if (command == "join") {
    auto paths = args.strings("paths");
    if (!paths) return std::unexpected(paths.error());
    return answer(joined(*paths));
  }
  if (command == "resolve") {
    auto paths = args.strings("paths");
    if (!paths) return std::unexpected(paths.error());
    std::error_code ec;
    // Relative inputs resolve against the process's current directory; failing to read it answers
    // with the no-directory message.
    const std::string cwd = std::filesystem::current_path(ec).string();
    if (ec) return std::unexpected(std::string(messages::kNoDirectory));
    return answer(joined(*paths, cwd));
  }
  return std::nullopt;
}

}  // namespace

std::optional<CommandAnswer> run_framework_command(std::string_view name,
                                                   std::string_view args_json,
                                                   const CommandCaller& caller,
                                                   const AppContext& context,
                                                   const FrameworkHost& host) {
  // Permission is checked before the module and command are known, so a denied caller gets the
  // permission error even for a command that does not exist.
  if (!name.starts_with(FRAMEWORK_COMMAND_PREFIX)) return std::nullopt;
  if (auto allowed = context.permissions.check(name, caller); !allowed)
    return std::unexpected(allowed.error());

  const std::string_view full = name.substr(FRAMEWORK_COMMAND_PREFIX.size());
  // Without a bar the whole rest is the module and the command is empty, which matches nothing and
  // ends as not found.
  const std::size_t bar = full.find('|');
  const std::string_view module = full.substr(0, bar);
  const std::string_view command = bar == std::string_view::npos ? "" : full.substr(bar + 1);

  // Empty text counts as an empty object, and unparseable or non-object text is replaced by one,
  // so such arguments show up as missing keys rather than as a parse error.
  Json json = Json::parse(args_json.empty() ? std::string_view("{}") : args_json, nullptr, false);
  if (json.is_discarded() || !json.is_object()) json = Json::object();
  const Args args{command, std::move(json)};
  // Window commands answer for the caller's own window, and webview size and position for the
  // caller's webview; no command here takes a label argument.
  const std::string_view window = caller.window_label;

  if (module == "app") {
    if (command == "name") return answer(context.package_info.name);
    if (command == "version") return answer(version_text(context.package_info.version));
    if (command == "identifier") return answer(std::string(context.config.identifier));
  } else if (module == "path") {
    if (command == "resolve_directory") {
      auto dir = args.string("directory");
      if (!dir) return std::unexpected(dir.error());
      auto path = args.optional_string("path");
      if (!path) return std::unexpected(path.error());
      auto base = directory(host, *dir, context.config.identifier);
      if (!base) return std::unexpected(std::string(messages::kNoDirectory));
      // A given path is joined onto the base, so an absolute path replaces it; without one, the
      // base alone is normalized.
      return answer(*path ? joined({*base, **path}) : normalized(*base));
    }
    // A path command the helper does not know returns nothing and falls through to not found.
    if (auto result = path_command(command, args)) return result;
  } else if (module == "window") {
    auto flag = [](bool b) { return Json(b); };
    if (command == "get_all_windows") return answer(host.window_labels());
    if (command == "title")
      return optional_answer(name, host.title(window),
                             [](const std::string& t) { return Json(t); });
    if (command == "inner_size") return optional_answer(name, host.inner_size(window), size_json);
    if (command == "outer_size") return optional_answer(name, host.outer_size(window), size_json);
    if (command == "inner_position")
      return optional_answer(name, host.inner_position(window), position_json);
    if (command == "outer_position")
      return optional_answer(name, host.outer_position(window), position_json);
    if (command == "scale_factor")
      return optional_answer(name, host.scale_factor(window), [](double d) { return Json(d); });
    if (command == "is_focused") return optional_answer(name, host.is_focused(window), flag);
    if (command == "is_maximized") return optional_answer(name, host.is_maximized(window), flag);
    if (command == "is_minimized") return optional_answer(name, host.is_minimized(window), flag);
    if (command == "is_fullscreen") return optional_answer(name, host.is_fullscreen(window), flag);
    if (command == "is_resizable") return optional_answer(name, host.is_resizable(window), flag);
    if (command == "is_decorated") return optional_answer(name, host.is_decorated(window), flag);
    if (command == "is_visible") return optional_answer(name, host.is_visible(window), flag);
  } else if (module == "webview") {
    if (command == "get_all_webviews") return answer(host.webview_labels());
    if (command == "webview_size")
      return optional_answer(name, host.webview_size(caller.webview_label), size_json);
    if (command == "webview_position")
      return optional_answer(name, host.webview_position(caller.webview_label), position_json);
  }
  // Reached by unknown modules, by unknown commands of a known module, and by app or path commands
  // that fell through.
  return std::unexpected(messages::command_not_found(name));
}

}  // namespace quillmoor::shell
