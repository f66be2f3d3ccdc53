#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The URL Standard (WHATWG): the basic URL parser, the URL record and its serializer,
// and application/x-www-form-urlencoded.
namespace quillmoor::url {

// A URL record. Strings are UTF-8 and hold the standard's percent-encoded forms.
struct Url {
  std::string scheme;                 // lower case, without ":"
  std::string username;               // empty when absent
  std::string password;               // empty when absent
  std::optional<std::string> host;    // the serialized host (IPv6 in brackets); nullopt is null
  std::optional<std::uint16_t> port;  // nullopt is null (default ports are null)
  // A URL has either a list of path segments or an opaque path.
  std::variant<std::vector<std::string>, std::string> path;
  std::optional<std::string> query;     // without "?"; nullopt is null
  std::optional<std::string> fragment;  // without "#"; nullopt is null

  bool has_opaque_path() const { return std::holds_alternative<std::string>(path); }
  bool is_special() const;

  // The URL serializer.
  std::string href(bool exclude_fragment = false) const;

  // The components as the URL API exposes them.
  std::string protocol() const;        // scheme + ":"
  std::string host_with_port() const;  // "host" getter
  std::string hostname() const;
  std::string port_string() const;
  std::string pathname() const;
  std::string search() const;  // "" or "?" + query (empty query gives "")
  std::string hash() const;    // "" or "#" + fragment (empty fragment gives "")

  friend bool operator==(const Url&, const Url&) = default;
};

// The basic URL parser without state override: nullopt is failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded parser: split at "&", empty pieces skipped, first "="
// splits, "+" to space, percent-decoding, invalid UTF-8 to U+FFFD.
FormPairs form_urlencoded_parse(std::string_view input);

// application/x-www-form-urlencoded serializer: ASCII alphanumerics and "*-._" kept,
// space to "+", every other byte as %XX in upper case, pairs joined with "&".
std::string form_urlencoded_serialize(const FormPairs& pairs);

// Percent-decoding of bytes ("%" and two hex digits become that byte; other bytes stay).
std::string percent_decode(std::string_view input);

// Replaces every invalid UTF-8 sequence with U+FFFD (UTF-8 decode without BOM).
std::string utf8_decode_lossy(std::string_view bytes);

}  // namespace quillmoor::url
