#include "platform/linux/bus_address.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor::platform {

void PrintTo(const BusAddress& address, std::ostream* out) {
  *out << write_bus_address(address);
}

void PrintTo(const BusChoice& choice, std::ostream* out) {
  constexpr const char* KINDS[] = {"Given", "Kept", "None"};
  *out << KINDS[static_cast<int>(choice.kind)] << " \"" << choice.address << "\"";
}

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

TEST(BusAddress, SplitsAListAtSemicolonsLeavingOutEmptyEntries) {
  const struct {
    std::string_view list;
    std::vector<std::string_view> entries;
  } cases[] = {
      {"unix:path=/a", {"unix:path=/a"}},
      {"unix:path=/a;tcp:host=h,port=1", {"unix:path=/a", "tcp:host=h,port=1"}},
      {";;unix:path=/a;", {"unix:path=/a"}},
      {"", {}},
      {";", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(split_bus_address_list(c.list), c.entries);
  }
}

TEST(BusAddress, ReadsTransportAndUnescapedValuesAndWritesThemBack) {
  const struct {
    std::string_view text;
    std::optional<BusAddress> address;
    std::string_view written;  // empty: as given
  } cases[] = {
      {"unix:path=/tmp/dbus-Xy_1.2*,guid=0123456789abcdef0123456789abcdef",
       BusAddress{"unix", Keys{{"path", "/tmp/dbus-Xy_1.2*"},
                               {"guid", "0123456789abcdef0123456789abcdef"}}},
       ""},
      {"unix:path=%2ftmp%2Fmy%20bus%3b%2c%3d", BusAddress{"unix", Keys{{"path", "/tmp/my bus;,="}}},
       "unix:path=/tmp/my%20bus%3b%2c%3d"},
      {"unix:abstract=/tmp/dbus-a", BusAddress{"unix", Keys{{"abstract", "/tmp/dbus-a"}}}, ""},
      {"tcp:host=localhost,port=4000,family=ipv4",
       BusAddress{"tcp", Keys{{"host", "localhost"}, {"port", "4000"}, {"family", "ipv4"}}}, ""},
      {"disabled:", BusAddress{"disabled", {}}, ""},
      {"unix:path=", BusAddress{"unix", Keys{{"path", ""}}}, ""},
      // Not an address.
      {"garbage", std::nullopt, ""},
      {":path=/a", std::nullopt, ""},
      {"unix:path", std::nullopt, ""},
      {"unix:=/a", std::nullopt, ""},
      {"unix:path=/a,", std::nullopt, ""},
      {"unix:path=/a,,guid=1", std::nullopt, ""},
      // Bytes other than the optionally escaped ones stand escaped, and an escape is two hex
      // digits of a byte other than NUL.
      {"unix:path=/tmp/my bus", std::nullopt, ""},
      {"tcp:host=::1,port=4000", std::nullopt, ""},
      {"unix:path=/a%2", std::nullopt, ""},
      {"unix:path=/a%zz", std::nullopt, ""},
      {"unix:path=/a%00b", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = parse_bus_address(c.text);
    EXPECT_EQ(address, c.address);
    if (!address) continue;
    EXPECT_EQ(write_bus_address(*address), c.written.empty() ? c.text : c.written);
    EXPECT_EQ(parse_bus_address(write_bus_address(*address)), address);
  }
}

TEST(BusAddress, AKeyGivenTwiceHasItsLastValue) {
  const auto address = parse_bus_address("unix:path=/a,path=/b");
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(address->value("path"), "/b");
  EXPECT_EQ(address->value("guid"), std::nullopt);
}

constexpr std::string_view REAL = "unix:path=/tmp/dbus-real,guid=0123456789abcdef0123456789abcdef";

TEST(BusAddress, ChoosesTheFirstAddressThatConnectsInAFormTheEngineReadsRight) {
  using Kind = BusChoice::Kind;
  const struct {
    std::string_view list;
    std::set<std::string_view> reachable;
    std::map<std::string, std::string> files;  // path as given: canonical path
    BusChoice choice;
    std::vector<std::string_view> tried;
  } cases[] = {
      // One address is not tried: the program's connection tells.
      {REAL, {}, {{"/tmp/dbus-real", "/tmp/dbus-real"}}, {Kind::Given, std::string(REAL)}, {}},
      {";unix:path=/tmp/dbus-real;",
       {},
       {{"/tmp/dbus-real", "/tmp/dbus-real"}},
       {Kind::Given, "unix:path=/tmp/dbus-real"},
       {}},
      {"unix:path=/nonexistent", {}, {}, {Kind::Kept, ""}, {}},
      // Lists: the first that connects, as GLib takes it.
      {"unix:path=/nonexistent;unix:path=/tmp/dbus-real,guid=0123456789abcdef0123456789abcdef",
       {REAL},
       {{"/tmp/dbus-real", "/tmp/dbus-real"}},
       {Kind::Given, std::string(REAL)},
       {"unix:path=/nonexistent", REAL}},
      {"unix:path=/nonexistent,guid=0123456789abcdef0123456789abcdef;unix:path=/tmp/dbus-real,"
       "guid=0123456789abcdef0123456789abcdef",
       {REAL},
       {{"/tmp/dbus-real", "/tmp/dbus-real"}},
       {Kind::Given, std::string(REAL)},
       {"unix:path=/nonexistent,guid=0123456789abcdef0123456789abcdef", REAL}},
      {"unix:path=/tmp/dbus-real,guid=0123456789abcdef0123456789abcdef;unix:path=/nonexistent",
       {REAL},
       {{"/tmp/dbus-real", "/tmp/dbus-real"}},
       {Kind::Given, std::string(REAL)},
       {REAL}},
      {"unix:abstract=nobody;unix:path=/tmp/dbus-real,guid=0123456789abcdef0123456789abcdef",
       {REAL},
       {{"/tmp/dbus-real", "/tmp/dbus-real"}},
       {Kind::Given, std::string(REAL)},
       {"unix:abstract=nobody", REAL}},
      {"unix:path=/nonexistent;unix:path=/alsonot",
       {},
       {},
       {Kind::None, ""},
       {"unix:path=/nonexistent", "unix:path=/alsonot"}},
      {"", {}, {}, {Kind::None, ""}, {}},
      {";;", {}, {}, {Kind::None, ""}, {}},
      {"unix:path=/nonexistent;tcp:host=localhost,port=4000",
       {"tcp:host=localhost,port=4000"},
       {},
       {Kind::Given, "tcp:host=localhost,port=4000"},
       {"unix:path=/nonexistent", "tcp:host=localhost,port=4000"}},
      // GLib connected to what cannot be read here: the engine is not given it.
      {"unix:path=/tmp/my bus;unix:path=/tmp/dbus-real",
       {"unix:path=/tmp/my bus"},
       {{"/tmp/my bus", "/tmp/my bus"}},
       {Kind::Kept, ""},
       {"unix:path=/tmp/my bus"}},
      // The socket path: canonical, absolute, plain, first, with the guid.
      {"unix:path=%2ftmp%2fdbus%2dreal",
       {},
       {{"/tmp/dbus-real", "/tmp/dbus-real"}},
       {Kind::Given, "unix:path=/tmp/dbus-real"},
       {}},
      {"unix:guid=0123456789abcdef0123456789abcdef,path=/tmp/dbus-real",
       {},
       {{"/tmp/dbus-real", "/tmp/dbus-real"}},
       {Kind::Given, std::string(REAL)},
       {}},
      {"unix:path=bus", {}, {{"bus", "/home/me/bus"}}, {Kind::Given, "unix:path=/home/me/bus"}, {}},
      {"unix:path=/run/link/bus",
       {},
       {{"/run/link/bus", "/run/user/0/bus"}},
       {Kind::Given, "unix:path=/run/user/0/bus"},
       {}},
      // Where the engine would bind `/`, or read the folder wrong, it is given no bus.
      {"unix:path=/bus", {}, {{"/bus", "/bus"}}, {Kind::Kept, ""}, {}},
      {"unix:path=bus", {}, {{"bus", "/bus"}}, {Kind::Kept, ""}, {}},
      {"unix:path=/tmp/../bus", {}, {{"/tmp/../bus", "/bus"}}, {Kind::Kept, ""}, {}},
      {"unix:path=/tmp/my%20dir/bus",
       {},
       {{"/tmp/my dir/bus", "/tmp/my dir/bus"}},
       {Kind::Kept, ""},
       {}},
      {"unix:path=/tmp/a%2cb/bus", {}, {{"/tmp/a,b/bus", "/tmp/a,b/bus"}}, {Kind::Kept, ""}, {}},
      // No folder at all: given as it is, escaped as it must be.
      {"unix:abstract=/tmp/dbus-a,guid=0123456789abcdef0123456789abcdef",
       {},
       {},
       {Kind::Given, "unix:abstract=/tmp/dbus-a,guid=0123456789abcdef0123456789abcdef"},
       {}},
      {"unix:abstract=a%3bunix%3apath%3d%2fb",
       {},
       {},
       {Kind::Given, "unix:abstract=a%3bunix%3apath%3d/b"},
       {}},
      {"tcp:host=localhost,port=4000,family=ipv4",
       {},
       {},
       {Kind::Given, "tcp:host=localhost,port=4000,family=ipv4"},
       {}},
      // Only the keys that say where the bus is: no other key may read as a socket path.
      {"tcp:host=localhost,unix:path=/x,port=4000",
       {},
       {},
       {Kind::Given, "tcp:host=localhost,port=4000"},
       {}},
      // Transports whose files or programs the engine's sandbox would not have.
      {"nonce-tcp:host=localhost,port=4000,noncefile=/tmp/nonce", {}, {}, {Kind::Kept, ""}, {}},
      {"autolaunch:", {}, {}, {Kind::Kept, ""}, {}},
      {"unix:tmpdir=/tmp", {}, {}, {Kind::Kept, ""}, {}},
      {"disabled:", {}, {}, {Kind::Kept, ""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<std::string_view> tried;
    const BusProbe probe{
        [&](std::string_view address) {
          tried.push_back(address);
          return c.reachable.contains(address);
        },
        [&](std::string_view path) -> std::optional<std::string> {
          const auto found = c.files.find(std::string(path));
          if (found == c.files.end()) return std::nullopt;
          return found->second;
        },
    };
    EXPECT_EQ(choose_bus_address(c.list, probe), c.choice);
    EXPECT_EQ(tried, c.tried);
  }
}

}  // namespace
}  // namespace quillmoor::platform
