/*
 * Settles the session and accessibility bus variables once, in the constructor: for each one
 * present, `settle` asks `choose_bus_address` using two local probes, one that opens a GLib stream
 * and one that canonicalizes paths, and writes the variable only when the result differs from its
 * start value. `no_session_bus` and `withhold_from_engine` later overwrite a variable with
 * `NO_BUS` and mark it. `own_settings` reports every variable touched or still to be touched, with
 * the value the process was started with.
 */
#include "platform/linux/bus_environment_linux.h"

#include <gio/gio.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace quillmoor::platform {
namespace {

constexpr const char* SESSION_BUS_VARIABLE = "DBUS_SESSION_BUS_ADDRESS";
constexpr const char* ACCESSIBILITY_BUS_VARIABLE = "AT_SPI_BUS_ADDRESS";
// An address of no bus: a transport nobody serves, and no folder.
constexpr const char* NO_BUS = "disabled:";

// As GLib tries each address of a list: the first whose stream opens is the one it keeps.
bool connects(std::string_view address) {
  // Copied so that GLib gets a NUL-terminated string.
  const std::string text(address);
  // Errors are not collected; only whether a stream opened counts, and the owner closes it right
  // away.
  const GObjectPtr<GIOStream> stream(
      g_dbus_address_get_stream_sync(text.c_str(), nullptr, nullptr, nullptr));
  return stream != nullptr;
}

std::optional<std::string> resolve(std::string_view path) {
  std::error_code error;
  // The error_code overload never throws: a missing file or a dangling link sets `error` and
  // yields nothing.
  const std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return canonical.string();
}

std::optional<std::string> variable(const char* name) {
  const char* value = g_getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

BusEnvironment::BusEnvironment() {
  if (auto list = variable(SESSION_BUS_VARIABLE)) {
    session_ = settle(SESSION_BUS_VARIABLE, list, *list);
  } else if (const GCharPtr found(
                 g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
             found) {
    // With no variable, `started_with` is empty, so the comparison in `settle` always differs and
    // the address GLib found is always written.
    session_ = settle(SESSION_BUS_VARIABLE, std::nullopt, found.get());
  }
  if (auto list = variable(ACCESSIBILITY_BUS_VARIABLE)) {
    accessibility_ = settle(ACCESSIBILITY_BUS_VARIABLE, list, *list);
  }
}

BusEnvironment::Variable BusEnvironment::settle(const char* name,
                                                std::optional<std::string> started_with,
                                                const std::string& list) {
  // The two local functions serve as the probe.
  Variable settled{name, std::move(started_with), choose_bus_address(list, {connects, resolve})};
  // Only an address the engine may be given is set now; the rest waits until the program's own
  // connections have read the list.
  const std::string& value =
      settled.choice.kind == BusChoice::Kind::Given ? settled.choice.address : list;
  // An empty optional never equals a string, so an unset variable is always set. A set one is left
  // alone when the chosen text matches it byte for byte.
  if (settled.started_with != value) {
    g_setenv(name, value.c_str(), TRUE);
    settled.changed = true;
  }
  return settled;
}

void BusEnvironment::no_session_bus() {
  // No-op when neither the variable nor GLib's lookup gave a session bus.
  if (!session_) return;
  g_setenv(session_->name, NO_BUS, TRUE);
  session_->changed = true;
  session_->names_no_bus = true;
}

void BusEnvironment::withhold_from_engine() {
  // A Given address may go to the engine as it is, and a session already named as no bus needs
  // nothing more.
  if (session_ && session_->choice.kind != BusChoice::Kind::Given && !session_->names_no_bus) {
    // Taken before the variable is overwritten below, so that it is the connection already made
    // from the list.
    session_bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    g_setenv(session_->name, NO_BUS, TRUE);
    session_->changed = true;
    session_->names_no_bus = true;
  }
  if (accessibility_ && accessibility_->choice.kind != BusChoice::Kind::Given) {
    g_setenv(accessibility_->name, NO_BUS, TRUE);
    accessibility_->changed = true;
    accessibility_->names_no_bus = true;
  }
}

std::vector<OwnSetting> BusEnvironment::own_settings() const {
  std::vector<OwnSetting> settings;
  for (const auto* settled : {&session_, &accessibility_}) {
    // Kept and None entries are reported even when unchanged, because `withhold_from_engine` may
    // still change them. A Given value that matched its start value is left out.
    if (*settled && ((*settled)->changed || (*settled)->choice.kind != BusChoice::Kind::Given)) {
      settings.push_back({(*settled)->name, (*settled)->started_with});
    }
  }
  return settings;
}

}  // namespace quillmoor::platform
