/*
 * Implements UTF-8 validation and lossy decoding, percent-decoding, and parsing and serializing of
 * form-urlencoded pairs. utf8_step is the single decoder step that both is_valid_utf8 and
 * utf8_decode_lossy walk their input with. form_decode turns '+' into space, then percent-decodes,
 * then decodes UTF-8 lossily; form_encode does the reverse for output.
 */
#include "url/percent_encoding.h"
#include "url/url.h"

namespace quillmoor::url {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// One step of the UTF-8 decoder at `i`: a well-formed sequence and its length, or an
// ill-formed one and the length of its maximal subpart (the lead byte and the continuation
// bytes accepted before the decoder failed), which becomes one U+FFFD. The byte ranges reject
// overlong forms, surrogates and values above U+10FFFF.
struct Utf8Step {
  std::size_t length;
  bool valid;
};

Utf8Step utf8_step(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  if (b < 0x80) return {1, true};
  std::size_t needed = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF fall to the else branch as one invalid byte.
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    // The narrowed range holds only for the first continuation byte; the loop resets it to 0x80 to
    // 0xBF after that byte.
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
    needed = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
    needed = 3;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    // Running out of input after k-1 good continuation bytes gives a maximal subpart of k bytes: a
    // three-byte lead followed by one good continuation byte at the end of the input gives length
    // 2 and one U+FFFD.
    if (i + k >= s.size()) return {k, false};
    const unsigned char c = at(i + k);
    if (c < lower || c > upper) return {k, false};
    lower = 0x80;
    upper = 0xBF;
  }
  return {needed + 1, true};
}

constexpr bool is_form_unreserved(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '*' ||
         b == '-' || b == '.' || b == '_';
}

std::string form_decode(std::string_view bytes) {
  // '+' becomes space before percent-decoding, so an encoded "%2B" still decodes to '+'.
  std::string plus_replaced(bytes);
  for (char& c : plus_replaced) {
    if (c == '+') c = ' ';
  }
  return utf8_decode_lossy(percent_decode(plus_replaced));
}

void form_encode(std::string& out, std::string_view bytes) {
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (is_form_unreserved(b)) {
      out += ch;
    } else if (b == ' ') {
      // Space becomes '+', and every other byte outside the set is percent-encoded on its own,
      // multibyte UTF-8 included.
      out += '+';
    } else {
      append_percent_encoded_byte(out, b);
    }
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // ASCII bytes are stepped over here without calling utf8_step.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = utf8_step(bytes, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string utf8_decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, i);
    if (step.valid) {
      // An invalid step emits one replacement for its whole length, and each step is at least one
      // byte long, so the loop always advances.
      out.append(bytes.data() + i, step.length);
    } else {
      out += kReplacementCharacter;
    }
    i += step.length;
  }
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Two hex digits must follow '%', otherwise the '%' is copied as it stands: "%2F" gives '/',
    // while "%2" and "%zz" are kept.
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

FormPairs form_urlencoded_parse(std::string_view input) {
  FormPairs pairs;
  while (!input.empty()) {
    const std::size_t amp = input.find('&');
    const std::string_view piece = input.substr(0, amp);
    input = amp == input.npos ? std::string_view{} : input.substr(amp + 1);
    // Empty pieces from "&&" or a trailing '&' are skipped: "a=b+c&&d" gives (a, "b c") and (d,
    // "").
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value = eq == piece.npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(form_decode(name), form_decode(value));
  }
  return pairs;
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out += '&';
    first = false;
    form_encode(out, name);
    // '=' is written even for an empty value, so (d, "") serializes as "d=".
    out += '=';
    form_encode(out, value);
  }
  return out;
}

}  // namespace quillmoor::url
