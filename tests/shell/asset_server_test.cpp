/*
 * Exercises AssetServer over a fixed embedded asset set, comparing what it serves with the plain
 * files under QUILLMOOR_TEST_DIST, and also tests the free functions built around it. get does
 * exact-key lookup and answers the plain bytes, while iterate yields the stored compressed
 * entries. asset_name_for_path turns a request path into an asset name. serve_asset combines these
 * with fallbacks and content types, and adds a Content-Security-Policy header to documents. That
 * header is built by policy_with_digests from the server's script digests. content_type_for
 * decides by leading bytes before it looks at the extension.
 */
#include "shell/asset_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/app_config.h"
#include "test_digest.h"

namespace quillmoor::shell {
// The embedded test asset set that every server here is built over; its keys are kFiles, each with
// a leading slash.
const EmbeddedAssets& test_assets();

namespace {

// Directory holding plain copies of the assets; served bytes are compared against these files.
const std::string kDist = QUILLMOOR_TEST_DIST;
// The names in the embedded set, written without their leading slash.
const std::vector<std::string> kFiles = {"index.html",
                                         "guide/index.html",
                                         "assets/app-Ab12Cd34.js",
                                         "assets/app-Ef56Gh78.css",
                                         "assets/face-Qr34St56.woff2",
                                         "assets/mark.bin"};

TEST(AssetServer, GetAnswersTheFileBytesForEveryKey) {
  const AssetServer server(test_assets());
  for (const std::string& file : kFiles) {
    SCOPED_TRACE(file);
    auto served = server.get("/" + file);
    ASSERT_TRUE(served.has_value());
    // get answers the plain bytes, unlike the stored form that iterate exposes.
    EXPECT_EQ(as_text(*served), read_test_file(kDist + "/" + file));
  }
}

TEST(AssetServer, IterateYieldsEveryEntryCompressed) {
  const AssetServer server(test_assets());
  std::vector<std::string> keys;
  for (const AssetEntry& entry : server.iterate()) {
    keys.emplace_back(entry.key);
    // stored holds the compressed form, so for every entry it must differ from the plain file.
    EXPECT_NE(
        std::string_view(reinterpret_cast<const char*>(entry.stored.data()), entry.stored.size()),
        read_test_file(kDist + std::string(entry.key)))
        << entry.key;
  }
  std::vector<std::string> expected;
  for (const std::string& f : kFiles) expected.push_back("/" + f);
  // Only the set of keys is checked, not the order iterate yields them in, so both lists are
  // sorted before comparing.
  std::sort(keys.begin(), keys.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
}

TEST(AssetServer, GetMatchesKeysExactly) {
  const AssetServer server(test_assets());
  // get does no normalising: a missing or doubled slash, wrong case, a trailing slash or space, a
  // percent escape, an unknown extension and bare directory names all miss.
  for (const char* key :
       {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/index.htm", "//index.html",
        "/assets/app%2DAb12Cd34.js", "/assets/app-Ab12Cd34.js ", "/assets", "/guide"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(server.get(key).has_value());
  }
}

TEST(AssetServer, GetGivesEachCallerItsOwnBuffer) {
  const AssetServer server(test_assets());
  auto first = server.get("/index.html");
  ASSERT_TRUE(first.has_value());
  // The copy is taken before the answer is zeroed; the second get must equal this copy, which
  // shows the first caller got its own buffer.
  const std::vector<std::uint8_t> original = *first;
  first->assign(first->size(), 0);
  EXPECT_EQ(server.get("/index.html"), original);
}

TEST(AssetServer, DigestsAreTheScriptsFollowedByTheDocumentsInlineScripts) {
  const AssetServer server(test_assets());
  // The digest of the one external script comes first, followed by the inline scripts of the
  // requested document.
  const std::string script = sha256_source(read_test_file(kDist + "/assets/app-Ab12Cd34.js"));
  const std::string inline_script = sha256_source("document.title = \"Guide\";");
  auto sources = [&](std::string_view document) {
    std::vector<std::string> out;
    for (const TaggedDigest& d : server.digests(document)) {
      EXPECT_EQ(d.kind, DigestKind::script);
      out.emplace_back(d.source);
    }
    return out;
  };
  EXPECT_EQ(sources("/index.html"), std::vector<std::string>{script});
  EXPECT_EQ(sources("/guide/index.html"), (std::vector<std::string>{script, inline_script}));
  // A path that names no document still yields the external script's digest on its own.
  EXPECT_EQ(sources("/not-a-document.html"), std::vector<std::string>{script});
}

TEST(AssetNameForPath, CutsDecodesAndDefaults) {
  struct Case {
    std::string_view path;
    std::string_view name;
  };
  // These cases pin how slashes are cut and how empty paths default to index.html; for example,
  // /a/b// keeps a/b/. Percent escapes are decoded, and the result is checked as UTF-8: ill-formed
  // input, whether escaped or raw, is replaced rather than passed through. A lone % or a bad
  // escape stays literal.
  for (const Case& c : {
           Case{"", "index.html"},
           Case{"/", "index.html"},
           Case{"//", "index.html"},
           Case{"/index.html", "index.html"},
           Case{"/assets/", "assets"},
           Case{"/a/b//", "a/b/"},
           Case{"/assets/app%2DAb12Cd34.js", "assets/app-Ab12Cd34.js"},
           Case{"%2Findex.html", "index.html"},
           Case{"/%2F", "/"},
           Case{"/%E2%82%AC", "\xE2\x82\xAC"},
           Case{"/%FF", "\xEF\xBF\xBD"},
           Case{"/%E2%82", "\xEF\xBF\xBD"},
           Case{"/%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
           Case{"/\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
           Case{"/%", "%"},
           Case{"/%zz%4", "%zz%4"},
           Case{"/a b", "a b"},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(asset_name_for_path(c.path), c.name);
  }
}

TEST(ServeAsset, AnswersWithTheFallbacksAndTypes) {
  const AssetServer server(test_assets());
  struct Case {
    std::string_view path;
    std::string_view file;
    std::string_view type;
  };
  // Extensionless paths reach index.html and guide/index.html. A path that is still unknown,
  // including a hashed file that is absent or written in the wrong case, falls back to index.html
  // with status 200. mark.bin is typed by its bytes, not its name.
  for (const Case& c : {
           Case{"", "index.html", "text/html"},
           Case{"/", "index.html", "text/html"},
           Case{"/index.html", "index.html", "text/html"},
           Case{"/index", "index.html", "text/html"},
           Case{"/guide", "guide/index.html", "text/html"},
           Case{"/guide/", "guide/index.html", "text/html"},
           Case{"/assets/app-Ab12Cd34.js", "assets/app-Ab12Cd34.js", "text/javascript"},
           Case{"/assets/app%2DAb12Cd34.js", "assets/app-Ab12Cd34.js", "text/javascript"},
           Case{"/assets/app-Ef56Gh78.css", "assets/app-Ef56Gh78.css", "text/css"},
           Case{"/assets/face-Qr34St56.woff2", "assets/face-Qr34St56.woff2",
                "application/font-woff"},
           Case{"/assets/mark.bin", "assets/mark.bin", "image/png"},
           Case{"/assets/index-00000000.js", "index.html", "text/html"},
           Case{"/assets", "index.html", "text/html"},
           Case{"/ASSETS/APP-AB12CD34.JS", "index.html", "text/html"},
       }) {
    SCOPED_TRACE(c.path);
    const AssetResponse response = serve_asset(server, c.path, CONTENT_SECURITY_POLICY);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, c.type);
    EXPECT_EQ(as_text(response.body), read_test_file(kDist + "/" + std::string(c.file)));
    // Only HTML answers carry headers, so the headers are empty exactly when the served file does
    // not end in .html.
    EXPECT_EQ(response.headers.empty(), !c.file.ends_with(".html"));
  }
}

TEST(ServeAsset, DocumentPolicyAddsTheServedScriptsDigest) {
  const AssetServer server(test_assets());
  // The script is served without a policy only to get its exact bytes for the digest.
  const AssetResponse script = serve_asset(server, "/assets/app-Ab12Cd34.js", std::nullopt);
  const std::string digest = sha256_source(as_text(script.body));

  const AssetResponse document = serve_asset(server, "/", CONTENT_SECURITY_POLICY);
  ASSERT_EQ(document.headers.size(), 1u);
  EXPECT_EQ(document.headers[0].first, "Content-Security-Policy");
  // The configured policy's script-src gains the digest of the one external script, and no nonce
  // source is added.
  EXPECT_EQ(document.headers[0].second,
            "default-src 'self'; script-src 'self' " + digest +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; "
                "font-src 'self'; connect-src ipc: http://ipc.localhost; object-src 'none'; "
                "base-uri 'none'; frame-src 'none'");
  EXPECT_EQ(document.headers[0].second.find("nonce-"), std::string::npos);
}

TEST(ServeAsset, DocumentsCarryNoPolicyWhenNoneIsConfigured) {
  const AssetServer server(test_assets());
  EXPECT_TRUE(serve_asset(server, "/", std::nullopt).headers.empty());
}

TEST(ServeAsset, WithoutADocumentEveryPathIsNotFound) {
  // An empty set has no index.html to fall back to, so even / answers 404 with an empty body.
  static constexpr EmbeddedAssets kEmpty{};
  const AssetServer server(kEmpty);
  const AssetResponse response = serve_asset(server, "/", CONTENT_SECURITY_POLICY);
  EXPECT_EQ(response.status, 404);
  EXPECT_TRUE(response.body.empty());
}

TEST(ContentTypeFor, SignatureBeforeExtension) {
  struct Case {
    std::string_view name;
    std::string_view bytes;
    std::string_view type;
  };
  using namespace std::string_view_literals;
  // Leading bytes win over the extension, as the image signatures under .txt and .html show.
  // Otherwise extensions match without regard to case. An unknown extension, no extension, or a
  // dot only in a directory name gives application/octet-stream.
  for (const Case& c : {
           Case{"font.woff2", "wOF2\0\1"sv, "application/font-woff"},
           Case{"font.bin", "wOFF\0\1"sv, "application/font-woff"},
           Case{"image.txt", "\x89PNG\r\n\x1A\n"sv, "image/png"},
           Case{"photo.html", "\xFF\xD8\xFF\xE0"sv, "image/jpeg"},
           Case{"app.js", "export {}"sv, "text/javascript"},
           Case{"app.MJS", "export {}"sv, "text/javascript"},
           Case{"page.HTML", "<p>"sv, "text/html"},
           Case{"style.css", "a{}"sv, "text/css"},
           Case{"data.json", "{}"sv, "application/json"},
           Case{"icon.svg", "<svg/>"sv, "image/svg+xml"},
           Case{"archive.v1.unknown", "xyz"sv, "application/octet-stream"},
           Case{"no-extension", ""sv, "application/octet-stream"},
           Case{"dir.d/file", "x"sv, "application/octet-stream"},
       }) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(content_type_for(c.name, bytes), c.type);
  }
}

TEST(PolicyWithDigests, AddsEachDigestToItsDirective) {
  const TaggedDigest script{DigestKind::script, "'sha256-S'"};
  const TaggedDigest style{DigestKind::style, "'sha256-T'"};
  struct Case {
    std::string_view policy;
    std::vector<TaggedDigest> digests;
    std::string_view expected;
  };
  // Digests are appended to their directive's sources. A missing script-src is made from
  // default-src's sources, or from the digest alone when there is no default-src. Extra whitespace
  // and empty directives disappear, and a repeated digest is kept twice.
  for (const Case& c : std::vector<Case>{
           {"default-src 'self'; script-src 'self'", {}, "default-src 'self'; script-src 'self'"},
           {"script-src 'self'; style-src 'self'",
            {script, style},
            "script-src 'self' 'sha256-S'; style-src 'self' 'sha256-T'"},
           {"default-src 'self' data:",
            {script},
            "default-src 'self' data:; script-src 'self' data: 'sha256-S'"},
           {"img-src *", {script}, "img-src *; script-src 'sha256-S'"},
           {"  script-src   'self' ;; object-src 'none' ;",
            {script, script},
            "script-src 'self' 'sha256-S' 'sha256-S'; object-src 'none'"},
       }) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(policy_with_digests(c.policy, c.digests), c.expected);
  }
}

}  // namespace
}  // namespace quillmoor::shell
