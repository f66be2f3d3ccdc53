#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auth/rfc3339.h"

// Any text: no crash, and an accepted one is a well-formed instant that the same time written
// with "+00:00" in place of "Z" matches.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto instant = quillmoor::auth::parse_rfc3339(text);
  if (!instant) return 0;
  if (instant->second_of_day > 86400 || instant->nanosecond >= 1'000'000'000) std::abort();
  if (text.back() == 'Z' || text.back() == 'z') {
    const auto same = quillmoor::auth::parse_rfc3339(text.substr(0, text.size() - 1) + "+00:00");
    if (!same || *same != *instant) std::abort();
  }
  return 0;
}
