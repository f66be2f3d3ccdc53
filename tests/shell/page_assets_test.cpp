// The page the program embeds: whatever the front-end build produced, its document, script and
// policy must fit together.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "shell/app_config.h"
#include "shell/asset_server.h"
#include "test_digest.h"

namespace quillmoor::shell {
namespace {

// Only the document served at "/" carries a header, and that header is the content security
// policy. The module script named in the document's src is served separately. Its digest must
// appear right after 'self' in script-src, so a rebuilt script whose hash is not in the policy
// fails here.
TEST(PageAssets, DocumentsScriptIsServedAndItsDigestIsInThePolicy) {
  const AssetServer server(embedded_assets());
  const AssetResponse document = serve_asset(server, "/", CONTENT_SECURITY_POLICY);
  ASSERT_EQ(document.status, 200);
  EXPECT_EQ(document.content_type, "text/html");
  ASSERT_EQ(document.headers.size(), 1u);
  const std::string& policy = document.headers[0].second;

  const std::string html(as_text(document.body));
  std::smatch match;
  ASSERT_TRUE(std::regex_search(html, match,
                                std::regex(R"(<script[^>]*type="module"[^>]*src="([^"]+)\")")));
  const std::string script_path = match[1];
  const AssetResponse script = serve_asset(server, script_path, CONTENT_SECURITY_POLICY);
  EXPECT_EQ(script.content_type, "text/javascript");
  EXPECT_TRUE(script.headers.empty());
  ASSERT_FALSE(script.body.empty());
  const std::string digest = sha256_source(as_text(script.body));
  EXPECT_EQ(digest.size(), 53u);
  EXPECT_NE(policy.find("script-src 'self' " + digest + ";"), std::string::npos) << policy;
}

// A path that is not among the assets falls back to index.html, served as text/html, rather than
// giving an error.
TEST(PageAssets, UnknownScriptPathGivesTheDocument) {
  const AssetServer server(embedded_assets());
  const AssetResponse missing = serve_asset(server, "/assets/index-00000000.js", std::nullopt);
  EXPECT_EQ(missing.content_type, "text/html");
  EXPECT_EQ(missing.body, server.get("/index.html"));
}

// Every font and style sheet in the embedded set is checked. Each body must match the entry's
// served_size and carry no headers, even though the policy is passed in. Fonts must also begin
// with the four bytes "wOF2".
TEST(PageAssets, FontsAndStyleSheetAreServedWithTheirTypes) {
  const AssetServer server(embedded_assets());
  for (const AssetEntry& entry : server.iterate()) {
    const std::string_view key = entry.key;
    if (!key.ends_with(".woff2") && !key.ends_with(".css")) continue;
    SCOPED_TRACE(key);
    const AssetResponse response = serve_asset(server, key, CONTENT_SECURITY_POLICY);
    EXPECT_EQ(response.body.size(), entry.served_size);
    EXPECT_TRUE(response.headers.empty());
    if (key.ends_with(".css")) {
      EXPECT_EQ(response.content_type, "text/css");
    } else {
      EXPECT_EQ(response.content_type, "application/font-woff");
      EXPECT_EQ(as_text(response.body).substr(0, 4), "wOF2");
    }
  }
}

}  // namespace
}  // namespace quillmoor::shell
