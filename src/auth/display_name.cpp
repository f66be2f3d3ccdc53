/*
 * Trims Unicode white space from both ends of a display name and accepts the rest when it holds 1
 * to 100 code points. decode splits the UTF-8 into code points that keep their byte offsets and
 * lengths. validate_name moves two indices inward past white space, then cuts the original bytes
 * between them, so the kept text is the input's own middle, unchanged.
 */
#include <cstddef>
#include <cstdint>
#include <vector>

#include "auth/commands.h"
#include "auth/messages.h"

namespace quillmoor::auth {

namespace {

inline constexpr std::size_t kMaxNameCodePoints = 100;

struct CodePoint {
  std::size_t offset = 0;
  std::size_t length = 0;
  char32_t value = 0;
};

// Decodes UTF-8; a byte that starts no well-formed sequence counts as one code point that is
// not white space.
std::vector<CodePoint> decode(std::string_view text) {
  std::vector<CodePoint> points;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t value = 0xFFFD;
    char32_t min = 0;
    if (lead < 0x80) {
      value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1Fu;
      min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0Fu;
      min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      value = lead & 0x07u;
      min = 0x10000;
    } else {
      length = 0;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      value = (value << 6) | (next & 0x3Fu);
    }
    // Overlong, surrogate and out-of-range values are rejected as well. C0 80 decodes to 0, which
    // is below min 0x80, so each of its two bytes becomes its own U+FFFD.
    if (length > 1 && valid &&
        (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))) {
      valid = false;
    }
    // A malformed or cut-off sequence gives one replacement point one byte long, so decoding
    // always advances and a stray byte counts as a kept character.
    if (!valid) {
      length = 1;
      value = 0xFFFD;
    }
    points.push_back({i, length, value});
    i += length;
  }
  return points;
}

// The Unicode White_Space property. U+200B and U+FEFF are not in it.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::expected<std::string, UserMessage> validate_name(std::string_view name) {
  const std::vector<CodePoint> points = decode(name);
  std::size_t first = 0;
  std::size_t last = points.size();
  while (first < last && is_white_space(points[first].value)) ++first;
  while (last > first && is_white_space(points[last - 1].value)) --last;
  // The limit counts code points, not bytes: 100 three-byte characters (300 bytes) pass and 101
  // ASCII letters fail. An empty or all-white-space name leaves first == last.
  if (first == last || last - first > kMaxNameCodePoints) {
    return std::unexpected(UserMessage(messages::kNameInvalid));
  }
  const std::size_t begin = points[first].offset;
  const std::size_t end = points[last - 1].offset + points[last - 1].length;
  return std::string(name.substr(begin, end - begin));
}

}  // namespace quillmoor::auth
