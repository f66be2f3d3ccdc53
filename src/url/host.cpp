/*
 * Parses the host part of a URL into its serialized form, or nothing on failure. parse_host picks
 * a path from the input: a bracketed IPv6 address is parsed and written back in compressed form,
 * an opaque host is checked for forbidden bytes and percent-encoded, and anything else is treated
 * as a domain. A domain is percent-decoded, mapped to ASCII (through ICU's UTS #46 only for
 * non-ASCII or Punycode labels) and, when its last label looks numeric, parsed as an IPv4 address.
 * The forbidden-byte lookups come from one table built at compile time, and the ICU object is
 * created once and shared.
 */
#include "url/host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>

#include "url/percent_encoding.h"
#include "url/url.h"

namespace quillmoor::url {
namespace {

constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  // The domain set adds '%', the other C0 controls and DEL to the host set.
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7f;
}

struct ByteTable {
  bool forbidden_host[256];
  bool forbidden_domain[256];
};

// Evaluated at compile time from the two predicates, so a lookup at run time is one index.
constexpr ByteTable make_byte_table() {
  ByteTable t{};
  for (unsigned c = 0; c < 256; ++c) {
    t.forbidden_host[c] = is_forbidden_host_code_point(static_cast<unsigned char>(c));
    t.forbidden_domain[c] = is_forbidden_domain_code_point(static_cast<unsigned char>(c));
  }
  return t;
}

constexpr ByteTable kByteTable = make_byte_table();

// True if any byte of `s` is marked in `table`, without a branch per byte.
bool any_marked(std::string_view s, const bool (&table)[256]) {
  bool any = false;
  // Every byte is read, even after a hit.
  for (const char ch : s) any |= table[static_cast<unsigned char>(ch)];
  return any;
}

constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// --- IPv6 -----------------------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  int piece_index = 0;
  std::optional<int> compress;
  std::size_t pointer = 0;
  const auto c = [&]() -> char { return pointer < input.size() ? input[pointer] : '\0'; };
  const auto at_end = [&] { return pointer >= input.size(); };

  // A leading ':' must begin "::".
  if (c() == ':') {
    if (pointer + 1 >= input.size() || input[pointer + 1] != ':') return std::nullopt;
    pointer += 2;
    // Each "::" advances piece_index once before setting compress, so it always stands for at
    // least one zero piece.
    ++piece_index;
    compress = piece_index;
  }
  while (!at_end()) {
    // A ninth piece fails.
    if (piece_index == 8) return std::nullopt;
    if (c() == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits make a piece; in "12345::" the fifth digit is neither '.' nor ':'
    // and fails below.
    while (length < 4 && !at_end() && is_ascii_hex_digit(c())) {
      value = value * 16 + static_cast<unsigned>(hex_value(c()));
      ++pointer;
      ++length;
    }
    if (!at_end() && c() == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // Rewinds over the digits just read so they are parsed again as a decimal number.
      pointer -= length;
      // The dotted part fills two pieces, so piece 6 is the latest it may start at.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!at_end()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (at_end() || !is_ascii_digit(c())) return std::nullopt;
        while (!at_end() && is_ascii_digit(c())) {
          const auto number = static_cast<unsigned>(c() - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        const auto index = static_cast<std::size_t>(piece_index);
        address[index] = static_cast<std::uint16_t>(address[index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      // Exactly four numbers are required, and the dotted part must end the input.
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (!at_end() && c() == ':') {
      ++pointer;
      // A single ':' at the end fails.
      if (at_end()) return std::nullopt;
    } else if (!at_end()) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // The pieces after "::" are moved to the end: for "1::2", address[0] is 1, compress is 2 and the
  // 2 lands in address[2]; one swap moves it to address[7], giving 1:0:0:0:0:0:0:2.
  if (compress) {
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(*compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is compressed to "::".
  int compress = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    // The strict '>' keeps the first of equally long runs, and starting best_length at 1 leaves
    // single zero pieces uncompressed.
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // A piece already wrote its trailing ':', so a run in the middle adds one more and a run at
      // the start needs both: 1:0:0:2:0:0:0:3 gives [1:0:0:2::3].
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned piece = address[static_cast<std::size_t>(i)];
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 15;
      // Leading zero digits are dropped but the last digit always prints, so a zero piece is
      // written as "0".
      if (digit == 0 && leading && shift != 0) continue;
      leading = false;
      out += "0123456789abcdef"[digit];
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- IPv4 -----------------------------------------------------------------------------------

constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;  // above any valid part

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal. Values are capped at
// kIpv4NumberCap, which is enough to tell every failure apart.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" alone leaves an empty string, which parses as 0; a lone "0" is read as decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char ch : input) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(ch)) {
      digit = static_cast<unsigned>(hex_value(ch));
    } else if (radix == 10 && is_ascii_digit(ch)) {
      digit = static_cast<unsigned>(ch - '0');
    } else if (radix == 8 && ch >= '0' && ch <= '7') {
      digit = static_cast<unsigned>(ch - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Capping keeps long inputs from wrapping while still exceeding every limit parse_ipv4 checks.
    if (value > kIpv4NumberCap) value = kIpv4NumberCap;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  // One trailing empty label is ignored.
  if (domain.back() == '.') domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == domain.npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (const char ch : last) all_digits = all_digits && is_ascii_digit(ch);
  // An all-digit label counts even when it is not a valid number, such as "09", so parse_ipv4 then
  // fails the host instead of it passing as a domain.
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = input.find('.');
    // A fifth part fails.
    if (count == 4) return std::nullopt;
    const auto number = parse_ipv4_number(input.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == input.npos) break;
    input.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last number may fill every byte the earlier ones leave: with two parts it must be below
  // 2^24, with one part below 2^32.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = last;
  // "0x7f.1" gives 127 and 1, so 127 << 24 plus 1, written out as 127.0.0.1.
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 255);
    if (shift != 0) out += '.';
  }
  return out;
}

// --- domains --------------------------------------------------------------------------------

struct UidnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

const UIDNA* uts46() {
  // CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off; nontransitional processing.
  static const std::unique_ptr<UIDNA, UidnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return std::unique_ptr<UIDNA, UidnaCloser>(U_SUCCESS(status) ? p : nullptr);
  }();
  return instance.get();
}

// The errors that the flags above leave out of UTS #46 processing.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool needs_uts46(std::string_view domain) {
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const auto b = static_cast<unsigned char>(domain[i]);
    if (b >= 0x80) return true;
    // A label that starts with "xn--" must be checked as Punycode.
    if ((i == 0 || domain[i - 1] == '.') && i + 3 < domain.size() && (b | 0x20) == 'x' &&
        (domain[i + 1] | 0x20) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-') {
      return true;
    }
  }
  return false;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (!needs_uts46(domain)) {
    // For ASCII input without Punycode labels UTS #46 processing is ASCII lower-casing.
    result.assign(domain);
    for (char& ch : result) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
    }
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    // A first guess at the output size; on overflow ICU reports the length it needs, the buffer
    // grows to that length and the call runs once more.
    result.resize(domain.size() * 2 + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const std::int32_t length = uidna_nameToASCII_UTF8(
          idna, domain.data(), static_cast<std::int32_t>(domain.size()), result.data(),
          static_cast<std::int32_t>(result.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        result.resize(static_cast<std::size_t>(length));
        continue;
      }
      if (U_FAILURE(status)) return std::nullopt;
      // Any UTS #46 error outside the ignored set fails the domain.
      if ((info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
      result.resize(static_cast<std::size_t>(length));
      break;
    }
  }
  if (result.empty()) return std::nullopt;
  // The ASCII result is checked again for bytes a domain may not hold, such as '%' or a space.
  if (any_marked(result, kByteTable.forbidden_domain)) return std::nullopt;
  return result;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  // Unlike a domain, an opaque host may contain '%' and is never decoded.
  if (any_marked(input, kByteTable.forbidden_host)) return std::nullopt;
  std::string out;
  append_percent_encoded(out, input, PercentEncodeSet::c0_control);
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, HostKind kind) {
  if (!input.empty() && input.front() == '[') {
    // A '[' without a closing ']' fails instead of falling through to the domain path.
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (kind == HostKind::opaque) return parse_opaque_host(input);

  std::optional<std::string> ascii_domain;
  // Percent-decoding runs only when a '%' is present; decoded bytes that are not UTF-8 become
  // U+FFFD before UTS #46 sees them.
  if (input.find('%') == input.npos) {
    ascii_domain = domain_to_ascii(input);
  } else {
    ascii_domain = domain_to_ascii(utf8_decode_lossy(percent_decode(input)));
  }
  if (!ascii_domain) return std::nullopt;
  // A domain whose last label looks numeric must be a valid IPv4 address, or the host fails.
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

}  // namespace quillmoor::url
