/*
 * Tests read_deep_link_payload, which reads a JSON text whose top level is an array of strings and
 * returns each string as the URL parser writes it back, or std::nullopt for anything else. The
 * accepted cases compare the whole vector, and the refused cases expect nullopt with no partial
 * list.
 */
#include "shell/deep_link_payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmoor::shell {
namespace {

using Urls = std::vector<std::string>;

TEST(DeepLinkPayload, ReadsAnArrayOfUrlStrings) {
  // Each payload comes with the exact URLs expected, in order. An empty array yields an empty
  // list, not nullopt.
  const struct {
    std::string payload;
    Urls urls;
  } cases[] = {
      {"[]", {}},
      {" \t\r\n[ ]\r\n", {}},
      {R"(["quillmoor-desktop://auth-callback?code=abc&state=def"])",
       {"quillmoor-desktop://auth-callback?code=abc&state=def"}},
      {"\n[ \"quillmoor-desktop://a\" ,\t\"quillmoor-desktop://b\" ]\n",
       {"quillmoor-desktop://a", "quillmoor-desktop://b"}},
      // Passed on as the parser writes the URL out.
      {R"(["HTTPS://Example.COM:443/a/../b"])", {"https://example.com/b"}},
      {R"(["  quillmoor-desktop://auth-callback?x=a b  "])",
       {"quillmoor-desktop://auth-callback?x=a%20b"}},
      {R"(["quillmoor-desktop:\/\/auth-callback?e=\u00fc"])",
       {"quillmoor-desktop://auth-callback?e=%C3%BC"}},
  };
  // For example, the upper-case https URL comes back with its scheme and host lowered, the default
  // port 443 dropped, and "/a/../b" resolved to "/b".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto urls = read_deep_link_payload(c.payload);
    // ASSERT rather than EXPECT, so that *urls below never reads an empty optional.
    ASSERT_TRUE(urls.has_value());
    EXPECT_EQ(*urls, c.urls);
  }
}

TEST(DeepLinkPayload, RefusesEverythingElseWhole) {
  // Each payload is malformed JSON, has another top level, holds a non-string or nested element,
  // or has trailing tokens.
  const std::string refused[] = {
      "",
      " ",
      "null",
      "{}",
      R"("quillmoor-desktop://a")",
      "[1]",
      "[null]",
      R"([["quillmoor-desktop://a"]])",
      R"({"urls":["quillmoor-desktop://a"]})",
      R"(["quillmoor-desktop://a",])",
      "[,]",
      R"(["quillmoor-desktop://a" "quillmoor-desktop://b"])",
      "[]]",
      "[] []",
      "[",
      R"(["quillmoor-desktop://a")",
      // One element that is no URL spoils the whole event.
      R"(["not a url"])",
      R"(["quillmoor-desktop://a","no url","quillmoor-desktop://b"])",
      R"([""])",
      // Only JSON's own white space, and no byte order mark.
      "\f[]",
      "\v[]",
      "\xEF\xBB\xBF[]",
      // Strings must be valid JSON strings of valid UTF-8.
      "[\"quillmoor-desktop://a\xff\"]",
      R"(["quillmoor-desktop://a\ud800"])",
      "[\"quillmoor-desktop://a\tb\"]",
      R"(["quillmoor-desktop://a\x"])",
      R"(['quillmoor-desktop://a'])",
  };
  for (const auto& payload : refused) {
    SCOPED_TRACE(payload);
    EXPECT_EQ(read_deep_link_payload(payload), std::nullopt);
  }
}

}  // namespace
}  // namespace quillmoor::shell
