#include "platform/linux/bus_address.h"

#include <algorithm>

namespace quillmoor::platform {
namespace {

// The bytes a value may hold unescaped; every other byte is written %XX.
bool optionally_escaped(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '/' || byte == '.' ||
         byte == '*';
}

int hex_digit(char byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view text) {
  std::string value;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (optionally_escaped(text[i])) {
      value += text[i];
      continue;
    }
    if (text[i] != '%' || text.size() - i < 3) return std::nullopt;
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    // A NUL would end the value for every C reader of it.
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    value += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return value;
}

std::string escape(std::string_view value) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (const char byte : value) {
    if (optionally_escaped(byte)) {
      text += byte;
    } else {
      const auto bits = static_cast<unsigned char>(byte);
      text += '%';
      text += HEX[bits >> 4];
      text += HEX[bits & 0xF];
    }
  }
  return text;
}

// The address as the engine's sandbox reads it right, or nothing. It looks for a socket path in
// the raw text and binds that path's folder: the path is written first, canonical and plain, and
// its folder is not `/`. Addresses without a path give it no folder. Only the keys that say where
// the bus is are written, so nothing else in the text can read as a path.
std::optional<std::string> engine_form(const BusAddress& address, const BusProbe& probe) {
  BusAddress written{address.transport, {}};
  if (address.transport == "tcp") {
    for (const auto& [key, value] : address.keys) {
      if (key == "host" || key == "port" || key == "family") written.keys.emplace_back(key, value);
    }
    if (const auto guid = address.value("guid")) written.keys.emplace_back("guid", *guid);
    return write_bus_address(written);
  }
  if (address.transport != "unix") return std::nullopt;
  if (const auto path = address.value("path")) {
    const auto socket = probe.resolve(*path);
    if (!socket || !socket->starts_with('/') || escape(*socket) != *socket) return std::nullopt;
    if (socket->find_last_of('/') == 0) return std::nullopt;
    written.keys.emplace_back("path", *socket);
  } else if (const auto name = address.value("abstract")) {
    written.keys.emplace_back("abstract", *name);
  } else {
    return std::nullopt;
  }
  if (const auto guid = address.value("guid")) written.keys.emplace_back("guid", *guid);
  return write_bus_address(written);
}

}  // namespace

std::optional<std::string_view> BusAddress::value(std::string_view key) const {
  const auto found =
      std::find_if(keys.rbegin(), keys.rend(), [&](const auto& pair) { return pair.first == key; });
  if (found == keys.rend()) return std::nullopt;
  return found->second;
}

std::vector<std::string_view> split_bus_address_list(std::string_view list) {
  std::vector<std::string_view> entries;
  while (true) {
    const std::size_t end = list.find(';');
    const std::string_view entry = list.substr(0, end);
    if (!entry.empty()) entries.push_back(entry);
    if (end == std::string_view::npos) return entries;
    list.remove_prefix(end + 1);
  }
}

std::optional<BusAddress> parse_bus_address(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  BusAddress address{std::string(text.substr(0, colon)), {}};
  std::string_view pairs = text.substr(colon + 1);
  while (!pairs.empty()) {
    const std::size_t end = pairs.find(',');
    const std::string_view pair = pairs.substr(0, end);
    const std::size_t equals = pair.find('=');
    if (equals == 0 || equals == std::string_view::npos) return std::nullopt;
    auto value = unescape(pair.substr(equals + 1));
    if (!value) return std::nullopt;
    address.keys.emplace_back(std::string(pair.substr(0, equals)), std::move(*value));
    if (end == std::string_view::npos) break;
    pairs.remove_prefix(end + 1);
    // A comma ends a pair only when another follows.
    if (pairs.empty()) return std::nullopt;
  }
  return address;
}

std::string write_bus_address(const BusAddress& address) {
  std::string text = address.transport + ":";
  for (std::size_t i = 0; i < address.keys.size(); ++i) {
    if (i > 0) text += ',';
    text += address.keys[i].first + "=" + escape(address.keys[i].second);
  }
  return text;
}

BusChoice choose_bus_address(std::string_view list, const BusProbe& probe) {
  const std::vector<std::string_view> entries = split_bus_address_list(list);
  std::optional<std::string_view> connected;
  if (entries.size() == 1) {
    connected = entries.front();
  } else {
    const auto first = std::find_if(entries.begin(), entries.end(), probe.connects);
    if (first != entries.end()) connected = *first;
  }
  if (!connected) return {BusChoice::Kind::None, {}};
  // What the program connected to, where the engine cannot be given it, stays the program's.
  const auto address = parse_bus_address(*connected);
  if (!address) return {BusChoice::Kind::Kept, {}};
  auto written = engine_form(*address, probe);
  if (!written) return {BusChoice::Kind::Kept, {}};
  return {BusChoice::Kind::Given, std::move(*written)};
}

}  // namespace quillmoor::platform
