// The open-URL event's payload comes from outside the process (a launch's arguments).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/deep_link_payload.h"
#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  if (const auto urls = quillmoor::shell::read_deep_link_payload(payload)) {
    // What is handed on is a URL.
    for (const auto& text : *urls) {
      if (!quillmoor::url::parse(text).has_value()) __builtin_trap();
    }
  }
  return 0;
}
