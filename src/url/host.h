#pragma once

#include <optional>
#include <string>
#include <string_view>

// The host parser of the URL Standard. Hosts are kept in their serialized form.
namespace quillmoor::url {

enum class HostKind { special, opaque };

// Parses `input` (valid UTF-8) into a serialized host: a domain, an IPv4 address in dotted
// decimal, an IPv6 address in brackets, or an opaque host. nullopt is failure.
std::optional<std::string> parse_host(std::string_view input, HostKind kind);

}  // namespace quillmoor::url
