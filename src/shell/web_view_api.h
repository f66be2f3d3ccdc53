#pragma once

// The web view's API that goes with the toolkit's version (platform/linux/toolkit.h):
// WebKitGTK's 4.1 API on GTK 3.
#include <webkit2/webkit2.h>

namespace quillmoor::shell {

// The 4.1 API starts web processes outside the sandbox unless told before the first one.
inline void enable_web_process_sandbox(WebKitWebContext* context) {
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace quillmoor::shell
