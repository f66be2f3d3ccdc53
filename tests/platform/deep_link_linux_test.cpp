/*
 * Tests DeepLink, built with the schemes it accepts. urls_among keeps, in argument order, the
 * arguments that begin with one of those schemes, and deliver passes the matches to the listener
 * as a JSON array.
 */
#include "platform/linux/deep_link_linux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmoor::platform {
namespace {

TEST(DeepLink, PicksTheUrlsOfItsSchemeInOrder) {
  const DeepLink deep_link({"quillmoor-desktop"});
  // A match ignores case and needs the colon right after the scheme name, so longer, shorter or
  // prefixed names are skipped.
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> urls;
  } cases[] = {
      {{}, {}},
      {{"--verbose", "file.txt", "https://example.com/"}, {}},
      {{"quillmoor-desktop://auth-callback?code=a&state=b"},
       {"quillmoor-desktop://auth-callback?code=a&state=b"}},
      {{"QuillMoor-Desktop:x", "quillmoor-desktop:y"},
       {"QuillMoor-Desktop:x", "quillmoor-desktop:y"}},
      {{"quillmoor-desktopx://a", "quillmoor-deskto://a", "xquillmoor-desktop://a"}, {}},
      {{"a", "quillmoor-desktop://1", "b", "quillmoor-desktop://2"},
       {"quillmoor-desktop://1", "quillmoor-desktop://2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(deep_link.urls_among(c.arguments), c.urls);
  }
}

TEST(DeepLink, RaisesTheEventWithAJsonArray) {
  DeepLink deep_link({"quillmoor-desktop"});
  std::vector<std::string> payloads;
  deep_link.listen([&](std::string_view payload) { payloads.emplace_back(payload); });

  deep_link.deliver(
      std::vector<std::string>{"--x", "quillmoor-desktop://a?b=\"c\"", "quillmoor-desktop://d"});
  deep_link.deliver(std::vector<std::string>{"nothing here"});
  // A byte that is not valid UTF-8 is replaced in the payload rather than passed through, and a
  // list with no match raises no event, which is why only two payloads arrive.
  deep_link.deliver(std::vector<std::string>{"quillmoor-desktop://\xff"});

  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0], R"(["quillmoor-desktop://a?b=\"c\"","quillmoor-desktop://d"])");
  EXPECT_EQ(payloads[1], "[\"quillmoor-desktop://\xef\xbf\xbd\"]");
}

}  // namespace
}  // namespace quillmoor::platform
