/*
 * Passes argc and argv to app_main; main then returns zero.
 */
#include "shell/startup.h"

int main(int argc, char** argv) {
  quillmoor::shell::app_main(argc, argv);
}
