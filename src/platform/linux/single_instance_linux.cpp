#include "platform/linux/single_instance_linux.h"

#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace quillmoor::platform {
namespace {

// The platform data keys, and the environment variables a launcher sets, of a launch's
// activation. GtkApplication uses the same keys.
constexpr const char* ACTIVATION_TOKEN_KEY = "activation-token";
constexpr const char* STARTUP_ID_KEY = "desktop-startup-id";
constexpr std::string_view ACTIVATION_TOKEN_VARIABLE = "XDG_ACTIVATION_TOKEN";
constexpr std::string_view STARTUP_ID_VARIABLE = "DESKTOP_STARTUP_ID";

// A variable of the environment the process was started with. GDK takes DESKTOP_STARTUP_ID out
// of the environment as soon as it is loaded, before main, and a later launch opens no display
// that would hand it back.
std::string launch_environment_value(std::string_view name) {
  std::ifstream environment("/proc/self/environ", std::ios::binary);
  std::string entry;
  while (std::getline(environment, entry, '\0')) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

void add_from_environment(GVariantBuilder* builder, const char* key, std::string_view variable) {
  const std::string value = launch_environment_value(variable);
  if (value.empty() || !g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
    return;
  }
  g_variant_builder_add(builder, "{sv}", key, g_variant_new_string(value.c_str()));
}

// A GApplication whose later launches send their activation with the command line.
struct HandingOverApplication {
  GApplication parent;
};
struct HandingOverApplicationClass {
  GApplicationClass parent_class;
};

void (*parent_add_platform_data)(GApplication*, GVariantBuilder*) = nullptr;

void add_platform_data(GApplication* application, GVariantBuilder* builder) noexcept {
  parent_add_platform_data(application, builder);
  add_from_environment(builder, ACTIVATION_TOKEN_KEY, ACTIVATION_TOKEN_VARIABLE);
  add_from_environment(builder, STARTUP_ID_KEY, STARTUP_ID_VARIABLE);
}

void handing_over_application_class_init(gpointer type_class, gpointer) noexcept {
  auto* application_class = G_APPLICATION_CLASS(type_class);
  parent_add_platform_data = application_class->add_platform_data;
  application_class->add_platform_data = add_platform_data;
}

GType handing_over_application_type() {
  static const GType type = g_type_register_static_simple(
      G_TYPE_APPLICATION, "QuillmoorHandingOverApplication", sizeof(HandingOverApplicationClass),
      handing_over_application_class_init, sizeof(HandingOverApplication), nullptr,
      static_cast<GTypeFlags>(0));
  return type;
}

// Where GApplication serves an application id on the bus: its dots become slashes, its dashes
// underscores.
std::string object_path_of(std::string_view application_id) {
  std::string path = "/";
  for (const char c : application_id) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

std::string platform_string(GVariant* data, const char* key) {
  const gchar* value = nullptr;
  if (data == nullptr || !g_variant_lookup(data, key, "&s", &value)) return {};
  return value;
}

}  // namespace

SingleInstance::SingleInstance(const std::string& application_id)
    : application_(G_APPLICATION(g_object_new(handing_over_application_type(), "application-id",
                                              application_id.c_str(), "flags",
                                              G_APPLICATION_HANDLES_COMMAND_LINE, nullptr))) {
  g_signal_connect(application_.get(), "command-line", G_CALLBACK(on_command_line), this);
}

SingleInstance::~SingleInstance() {
  g_signal_handlers_disconnect_by_data(application_.get(), this);
}

void SingleInstance::on_launch(std::function<void(const Launch&)> handler) {
  handler_ = std::move(handler);
}

bool SingleInstance::reaches_session_bus() {
  if (!reaches_bus_.has_value()) {
    GErrorOut error;
    session_bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    reaches_bus_ = session_bus_ != nullptr;
    if (!session_bus_) missing_bus_ = error.message();
    // GLib's shared connection ends the process with SIGTERM when it closes. Everything in the
    // process shares this one while it is held, so a bus that goes away only fails the calls
    // made on it from then on.
    if (session_bus_) g_dbus_connection_set_exit_on_close(session_bus_.get(), FALSE);
  }
  return *reaches_bus_;
}

std::expected<SingleInstance::Role, std::string> SingleInstance::settle() {
  GApplication* application = application_.get();
  if (!reaches_session_bus()) {
    std::fprintf(stderr, "quillmoor-desktop: no session bus (%s); running as the only instance\n",
                 missing_bus_.c_str());
    g_application_set_flags(application,
                            static_cast<GApplicationFlags>(g_application_get_flags(application) |
                                                           G_APPLICATION_NON_UNIQUE));
  }
  GErrorOut error;
  if (!g_application_register(application, nullptr, error.out())) {
    std::fprintf(stderr, "quillmoor-desktop: could not hand over to a running instance (%s)\n",
                 error.message());
    g_application_set_flags(application,
                            static_cast<GApplicationFlags>(g_application_get_flags(application) |
                                                           G_APPLICATION_NON_UNIQUE));
    GErrorOut again;
    if (!g_application_register(application, nullptr, again.out())) {
      return std::unexpected(std::string(again.message()));
    }
  }
  return g_application_get_is_remote(application) ? Role::HandedOver : Role::Primary;
}

int SingleInstance::run(int argc, char** argv) {
  if (g_application_get_is_remote(application_.get())) return hand_over(argc, argv);
  return g_application_run(application_.get(), argc, argv);
}

// The call GApplication makes for a later launch, with the same arguments and platform data,
// but without the standard input that GApplication sends along as a file descriptor. A bus
// reached over TCP cannot carry one, and GDBus closes the connection rather than send the call.
// The running instance never reads it.
int SingleInstance::hand_over(int argc, char** argv) {
  GApplication* application = application_.get();
  const char* application_id = g_application_get_application_id(application);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_BYTESTRING_ARRAY);
  for (int i = 0; i < argc; ++i) {
    g_variant_builder_add_value(&arguments, g_variant_new_bytestring(argv[i]));
  }
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
  const GCharPtr working_directory(g_get_current_dir());
  g_variant_builder_add(&platform_data, "{sv}", "cwd",
                        g_variant_new_bytestring(working_directory.get()));
  G_APPLICATION_GET_CLASS(application)->add_platform_data(application, &platform_data);
  GErrorOut error;
  // No time limit, as GApplication's: the running instance answers once it has taken the launch.
  const GVariantPtr reply(g_dbus_connection_call_sync(
      session_bus_.get(), application_id, object_path_of(application_id).c_str(),
      "org.gtk.Application", "CommandLine",
      g_variant_new("(o@aay@a{sv})", "/org/gtk/Application/CommandLine",
                    g_variant_builder_end(&arguments), g_variant_builder_end(&platform_data)),
      G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, error.out()));
  if (!reply) {
    std::fprintf(stderr, "quillmoor-desktop: could not hand over to the running instance (%s)\n",
                 error.message());
    return 1;
  }
  gint32 status = 0;
  g_variant_get(reply.get(), "(i)", &status);
  return status;
}

void SingleInstance::hold() {
  g_application_hold(application_.get());
}
void SingleInstance::release() {
  g_application_release(application_.get());
}

int SingleInstance::on_command_line(GApplication*, GApplicationCommandLine* command,
                                    gpointer data) noexcept {
  auto* self = static_cast<SingleInstance*>(data);
  Launch launch;
  launch.kind =
      g_application_command_line_get_is_remote(command) ? Launch::Kind::Later : Launch::Kind::First;
  int argc = 0;
  GStrvPtr argv(g_application_command_line_get_arguments(command, &argc));
  for (int i = 1; i < argc; ++i) launch.arguments.emplace_back(argv.get()[i]);
  if (const gchar* cwd = g_application_command_line_get_cwd(command)) {
    launch.working_directory = cwd;
  }
  // Sent by the later process (none for the first launch); only its strings are taken.
  GVariantPtr platform_data(g_application_command_line_get_platform_data(command));
  launch.activation_token = platform_string(platform_data.get(), ACTIVATION_TOKEN_KEY);
  launch.startup_id = platform_string(platform_data.get(), STARTUP_ID_KEY);
  if (self->handler_) self->handler_(launch);
  return 0;
}

}  // namespace quillmoor::platform
