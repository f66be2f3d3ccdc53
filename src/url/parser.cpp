/*
 * Turns preprocessed input into a Url record by running a state machine over it, one state per
 * step, that mirrors the basic URL parser of the URL Standard. `run` moves a signed pointer
 * through the input, and `buffer` collects text across steps. A state hands the current byte to
 * the next state by stepping the pointer back one place. Several states copy a whole run of bytes
 * at once and stop at the bytes in a StopSet. Path segments gather in `path_` (or `opaque_path_`)
 * and are moved into the Url only after the loop ends.
 */
#include <cstddef>
#include <string>

#include "url/host.h"
#include "url/percent_encoding.h"
#include "url/url.h"

namespace quillmoor::url {
namespace {

// Each state names the step that handles the current byte; `run` starts in scheme_start.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Stands for "past either end of the input"; `at` returns bytes as 0..255, so -1 never collides
// with a real byte.
constexpr int kEof = -1;

// A set of bytes that end a run of input a state copies in one go.
struct StopSet {
  // Indexed by byte value; value-initialization leaves every entry false until `stop_set` marks
  // one.
  bool bytes[256];
};

// Example: stop_set("?#") marks only entries 63 and 35, so a scan stops at the first '?' or '#'.
constexpr StopSet stop_set(std::string_view stops) {
  StopSet set{};
  for (const char ch : stops) set.bytes[static_cast<unsigned char>(ch)] = true;
  return set;
}

// The special variants add a backslash, which special schemes treat like a slash.
constexpr StopSet kAuthorityStops = stop_set("@/?#");
constexpr StopSet kSpecialAuthorityStops = stop_set("@/?#\\");
// Brackets stop the copy so the host state can track whether a ':' lies inside an IPv6 literal.
constexpr StopSet kHostStops = stop_set(":/?#[]");
constexpr StopSet kSpecialHostStops = stop_set(":/?#[]\\");
constexpr StopSet kPathStops = stop_set("/?#");
constexpr StopSet kSpecialPathStops = stop_set("/?#\\");
constexpr StopSet kOpaquePathStops = stop_set("?#");

// Unlike the stop sets, a true entry here means the scan goes on: letters, digits, '+', '-' and
// '.'.
constexpr StopSet make_scheme_bytes() {
  StopSet set{};
  for (int c = 0; c < 256; ++c) {
    set.bytes[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '+' || c == '-' || c == '.';
  }
  return set;
}
constexpr StopSet kSchemeBytes = make_scheme_bytes();

constexpr bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
constexpr char ascii_lower(int c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// Treats every byte up to 0x20 as trimmable, which is all of C0 plus space.
constexpr bool is_c0_control_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}
constexpr bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// Other schemes get nullopt, so comparing it with a parsed port is never equal and the port is
// always kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Accepts '|' as the second byte; only the normalized form with ':' counts for `shorten_path`.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// "C:" alone or "C:/x" starts with a drive letter, but "C:x" does not, because the third byte must
// end a segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Only `a` is lowered, so `lower` must already be lowercase ASCII.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

// The percent forms match segments that the path state has already percent-encoded, such as
// ".%2E".
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// Removes leading and trailing C0 controls and spaces, then every tab and newline.
std::string_view preprocess(std::string_view input, std::string& storage) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  // One branch-free pass finds whether any byte is non-ASCII or could be a tab or newline.
  unsigned char high = 0, low = 0;
  // Tab (0x09), LF (0x0A) and CR (0x0D) are all below 0x0E, so `low` staying zero proves none of
  // them is present.
  for (const char ch : input) {
    const auto b = static_cast<unsigned char>(ch);
    high |= b;
    low |= static_cast<unsigned char>(b < 0x0e);
  }
  const bool ascii = high < 0x80;
  bool has_tab_or_newline = false;
  // The exact check only runs when some byte below 0x0E was seen.
  if (low != 0) {
    for (const char ch : input) has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(ch);
  }
  // Copies into `storage` only when something must be removed; otherwise the view keeps pointing
  // into the caller's input.
  if (has_tab_or_newline) {
    storage.reserve(input.size());
    for (const char ch : input) {
      if (!is_tab_or_newline(ch)) storage += ch;
    }
    input = storage;
  }
  if (!ascii && !is_valid_utf8(input)) {
    // Input is a string of scalar values: bytes that are not UTF-8 read as U+FFFD.
    storage = utf8_decode_lossy(input);
    input = storage;
  }
  // The returned view may point into `storage`, so `storage` must outlive any use of the result.
  return input;
}

// Holds the cursor-independent state of one parse. `run` must be called once on a fresh Parser
// whose `url_` is a default record.
class Parser {
 public:
  // Parses into `url`, a default record; false is failure.
  Parser(std::string_view input, const Url* base, Url& url)
      : input_(input), base_(base), url_(url) {}

  bool run();

 private:
  // Any index out of range, including -1 and one past the end, reads as kEof, which makes
  // lookahead like `at(pointer + 1)` valid at the last byte.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < size() ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
                                : kEof;
  }
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
  // Gives an empty view at or past the end instead of calling substr out of range.
  std::string_view remaining_from(std::ptrdiff_t i) const {
    return i < size() ? input_.substr(static_cast<std::size_t>(i)) : std::string_view{};
  }
  // Index of the first byte at or after `from` that is in `stops`, or the end.
  std::ptrdiff_t find_stop(std::ptrdiff_t from, const StopSet& stops) const {
    std::ptrdiff_t i = from;
    while (i < size() &&
           !stops.bytes[static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])]) {
      ++i;
    }
    return i;
  }
  // Returns the first index whose byte cannot belong to a scheme, or the end.
  std::ptrdiff_t find_not_scheme_byte(std::ptrdiff_t from) const {
    std::ptrdiff_t i = from;
    while (i < size() &&
           kSchemeBytes.bytes[static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])]) {
      ++i;
    }
    return i;
  }
  // Index of the first byte at or after `from` that is `stop`, or the end.
  std::ptrdiff_t find_byte(std::ptrdiff_t from, char stop) const {
    const std::size_t at = input_.find(stop, static_cast<std::size_t>(from));
    return at == input_.npos ? size() : static_cast<std::ptrdiff_t>(at);
  }
  // Requires from <= to <= size().
  std::string_view slice(std::ptrdiff_t from, std::ptrdiff_t to) const {
    return input_.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  }

  bool special() const { return special_; }
  // Caches `special_` and `file_` so that later states do not recompare the scheme string.
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = url_.is_special();
    file_ = url_.scheme == "file";
  }
  // A file path that holds just a normalized drive letter such as "C:" keeps it; ".." cannot climb
  // above the drive.
  void shorten_path() {
    if (file_ && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) {
      return;
    }
    if (!path_.empty()) path_.pop_back();
  }
  // Requires the base to hold a segment list; std::get throws if it holds an opaque path.
  const std::vector<std::string>& base_path() const {
    return std::get<std::vector<std::string>>(base_->path);
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  // Emplacing an empty query marks the URL as having one even if nothing follows the '?'.
  void start_query() {
    url_.query.emplace();
    state_ = State::query;
  }
  void start_fragment() {
    url_.fragment.emplace();
    state_ = State::fragment;
  }

  std::string_view input_;
  const Url* base_;
  Url& url_;
  // Segments of a hierarchical path, already percent-encoded.
  std::vector<std::string> path_;
  // Engaged exactly when the URL has an opaque path; at the end it replaces `path_` as the result.
  std::optional<std::string> opaque_path_;
  bool special_ = false;
  bool file_ = false;
  State state_ = State::scheme_start;
};

// Each iteration reads `c` at `pointer` and then advances by one. A state that sets `pointer = end
// - 1` after a bulk copy lands on the stop byte next, and `--pointer` reprocesses the same byte in
// the new state.
bool Parser::run() {
  std::string buffer;
  // These belong to the authority and host states and keep their values across iterations.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  std::ptrdiff_t pointer = 0;

  // Once the pointer reaches size(), the current state runs one last time with c == kEof, and then
  // the loop exits.
  while (true) {
    const int c = at(pointer);
    switch (state_) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer += ascii_lower(c);
          state_ = State::scheme;
        } else {
          state_ = State::no_scheme;
          // Going to -1 is fine; the increment at the bottom brings it back to 0 for no_scheme.
          --pointer;
        }
        break;

      case State::scheme:
        if (c != kEof && kSchemeBytes.bytes[c]) {
          const std::ptrdiff_t end = find_not_scheme_byte(pointer + 1);
          for (const char ch : slice(pointer, end)) buffer += ascii_lower(ch);
          pointer = end - 1;
        } else if (c == ':') {
          set_scheme(std::move(buffer));
          buffer.clear();
          if (file_) {
            state_ = State::file;
          } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
            state_ = State::special_relative_or_authority;
          } else if (special()) {
            state_ = State::special_authority_slashes;
          } else if (at(pointer + 1) == '/') {
            state_ = State::path_or_authority;
            ++pointer;
          } else {
            opaque_path_.emplace();
            state_ = State::opaque_path;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer.clear();
          state_ = State::no_scheme;
          // Restarts at index 0 once the increment runs, so input like "a b" is reread as a
          // relative reference.
          pointer = -1;
        }
        break;

      case State::no_scheme:
        // A base with an opaque path accepts only a fragment-only reference such as "#x".
        if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) return false;
        if (base_->has_opaque_path()) {
          set_scheme(base_->scheme);
          opaque_path_ = std::get<std::string>(base_->path);
          url_.query = base_->query;
          start_fragment();
        } else if (base_->scheme != "file") {
          state_ = State::relative;
          --pointer;
        } else {
          state_ = State::file;
          --pointer;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(pointer + 1) == '/') {
          state_ = State::special_authority_ignore_slashes;
          ++pointer;
        } else {
          state_ = State::relative;
          --pointer;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --pointer;
        }
        break;

      case State::relative:
        // Runs once, because every branch below leaves this state or the loop ends on kEof.
        set_scheme(base_->scheme);
        if (c == '/' || (special() && c == '\\')) {
          state_ = State::relative_slash;
        } else {
          // With empty input the base is copied whole, including its query, and only its fragment
          // is dropped.
          copy_authority_from_base();
          path_ = base_path();
          url_.query = base_->query;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            url_.query.reset();
            shorten_path();
            state_ = State::path;
            --pointer;
          }
        }
        break;

      case State::relative_slash:
        // "\\host" is treated like "//host" only for special schemes.
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state_ = State::authority;
        } else {
          copy_authority_from_base();
          state_ = State::path;
          --pointer;
        }
        break;

      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        // Without "//" the byte is reprocessed, so "http:example.com" still reaches the authority.
        if (c == '/' && at(pointer + 1) == '/') {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::special_authority_ignore_slashes:
        // Skips any number of slashes and backslashes before the authority.
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --pointer;
        }
        break;

      case State::authority:
        if (c == '@') {
          // An earlier '@' becomes part of the credentials, so in "a@b@c" the username is "a%40b"
          // and the host is "c".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          // The last "@" ends the credentials; the first ":" in them starts the password.
          for (std::size_t i = 0; i < buffer.size(); ++i) {
            if (buffer[i] == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            std::string& target = password_token_seen ? url_.password : url_.username;
            const auto b = static_cast<unsigned char>(buffer[i]);
            if (in_percent_encode_set(PercentEncodeSet::userinfo, b)) {
              append_percent_encoded_byte(target, b);
            } else {
              target += buffer[i];
            }
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return false;
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state_ = State::host;
        } else {
          const std::ptrdiff_t end =
              find_stop(pointer + 1, special() ? kSpecialAuthorityStops : kAuthorityStops);
          buffer.append(slice(pointer, end));
          pointer = end - 1;
        }
        break;

      case State::host:
        // A ':' inside brackets is part of an IPv6 literal, not the start of a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return false;
          url_.host = parse_host(buffer, special() ? HostKind::special : HostKind::opaque);
          if (!url_.host) return false;
          buffer.clear();
          state_ = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer;
          // Only special schemes need a host; for a non-special scheme the empty buffer is passed
          // to parse_host as an opaque host.
          if (special() && buffer.empty()) return false;
          url_.host = parse_host(buffer, special() ? HostKind::special : HostKind::opaque);
          if (!url_.host) return false;
          buffer.clear();
          state_ = State::path_start;
        } else if (c == '[' || c == ']') {
          // A '[' sets the flag and a ']' clears it; both bytes stay in the buffer for parse_host.
          inside_brackets = c == '[';
          buffer += static_cast<char>(c);
        } else {
          const std::ptrdiff_t end =
              find_stop(pointer + 1, special() ? kSpecialHostStops : kHostStops);
          buffer.append(slice(pointer, end));
          pointer = end - 1;
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            // Checks after each digit, so any digit string, including one of leading zeros, cannot
            // overflow; "65536" fails at its last digit.
            std::uint32_t port = 0;
            for (const char digit : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              if (port > 65535) return false;
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url_.scheme) == value) {
              url_.port.reset();
            } else {
              url_.port = value;
            }
            buffer.clear();
          }
          state_ = State::path_start;
          --pointer;
        } else {
          return false;
        }
        break;

      case State::file:
        set_scheme("file");
        // Starts with an empty host; later branches may replace it with the base's host or a
        // parsed one.
        url_.host.emplace();
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          path_ = base_path();
          url_.query = base_->query;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            url_.query.reset();
            // A reference that starts with a drive letter discards the base path instead of
            // resolving against its directory.
            if (!starts_with_windows_drive_letter(remaining_from(pointer))) {
              shorten_path();
            } else {
              path_.clear();
            }
            state_ = State::path;
            --pointer;
          }
        } else {
          state_ = State::path;
          --pointer;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            // A drive letter of the base survives a path that does not start with its own.
            if (!starts_with_windows_drive_letter(remaining_from(pointer)) &&
                !base_path().empty() && is_normalized_windows_drive_letter(base_path()[0])) {
              path_.push_back(base_path()[0]);
            }
          }
          state_ = State::path;
          --pointer;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          // The buffer is kept and the pointer is stepped back, so the path state pushes "C:" or
          // "C|" as the first segment.
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/" is a drive letter, not a host; the buffer goes on into the path.
            state_ = State::path;
          } else if (buffer.empty()) {
            url_.host.emplace();
            state_ = State::path_start;
          } else {
            auto host = parse_host(buffer, HostKind::special);
            if (!host) return false;
            // A host of "localhost" is stored as the empty host.
            if (*host == "localhost") host->clear();
            url_.host = std::move(host);
            buffer.clear();
            state_ = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (special()) {
          state_ = State::path;
          // A special path always starts with one consumed separator, whether or not one is
          // present.
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          state_ = State::path;
          // A non-special path starting with '/' consumes it; any other byte is reprocessed as the
          // first byte of a segment.
          if (c != '/') --pointer;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          // Dot segments are at most six bytes ("%2e%2e") and start with '.' or '%', which cheaply
          // rules out most segments.
          const bool may_be_dots =
              !buffer.empty() && buffer.size() <= 6 && (buffer[0] == '.' || buffer[0] == '%');
          if (may_be_dots && is_double_dot_segment(buffer)) {
            shorten_path();
            // A trailing ".." or "." still leaves a directory, so "a/b/.." ends with an empty
            // segment: ["a", ""].
            if (!slash) path_.emplace_back();
          } else if (may_be_dots && is_single_dot_segment(buffer)) {
            if (!slash) path_.emplace_back();
          } else {
            // Only the first segment of a file path is normalized, turning "C|" into "C:".
            if (file_ && path_.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            path_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          }
        } else {
          const std::ptrdiff_t end =
              find_stop(pointer + 1, special() ? kSpecialPathStops : kPathStops);
          append_percent_encoded(buffer, slice(pointer, end), PercentEncodeSet::path);
          pointer = end - 1;
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          const std::ptrdiff_t end = find_stop(pointer + 1, kOpaquePathStops);
          // Opaque paths encode only C0 controls and non-ASCII bytes.
          append_percent_encoded(*opaque_path_, slice(pointer, end), PercentEncodeSet::c0_control);
          pointer = end - 1;
        }
        break;

      case State::query:
        if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          // Only '#' ends a query, so the copy searches for that one byte.
          const std::ptrdiff_t end = find_byte(pointer + 1, '#');
          append_percent_encoded(
              *url_.query, slice(pointer, end),
              special() ? PercentEncodeSet::special_query : PercentEncodeSet::query);
          pointer = end - 1;
        }
        break;

      case State::fragment:
        if (c != kEof) {
          // A fragment runs to the end of the input, so it is copied in one step and the state
          // never changes again.
          append_percent_encoded(*url_.fragment, slice(pointer, size()),
                                 PercentEncodeSet::fragment);
          pointer = size() - 1;
        }
        break;
    }
    // Checked after the state runs, so the kEof step at index size() always runs before exit.
    if (pointer >= size()) break;
    ++pointer;
  }

  // The two path forms are exclusive; `opaque_path_` decides which one the record gets.
  if (opaque_path_) {
    url_.path = std::move(*opaque_path_);
  } else {
    url_.path = std::move(path_);
  }
  return true;
}

}  // namespace

std::optional<Url> parse(std::string_view input, const Url* base) {
  std::string storage;
  std::optional<Url> url(std::in_place);
  // `storage` lives in this frame for the whole run, so the view returned by preprocess stays
  // valid while the parser reads it.
  if (!Parser(preprocess(input, storage), base, *url).run()) url.reset();
  return url;
}

}  // namespace quillmoor::url
