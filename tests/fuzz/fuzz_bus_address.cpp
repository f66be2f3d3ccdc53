#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/bus_address.h"

using quillmoor::platform::BusChoice;

// Any variable value: no crash; every address read is written back to itself; and what the
// engine is given is one address that reads back, its socket path (if any) absolute, first,
// plain and outside `/`, and nothing else in it that reads as one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string list(reinterpret_cast<const char*>(data), size);
  for (const std::string_view entry : quillmoor::platform::split_bus_address_list(list)) {
    const auto address = quillmoor::platform::parse_bus_address(entry);
    if (!address) continue;
    if (quillmoor::platform::parse_bus_address(write_bus_address(*address)) != address) {
      std::abort();
    }
  }
  // Every address connects, and every path names itself.
  const quillmoor::platform::BusProbe probe{
      [](std::string_view) { return true; },
      [](std::string_view path) { return std::optional<std::string>(path); },
  };
  const BusChoice choice = quillmoor::platform::choose_bus_address(list, probe);
  if (choice.kind != BusChoice::Kind::Given) return 0;
  const auto given = quillmoor::platform::parse_bus_address(choice.address);
  if (!given || choice.address.find(';') != std::string::npos) std::abort();
  const std::size_t path_at = choice.address.find("unix:path=");
  if (path_at != std::string::npos && path_at != 0) std::abort();
  if (const auto path = given->value("path"); path && given->transport == "unix") {
    const std::string prefix = "unix:path=" + std::string(*path);
    if (!path->starts_with('/') || path->find_last_of('/') == 0 ||
        !choice.address.starts_with(prefix) ||
        (choice.address.size() > prefix.size() && choice.address[prefix.size()] != ',')) {
      std::abort();
    }
  }
  return 0;
}
