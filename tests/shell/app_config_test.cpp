/*
 * Pins the embedded application configuration: the main window's identity, size, minimum size and
 * background, the policy length, the deep-link scheme, the package metadata and the number of
 * resolved permissions. It also checks the generated default window icon and the cases that
 * parse_semantic_version accepts or rejects.
 */
#include "shell/app_config.h"

#include <gtest/gtest.h>

namespace quillmoor::shell {
namespace {

TEST(AppContext, CarriesTheWindowIdentityAndPolicy) {
  // app_context builds everything from the embedded assets; on failure its error explains why, and
  // the ASSERT prints it.
  auto context = app_context(AssetServer(embedded_assets()));
  ASSERT_TRUE(context.has_value()) << context.error();
  const AppConfig& config = context->config;
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& window = config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Quillmoor");
  EXPECT_EQ(window.width, 1180u);
  EXPECT_EQ(window.height, 780u);
  EXPECT_EQ(window.min_width, 860u);
  EXPECT_EQ(window.min_height, 560u);
  EXPECT_EQ(window.background, (Rgba{0x0B, 0x0B, 0x0C, 0xFF}));
  // Only the policy's length is pinned, so any edit to its text shows up here.
  EXPECT_EQ(config.content_security_policy.size(), 210u);
  EXPECT_EQ(config.deep_link_schemes, std::vector<std::string_view>{"quillmoor-desktop"});
  EXPECT_EQ(config.identifier, "app.quillmoor.desktop");

  const PackageInfo& package = context->package_info;
  EXPECT_EQ(package.name, "Quillmoor");
  EXPECT_EQ(package.version, (SemanticVersion{0, 1, 0, "", ""}));
  EXPECT_EQ(package.package_name, "quillmoor-desktop");
  EXPECT_TRUE(package.authors.empty());
  EXPECT_TRUE(package.description.empty());
  // The permissions are resolved from the embedded set, and only the size of the allowed list is
  // pinned.
  EXPECT_EQ(context->permissions.resolved().allowed.size(), 92u);
}

TEST(DefaultWindowIcon, IsTheGlyphOnARoundedDarkTile) {
  const Icon& icon = default_window_icon();
  ASSERT_EQ(icon.width, 512u);
  ASSERT_EQ(icon.height, 512u);
  ASSERT_EQ(icon.rgba.size(), 512u * 512u * 4u);
  auto pixel = [&icon](std::size_t x, std::size_t y) {
    // Pixels are stored row by row at four bytes each, so (x, y) starts at byte (y*512 + x)*4; for
    // (256, 8) that is byte 17408.
    const std::size_t at = (y * 512 + x) * 4;
    return Rgba{icon.rgba[at], icon.rgba[at + 1], icon.rgba[at + 2], icon.rgba[at + 3]};
  };
  // All four corners are fully transparent, which is what rounding the tile's corners leaves.
  for (auto [x, y] : {std::pair{0, 0}, {511, 0}, {0, 511}, {511, 511}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    EXPECT_EQ(pixel(std::size_t(x), std::size_t(y)).alpha, 0);
  }
  // Just inside the tile's edge the colour matches the window background checked above.
  EXPECT_EQ(pixel(256, 8), (Rgba{0x0B, 0x0B, 0x0C, 0xFF}));    // tile edge, top middle
  EXPECT_EQ(pixel(8, 256), (Rgba{0x0B, 0x0B, 0x0C, 0xFF}));    // tile edge, left middle
  EXPECT_EQ(pixel(256, 300), (Rgba{0xFF, 0xD4, 0x00, 0xFF}));  // the glyph's body
}

TEST(SemanticVersion, Parses) {
  struct Case {
    std::string_view text;
    std::optional<SemanticVersion> version;
  };
  // Accepted forms include a prerelease part, a build part, and a build part with leading zeros.
  // Rejected are: too few or too many parts, leading zeros in a number or in a numeric prerelease
  // identifier, an empty prerelease or an empty identifier, non-digits, empty text, and a patch
  // number too large to hold.
  for (const Case& c : std::vector<Case>{
           {"0.1.0", SemanticVersion{0, 1, 0, "", ""}},
           {"10.20.30", SemanticVersion{10, 20, 30, "", ""}},
           {"1.0.0-beta.2+build.7", SemanticVersion{1, 0, 0, "beta.2", "build.7"}},
           {"1.0.0+007", SemanticVersion{1, 0, 0, "", "007"}},
           {"0.1", std::nullopt},
           {"0.1.0.0", std::nullopt},
           {"01.1.0", std::nullopt},
           {"0.1.0-", std::nullopt},
           {"0.1.0-01", std::nullopt},
           {"0.1.0-a..b", std::nullopt},
           {"0.1.x", std::nullopt},
           {"", std::nullopt},
           {"0.1.99999999999999999999", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_semantic_version(c.text), c.version);
  }
}

}  // namespace
}  // namespace quillmoor::shell
