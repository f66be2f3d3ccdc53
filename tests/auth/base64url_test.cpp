/*
 * Checks base64url_encode against the standard test vectors with the padding dropped, against the
 * URL-safe alphabet, and against the length the auth tests expect of a 32-byte input.
 */
#include "auth/base64url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmoor::auth {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Base64Url, EncodesRfc4648VectorsWithoutPadding) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(base64url_encode(bytes_of(c.in)), c.out);
  }
}

TEST(Base64Url, UsesTheUrlSafeAlphabet) {
  const std::vector<std::uint8_t> high = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64url_encode(high), "-_-_");
}

TEST(Base64Url, ThirtyTwoBytesGiveFortyThreeCharacters) {
  const std::vector<std::uint8_t> bytes(32, 0xa5);
  // 32 bytes are 256 bits; at six bits per character that is 42.67, rounded up to 43 because no
  // padding is added.
  EXPECT_EQ(base64url_encode(bytes).size(), 43u);
}

}  // namespace
}  // namespace quillmoor::auth
