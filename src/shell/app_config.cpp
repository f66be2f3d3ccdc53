/*
 * Parses semantic version strings and builds the AppContext from compiled-in constants.
 * parse_semantic_version takes everything after the first '+' as build metadata, then everything
 * after the first '-' as the pre-release, then requires exactly three dot-separated numbers.
 * app_context parses APP_VERSION and resolves the permissions, and returns a message if either
 * step fails.
 */
#include "shell/app_config.h"

#include <charconv>

namespace quillmoor::shell {
namespace {

bool is_numeric(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // A lone zero is accepted, but a leading zero is not: "0" parses, "01" does not.
  if (!is_numeric(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Values above 2^64-1, such as "18446744073709551616", make from_chars report out of range,
  // giving nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones of a pre-release have no leading 0.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  if (text.empty()) return false;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view id = text.substr(0, dot);
    // An empty identifier fails, so "a..b" and a trailing "a." are rejected.
    if (id.empty() ||
        id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
            std::string_view::npos) {
      return false;
    }
    // Build metadata passes false, so "+001" is valid but "-001" is not; "0a" passes either way
    // because it is not numeric.
    if (numeric_without_leading_zero && is_numeric(id) && id.size() > 1 && id.front() == '0')
      return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The '+' is split off first, so in "1.0.0+a-b" the '-' stays inside the build metadata.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // The split is at the first '-' only; "1.0.0-rc-1" gives the pre-release "rc-1", since
  // identifiers may contain '-'.
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return version;
}

std::expected<AppContext, std::string> app_context(AssetServer assets) {
  AppConfig config{
      .product_name = PRODUCT_NAME,
      .version = APP_VERSION,
      .identifier = BUNDLE_IDENTIFIER,
      .windows = {MAIN_WINDOW},
      .content_security_policy = CONTENT_SECURITY_POLICY,
      .bundle_icons = {"icons/icon.png", "icons/icon.icns", "icons/icon.ico"},
      .deep_link_schemes = {URL_SCHEME},
  };
  auto version = parse_semantic_version(APP_VERSION);
  // APP_VERSION goes into config.version as text and into package_info parsed, so both views of
  // the version come from one literal.
  if (!version) return std::unexpected("the version " + std::string(APP_VERSION) + " is not valid");
  PackageInfo package_info{std::string(PRODUCT_NAME), std::move(*version), "", "",
                           std::string(PACKAGE_NAME)};
  // An error from resolve_permissions is returned unchanged as the context's error.
  auto resolved = resolve_permissions(permission_catalogue(), page_grant());
  if (!resolved) return std::unexpected(resolved.error());
  return AppContext{std::move(config), std::move(package_info), &default_window_icon(), assets,
                    PermissionAuthority(std::move(*resolved))};
}

}  // namespace quillmoor::shell
