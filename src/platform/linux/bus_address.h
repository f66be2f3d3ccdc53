#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// D-Bus server addresses (the D-Bus specification, "Server Addresses"): what the program's own
// connections and the engine's sandbox are given for a bus variable.
namespace quillmoor::platform {

// One address, `transport:key=value,...`, its values percent-escaped.
struct BusAddress {
  std::string transport;
  std::vector<std::pair<std::string, std::string>> keys;  // values unescaped, in the order given

  // The value of `key` (the last one, should it be given twice), or nothing.
  std::optional<std::string_view> value(std::string_view key) const;

  friend bool operator==(const BusAddress&, const BusAddress&) = default;
};

// The addresses of a list, separated by `;`, in order and as written. Empty entries are left
// out: nothing connects to them.
std::vector<std::string_view> split_bus_address_list(std::string_view list);

// One address read; nothing when the text is not one (no colon or no transport, a pair without
// `=` or without key, a byte that had to be escaped, a bad escape).
std::optional<BusAddress> parse_bus_address(std::string_view text);

// The address written out, each byte of its values escaped unless it may stand as it is.
std::string write_bus_address(const BusAddress& address);

// What a bus variable becomes. The engine's sandbox takes the folder of the bus socket from the
// variable's raw text and binds it, read-write, into its D-Bus proxy's sandbox, at whose root it
// lays a file: it has to be given one address, with a socket path written plainly whose folder
// is not `/`, or no bus at all.
struct BusChoice {
  enum class Kind {
    Given,  // the program and the engine are given `address`
    Kept,   // the program keeps the variable as it is; the engine is given no bus
    None,   // no address of the list connects
  };
  Kind kind = Kind::None;
  std::string address;  // for Given

  friend bool operator==(const BusChoice&, const BusChoice&) = default;
};

// What the choice asks of the system.
struct BusProbe {
  // Whether a connection to the address (one entry of a list) can be made.
  std::function<bool(std::string_view address)> connects;
  // The file at `path` as a canonical absolute path, relative paths taken from the working
  // folder; nothing when there is no such file.
  std::function<std::optional<std::string>(std::string_view path)> resolve;
};

// The address of `list` that the program's connection uses, the first that connects, written as
// the engine's sandbox reads it right. A list of one address is not tried: the program's own
// connection tells whether it connects.
BusChoice choose_bus_address(std::string_view list, const BusProbe& probe);

}  // namespace quillmoor::platform
