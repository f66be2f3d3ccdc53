/*
 * Writes and reads JSON text. append_json_string escapes a string, and JsonObjectWriter builds one
 * flat object in a buffer, placing commas between members. JsonReader walks its text with a single
 * position. Callers pull values in order through begin_object/next_member or
 * begin_array/next_element, passing a running item count so commas are demanded between items, and
 * use skip_value for values they ignore. String reading checks escapes and UTF-8, and at_end
 * confirms only white space follows.
 */
#include "auth/json.h"

#include <cstdint>
#include <string>

namespace quillmoor::auth {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool in_range(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

// Length of the well-formed UTF-8 sequence that starts `bytes` (lead byte >= 0x80), or 0.
// Overlong forms, surrogates and code points above U+10FFFF are not well formed.
std::size_t utf8_sequence_length(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  // The allowed range of the second byte depends on the lead. E0 needs A0-BF, which excludes
  // overlong forms; ED stops at 9F, which excludes surrogates; F0 starts at 90 and F4 stops at 8F,
  // which bounds code points to U+10000..U+10FFFF. C0, C1 and F5 and above return 0.
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (in_range(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3;
    second_low = 0xA0;
  } else if (in_range(lead, 0xE1, 0xEC) || in_range(lead, 0xEE, 0xEF)) {
    length = 3;
  } else if (lead == 0xED) {
    length = 3;
    second_high = 0x9F;
  } else if (lead == 0xF0) {
    length = 4;
    second_low = 0x90;
  } else if (in_range(lead, 0xF1, 0xF3)) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4;
    second_high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is also not well formed.
  if (bytes.size() < length || !in_range(at(1), second_low, second_high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!in_range(at(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

// escape, its only caller here, passes a non-surrogate below 0x10000, a paired value up to
// U+10FFFF, or U+FFFD.
void append_utf8(std::string& out, std::uint32_t code_point) {
  const auto byte = [](std::uint32_t value) { return static_cast<char>(value); };
  if (code_point < 0x80) {
    out += byte(code_point);
  } else if (code_point < 0x800) {
    out += byte(0xC0 | (code_point >> 6));
    out += byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += byte(0xE0 | (code_point >> 12));
    out += byte(0x80 | ((code_point >> 6) & 0x3F));
    out += byte(0x80 | (code_point & 0x3F));
  } else {
    out += byte(0xF0 | (code_point >> 18));
    out += byte(0x80 | ((code_point >> 12) & 0x3F));
    out += byte(0x80 | ((code_point >> 6) & 0x3F));
    out += byte(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes at or above 0x20 other than quote and backslash, UTF-8 bytes included, stay in the
    // pending run and are copied in one append.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    out += '\\';
    switch (c) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '\b':
        out += 'b';
        break;
      case '\t':
        out += 't';
        break;
      case '\n':
        out += 'n';
        break;
      case '\f':
        out += 'f';
        break;
      case '\r':
        out += 'r';
        break;
      default:
        out += "u00";
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 0xF];
        break;
    }
  }
  out.append(text, run);
  out += '"';
}

JsonObjectWriter::JsonObjectWriter() {
  out_ += '{';
}

void JsonObjectWriter::add_name(std::string_view name) {
  // empty_ keeps the first member from getting a leading comma.
  if (!empty_) out_ += ',';
  empty_ = false;
  append_json_string(out_, name);
  out_ += ':';
}

void JsonObjectWriter::add_string(std::string_view name, std::string_view value) {
  add_name(name);
  append_json_string(out_, value);
}

void JsonObjectWriter::add_bool(std::string_view name, bool value) {
  add_name(name);
  out_ += value ? "true" : "false";
}

// Only callable on an rvalue, because the buffer is moved out. Adding string "a"="x" and then bool
// "b"=true gives {"a":"x","b":true}.
std::string JsonObjectWriter::finish() && {
  out_ += '}';
  return std::move(out_);
}

void JsonReader::skip_white_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

bool JsonReader::consume(char c) {
  skip_white_space();
  if (pos_ >= text_.size() || text_[pos_] != c) return false;
  ++pos_;
  return true;
}

bool JsonReader::literal(std::string_view word) {
  skip_white_space();
  // substr stops at the end of the text, so a truncated "tru" compares unequal and pos_ does not
  // move.
  if (text_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

// peek judges only by the first byte: "nul" is reported as kNull, and it is the later literal read
// that fails.
JsonReader::Token JsonReader::peek() {
  skip_white_space();
  if (pos_ >= text_.size()) return Token::kInvalid;
  const char c = text_[pos_];
  switch (c) {
    case '{':
      return Token::kObject;
    case '[':
      return Token::kArray;
    case '"':
      return Token::kString;
    case 't':
      return Token::kTrue;
    case 'f':
      return Token::kFalse;
    case 'n':
      return Token::kNull;
    default:
      return c == '-' || is_digit(c) ? Token::kNumber : Token::kInvalid;
  }
}

bool JsonReader::hex4(unsigned& value) {
  // Fails when fewer than four bytes remain. After a bad digit pos_ has already moved, but escape
  // then fails the whole string.
  if (text_.size() - pos_ < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text_[pos_++];
    unsigned digit = 0;
    if (is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value * 16 + digit;
  }
  return true;
}

// After the backslash.
bool JsonReader::escape(std::string* out, LoneSurrogate lone) {
  if (pos_ >= text_.size()) return false;
  const char c = text_[pos_++];
  char plain = 0;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      plain = c;
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      unsigned unit = 0;
      if (!hex4(unit)) return false;
      // A skipped string only has to follow the grammar, which allows any four digits.
      if (out == nullptr) return true;
      std::uint32_t code_point = unit;
      // A surrogate stands only as the first half of a pair; anything else has no UTF-8 form.
      bool has_utf8 = unit < 0xD800 || unit > 0xDFFF;
      if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
        const std::size_t after_high = pos_;
        pos_ += 2;
        unsigned low = 0;
        if (!hex4(low)) return false;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          has_utf8 = true;
        } else {
          pos_ = after_high;  // the next escape stands on its own
        }
      }
      // A lone surrogate fails the string or becomes U+FFFD, depending on `lone`; next_member asks
      // for replacement in member names.
      if (!has_utf8) {
        if (lone == LoneSurrogate::kFail) return false;
        code_point = 0xFFFD;
      }
      append_utf8(*out, code_point);
      return true;
    }
    default:
      return false;
  }
  if (out != nullptr) *out += plain;
  return true;
}

bool JsonReader::string_token(std::string* out, LoneSurrogate lone) {
  if (!consume('"')) return false;
  std::size_t run = pos_;  // start of the bytes not yet copied
  // flush appends the plain bytes since the last escape or the opening quote; it copies nothing
  // when the string is only being skipped.
  const auto flush = [&] {
    if (out != nullptr) out->append(text_, run, pos_ - run);
  };
  while (pos_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      flush();
      ++pos_;
      return true;
    }
    // JSON strings may not hold raw control bytes, so one fails the string.
    if (c < 0x20) return false;
    if (c == '\\') {
      flush();
      ++pos_;
      if (!escape(out, lone)) return false;
      run = pos_;
    } else if (c < 0x80) {
      ++pos_;
    } else {
      // Each non-ASCII byte must begin a whole, well-formed UTF-8 sequence, or the string fails.
      const std::size_t length = utf8_sequence_length(text_.substr(pos_));
      if (length == 0) return false;
      pos_ += length;
    }
  }
  return false;
}

bool JsonReader::read_string(std::string& out) {
  // out is cleared first. On failure it may keep the part decoded before the error.
  out.clear();
  return string_token(&out);
}

// Returns the number's text unconverted, following the JSON grammar: "-0.5e+3" is taken whole,
// while for "012" only "0" is taken and the 1 is left unread.
std::optional<std::string_view> JsonReader::read_number() {
  skip_white_space();
  const std::size_t start = pos_;
  const auto next_is = [&](auto predicate) {
    return pos_ < text_.size() && predicate(text_[pos_]);
  };
  const auto digits = [&] {
    if (!next_is(is_digit)) return false;
    while (next_is(is_digit)) ++pos_;
    return true;
  };
  if (next_is([](char c) { return c == '-'; })) ++pos_;
  if (next_is([](char c) { return c == '0'; })) {
    ++pos_;  // a leading zero stands alone
  } else if (!digits()) {
    return std::nullopt;
  }
  if (next_is([](char c) { return c == '.'; })) {
    ++pos_;
    // A point or exponent marker with no digits after it fails, as in "1." or "1e".
    if (!digits()) return std::nullopt;
  }
  if (next_is([](char c) { return c == 'e' || c == 'E'; })) {
    ++pos_;
    if (next_is([](char c) { return c == '+' || c == '-'; })) ++pos_;
    if (!digits()) return std::nullopt;
  }
  return text_.substr(start, pos_ - start);
}

bool JsonReader::read_bool(bool& out) {
  if (peek() == Token::kTrue && literal("true")) {
    out = true;
    return true;
  }
  if (peek() == Token::kFalse && literal("false")) {
    out = false;
    return true;
  }
  return false;
}

bool JsonReader::read_null() {
  return literal("null");
}

bool JsonReader::begin_object() {
  return consume('{');
}

bool JsonReader::begin_array() {
  return consume('[');
}

// count is the number of members already read, and from the second on a comma must come first. A
// trailing comma fails because "}" is no name. On kItem the position is at the member's value.
JsonReader::Step JsonReader::next_member(std::size_t count, std::string& name) {
  if (consume('}')) return Step::kEnd;
  if (count > 0 && !consume(',')) return Step::kError;
  name.clear();
  if (!string_token(&name, LoneSurrogate::kReplace) || !consume(':')) return Step::kError;
  return Step::kItem;
}

// The same comma rule as next_member, with no name to read.
JsonReader::Step JsonReader::next_element(std::size_t count) {
  if (consume(']')) return Step::kEnd;
  if (count > 0 && !consume(',')) return Step::kError;
  return Step::kItem;
}

bool JsonReader::skip_value() {
  // The open containers, innermost last: '{' or '['. Iterative, so nesting depth is bounded
  // by memory rather than by the stack.
  std::string open;
  for (;;) {
    // A value is expected here.
    switch (peek()) {
      case Token::kObject:
        ++pos_;
        // An object that does not close at once must begin with a name and colon. They are read
        // here, so the closing loop below deals only with commas and closers.
        if (consume('}')) break;
        if (!string_token(nullptr) || !consume(':')) return false;
        open += '{';
        continue;
      case Token::kArray:
        ++pos_;
        if (consume(']')) break;
        open += '[';
        continue;
      case Token::kString:
        if (!string_token(nullptr)) return false;
        break;
      case Token::kNumber:
        if (!read_number()) return false;
        break;
      case Token::kTrue:
        if (!literal("true")) return false;
        break;
      case Token::kFalse:
        if (!literal("false")) return false;
        break;
      case Token::kNull:
        if (!literal("null")) return false;
        break;
      case Token::kInvalid:
        return false;
    }
    // A value has ended: close containers until one continues with a comma.
    for (;;) {
      if (open.empty()) return true;
      const bool in_object = open.back() == '{';
      if (consume(',')) {
        // Inside an object a comma must be followed by the next name and colon; the outer loop
        // then reads its value.
        if (in_object && (!string_token(nullptr) || !consume(':'))) return false;
        break;
      }
      // Without a comma the innermost container must close. For [1,{"a":2}], after 2 the '{'
      // closes, then the '[', then open is empty and true is returned.
      if (!consume(in_object ? '}' : ']')) return false;
      open.pop_back();
    }
  }
}

// True only when nothing but white space follows the values read.
bool JsonReader::at_end() {
  skip_white_space();
  return pos_ == text_.size();
}

}  // namespace quillmoor::auth
