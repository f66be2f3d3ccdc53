#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/bus_address.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/url_opener_linux.h"

typedef struct _GDBusConnection GDBusConnection;

namespace quillmoor::platform {

// The session bus and accessibility bus variables, which the program's own connections (GLib's
// for the keyring and the single instance, the toolkit's accessibility bridge) and the engine's
// sandbox all read. Each gets the one address of its list that connects; a bus that the engine
// cannot be given safely is kept from it.
class BusEnvironment {
 public:
  // Before any toolkit or engine object. With no session bus variable, the bus that GLib would
  // look for instead (the one in the runtime folder, or one started for the display) is the list.
  BusEnvironment();
  BusEnvironment(const BusEnvironment&) = delete;
  BusEnvironment& operator=(const BusEnvironment&) = delete;

  // The session bus cannot be reached: the variable names no bus, so that nothing (the engine
  // least of all) looks for one elsewhere.
  void no_session_bus();

  // Once the toolkit has connected to the buses, before any engine object: the engine is given
  // no bus where it cannot be given the program's. The program's session connection is held from
  // here on: GLib shares it only while someone holds it, and would make the next one from the
  // changed variable.
  void withhold_from_engine();

  // The variables changed, or to be changed, with the values the program was started with.
  std::vector<OwnSetting> own_settings() const;

 private:
  struct Variable {
    const char* name = nullptr;
    std::optional<std::string> started_with;
    BusChoice choice;
    bool changed = false;
    bool names_no_bus = false;
  };
  static Variable settle(const char* name, std::optional<std::string> started_with,
                         const std::string& list);
  std::optional<Variable> session_;
  std::optional<Variable> accessibility_;
  GObjectPtr<GDBusConnection> session_bus_;
};

}  // namespace quillmoor::platform
