#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The percent-encode sets of the URL Standard and the encoder over UTF-8 bytes.
namespace quillmoor::url {

enum class PercentEncodeSet : std::uint8_t {
  c0_control = 1 << 0,
  fragment = 1 << 1,
  query = 1 << 2,
  special_query = 1 << 3,
  path = 1 << 4,
  userinfo = 1 << 5,
  component = 1 << 6,
  application_x_www_form_urlencoded = 1 << 7,
};

namespace detail {

constexpr bool in_set(PercentEncodeSet set, unsigned char b) {
  // Every byte of a non-ASCII code point is in every set, so deciding per byte of the UTF-8
  // form gives the same output as deciding per code point.
  const bool c0_control = b < 0x20 || b > 0x7e;
  const auto any_of = [b](std::string_view chars) { return chars.find(char(b)) != chars.npos; };
  const bool fragment = c0_control || any_of(" \"<>`");
  const bool query = c0_control || any_of(" \"#<>");
  const bool special_query = query || b == '\'';
  const bool path = query || any_of("?`{}");
  const bool userinfo = path || any_of("/:;=@[\\]^|");
  const bool component = userinfo || any_of("$%&+,");
  const bool form = component || any_of("!'()~");
  switch (set) {
    case PercentEncodeSet::c0_control:
      return c0_control;
    case PercentEncodeSet::fragment:
      return fragment;
    case PercentEncodeSet::query:
      return query;
    case PercentEncodeSet::special_query:
      return special_query;
    case PercentEncodeSet::path:
      return path;
    case PercentEncodeSet::userinfo:
      return userinfo;
    case PercentEncodeSet::component:
      return component;
    case PercentEncodeSet::application_x_www_form_urlencoded:
      return form;
  }
  return true;
}

struct EncodeTable {
  std::uint8_t sets[256];
};

constexpr EncodeTable make_encode_table() {
  EncodeTable t{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint8_t bits = 0;
    for (unsigned s = 0; s < 8; ++s) {
      const auto set = static_cast<PercentEncodeSet>(1u << s);
      if (in_set(set, static_cast<unsigned char>(b))) bits = std::uint8_t(bits | (1u << s));
    }
    t.sets[b] = bits;
  }
  return t;
}

inline constexpr EncodeTable kEncodeTable = make_encode_table();
inline constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace detail

constexpr bool in_percent_encode_set(PercentEncodeSet set, unsigned char b) {
  return (detail::kEncodeTable.sets[b] & static_cast<std::uint8_t>(set)) != 0;
}

inline void append_percent_encoded_byte(std::string& out, unsigned char b) {
  const char encoded[3] = {'%', detail::kUpperHex[b >> 4], detail::kUpperHex[b & 15]};
  out.append(encoded, 3);
}

// UTF-8 percent-encodes `input` (valid UTF-8) with `set` and appends it to `out`.
inline void append_percent_encoded(std::string& out, std::string_view input, PercentEncodeSet set) {
  const auto mask = static_cast<std::uint8_t>(set);
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  const auto& table = detail::kEncodeTable.sets;
  std::size_t i = 0;
  // Skips blocks in which no byte needs encoding without a branch per byte.
  while (i + 16 <= input.size()) {
    std::uint8_t any = 0;
    for (std::size_t k = 0; k < 16; ++k) any |= table[bytes[i + k]];
    if (any & mask) break;
    i += 16;
  }
  std::size_t run = 0;  // start of the pending run of bytes that stay as they are
  for (; i < input.size(); ++i) {
    const auto b = bytes[i];
    if (table[b] & mask) {
      out.append(input.data() + run, i - run);
      append_percent_encoded_byte(out, b);
      run = i + 1;
    }
  }
  out.append(input.data() + run, input.size() - run);
}

constexpr bool is_ascii_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace quillmoor::url
