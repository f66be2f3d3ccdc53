#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/build_config.h"
#include "shell/asset_server.h"
#include "shell/permissions.h"

// The application configuration, compiled in: the program reads no settings of its own.
namespace quillmoor::shell {

inline constexpr std::string_view PRODUCT_NAME = "Quillmoor";
inline constexpr std::string_view BUNDLE_IDENTIFIER = "app.quillmoor.desktop";
inline constexpr std::string_view APP_VERSION = "0.1.0";
inline constexpr std::string_view URL_SCHEME = config::URL_SCHEME;
inline constexpr std::string_view CALLBACK_URL = config::CALLBACK_URL;
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view PACKAGE_NAME = "quillmoor-desktop";

inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: https:; font-src 'self'; connect-src ipc: http://ipc.localhost; "
    "object-src 'none'; base-uri 'none'; frame-src 'none'";

struct Rgba {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
  std::uint8_t alpha;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// What the program sets for its window; everything else is the toolkit's default (resizable,
// decorated, placed by the system, shown and focused at start-up).
struct WindowConfig {
  std::string_view label;
  std::string_view url;  // relative to the app's own origin
  std::string_view title;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t min_width;
  std::uint32_t min_height;
  Rgba background;
};

inline constexpr WindowConfig MAIN_WINDOW{
    .label = MAIN_WINDOW_LABEL,
    .url = "index.html",
    .title = PRODUCT_NAME,
    .width = 1180,
    .height = 780,
    .min_width = 860,
    .min_height = 560,
    .background = {11, 11, 12, 255},
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without "-"
  std::string build;        // without "+"
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// 8-bit RGBA rows from the top.
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width;
  std::uint32_t height;
};

// The brand glyph on its dark tile, 512 x 512, generated from icons/icon.png.
const Icon& default_window_icon();

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::vector<WindowConfig> windows;
  std::string_view content_security_policy;
  std::vector<std::string_view> bundle_icons;
  std::vector<std::string_view> deep_link_schemes;  // the schemes the deep-link layer serves
};

// Everything the web-view layer builds the application from.
struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  const Icon* default_window_icon;
  AssetServer assets;
  PermissionAuthority permissions;
};

// Builds the context from the literals above; `assets` is moved in unchanged. Fails only if a
// literal does not parse, which start-up reports as a failed context.
std::expected<AppContext, std::string> app_context(AssetServer assets);

}  // namespace quillmoor::shell
