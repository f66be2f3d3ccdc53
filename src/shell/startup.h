#pragma once

// The process entry's work: builds the application and gives the main thread to its event
// loop. It does not return; a failure to start writes one line to standard error and ends
// the process with status 101.
namespace quillmoor::shell {

[[noreturn]] void app_main(int argc, char** argv);

}  // namespace quillmoor::shell
