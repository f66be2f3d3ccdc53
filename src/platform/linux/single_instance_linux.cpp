#include "platform/linux/single_instance_linux.h"

#include <gio/gio.h>

#include <cstdio>

namespace quillmoor::platform {

SingleInstance::SingleInstance(const std::string& application_id)
    : application_(g_application_new(application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE)) {
  g_signal_connect(application_.get(), "command-line", G_CALLBACK(on_command_line), this);
}

SingleInstance::~SingleInstance() {
  g_signal_handlers_disconnect_by_data(application_.get(), this);
}

void SingleInstance::on_launch(std::function<void(const Launch&)> handler) {
  handler_ = std::move(handler);
}

std::expected<SingleInstance::Role, std::string> SingleInstance::settle() {
  GApplication* application = application_.get();
  {
    GErrorOut error;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) {
      std::fprintf(stderr, "quillmoor-desktop: no session bus (%s); running as the only instance\n",
                   error.message());
      g_application_set_flags(application,
                              static_cast<GApplicationFlags>(g_application_get_flags(application) |
                                                             G_APPLICATION_NON_UNIQUE));
    }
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
  return g_application_run(application_.get(), argc, argv);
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
  if (self->handler_) self->handler_(launch);
  return 0;
}

}  // namespace quillmoor::platform
