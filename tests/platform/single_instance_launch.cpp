// A later launch for the single-instance tests: hands its arguments over to the running
// instance of the application id it is given, as the program does, and answers that
// instance's status.
// Usage: single-instance-launch APPLICATION_ID [ARGUMENT...]
#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

#include "platform/linux/single_instance_linux.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Loads GTK as the program does: GDK takes DESKTOP_STARTUP_ID out of the environment as soon
  // as it is loaded, before main.
  if (gtk_get_major_version() != GTK_MAJOR_VERSION) return 2;
  quillmoor::platform::SingleInstance instance(argv[1]);
  const auto role = instance.settle();
  if (!role.has_value() || *role != quillmoor::platform::SingleInstance::Role::HandedOver) {
    std::fputs("single-instance-launch: no running instance to hand over to\n", stderr);
    return 3;
  }
  std::vector<char*> arguments{argv[0]};
  arguments.insert(arguments.end(), argv + 2, argv + argc);
  arguments.push_back(nullptr);
  return instance.run(static_cast<int>(arguments.size()) - 1, arguments.data());
}
