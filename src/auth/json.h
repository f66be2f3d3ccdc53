#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The JSON text the account session writes and reads. Written text is compact with a fixed
// set of escapes; read text is strict RFC 8259, UTF-8 checked, with no extension of any kind.
namespace quillmoor::auth {

// Appends `text` as a JSON string: quotation mark, backslash and the control characters
// escaped, everything else (solidus, U+007F, every non-ASCII byte) as itself.
void append_json_string(std::string& out, std::string_view text);

// One JSON object without white space, members in the order they are added.
class JsonObjectWriter {
 public:
  JsonObjectWriter();
  void add_string(std::string_view name, std::string_view value);
  void add_bool(std::string_view name, bool value);
  std::string finish() &&;

 private:
  void add_name(std::string_view name);

  std::string out_;
  bool empty_ = true;
};

// A pull reader over one JSON text. Each read first skips the white space before its token.
// After a failed read the position is unspecified and the caller gives up.
class JsonReader {
 public:
  enum class Token { kObject, kArray, kString, kNumber, kTrue, kFalse, kNull, kInvalid };
  // What follows inside an object or array: another member or element, its end, or a
  // syntax error.
  enum class Step { kItem, kEnd, kError };

  explicit JsonReader(std::string_view text) : text_(text) {}

  // The kind of the next value, judged by its first character; it is checked when read.
  Token peek();

  // Unescaped; fails on invalid UTF-8, raw control characters and lone surrogates.
  bool read_string(std::string& out);
  // The number's text exactly as written, checked against the JSON number grammar.
  std::optional<std::string_view> read_number();
  bool read_bool(bool& out);
  bool read_null();
  // Any one value, checked as strictly as the typed reads, nested to any depth.
  bool skip_value();

  bool begin_object();
  // `count` is the number of members read so far. kItem: `name` holds the next member's
  // name and the colon is consumed, so its value is next. A lone surrogate escape, which the
  // grammar allows but no text can hold, stands as U+FFFD in a name: such a name matches
  // none of ours, and its member is skipped like any unknown one.
  Step next_member(std::size_t count, std::string& name);
  bool begin_array();
  // `count` is the number of elements read so far. kItem: an element follows.
  Step next_element(std::size_t count);

  // True when only white space remains.
  bool at_end();

 private:
  void skip_white_space();
  bool consume(char c);
  bool literal(std::string_view word);
  // What a lone surrogate escape does to a string that is kept.
  enum class LoneSurrogate { kFail, kReplace };

  // With no `out` the string is only checked against the grammar and UTF-8.
  bool string_token(std::string* out, LoneSurrogate lone = LoneSurrogate::kFail);
  bool escape(std::string* out, LoneSurrogate lone);
  bool hex4(unsigned& value);

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace quillmoor::auth
