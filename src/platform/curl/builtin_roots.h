#pragma once

#include <string_view>

namespace quillmoor::platform {

// The public root certificates compiled into the program (PEM), plus, in the development
// flavour, the local development service's CA.
std::string_view builtin_root_certificates();

}  // namespace quillmoor::platform
