#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor::shell {

// The URLs of an open-URL event: exactly a JSON array of strings, each a URL, written out as
// the URL parser serializes them. Nothing when the payload is anything else.
std::optional<std::vector<std::string>> read_deep_link_payload(std::string_view payload);

}  // namespace quillmoor::shell
