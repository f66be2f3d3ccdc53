/*
 * Table-driven tests for the url module's form-urlencoded parse and serialize, percent decoding
 * and lossy UTF-8 decoding. Each case is checked in a loop with its input or output as the trace
 * label, and one test checks that serialized pairs parse back unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "url/url.h"

namespace quillmoor::url {
namespace {

TEST(FormUrlencoded, ParsesPiecesIntoDecodedPairs) {
  struct Case {
    std::string_view input;
    FormPairs pairs;
  };
  // Empty pieces between ampersands are skipped, a piece without = has an empty value, and names
  // compare case-sensitively, so code and Code stay separate pairs.
  const Case cases[] = {
      {"", {}},
      {"&&&", {}},
      {"state=S&&code=C", {{"state", "S"}, {"code", "C"}}},
      {"a", {{"a", ""}}},
      {"=", {{"", ""}}},
      {"=v", {{"", "v"}}},
      // Only the first "=" splits.
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      // "+" becomes a blank before percent-decoding, so %2B stays a plus sign.
      {"k=%2B+%20", {{"k", "+  "}}},
      {"k=%41%6a%4A", {{"k", "AjJ"}}},
      // A "%" without two hex digits stays as it is.
      {"k=%&k=%4&k=%zz&k=100%", {{"k", "%"}, {"k", "%4"}, {"k", "%zz"}, {"k", "100%"}}},
      {"%C3%A9=%E2%82%AC", {{"\xC3\xA9", "\xE2\x82\xAC"}}},
      // Bytes that are not UTF-8 become U+FFFD, one per maximal invalid subsequence.
      {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},
      {"k=%E2%82", {{"k", "\xEF\xBF\xBD"}}},
      {"k=%C0%AF", {{"k", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"k=%ED%A0%80", {{"k", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"k=\xFFx", {{"k", "\xEF\xBF\xBDx"}}},
      {"code=a&Code=b&code=c", {{"code", "a"}, {"Code", "b"}, {"code", "c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(form_urlencoded_parse(c.input), c.pairs);
  }
}

TEST(FormUrlencoded, SerializesEveryByteOutsideTheUnreservedSetAsUpperCaseHex) {
  struct Case {
    FormPairs pairs;
    std::string_view output;
  };
  // Spaces become +, the bytes *-._ are kept, and every other byte, including ~ and the other
  // marks, becomes % and two upper-case hex digits.
  const Case cases[] = {
      {{}, ""},
      {{{"", ""}}, "="},
      {{{"callback", "quillmoor-desktop://auth-callback"}},
       "callback=quillmoor-desktop%3A%2F%2Fauth-callback"},
      {{{"a b", "c+d"}, {"e", "*-._~!'()"}}, "a+b=c%2Bd&e=*-._%7E%21%27%28%29"},
      {{{"Az09", "\xC3\xA9&="}}, "Az09=%C3%A9%26%3D"},
      {{{"k", std::string("\x00\x7F", 2)}}, "k=%00%7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(form_urlencoded_serialize(c.pairs), c.output);
  }
}

TEST(FormUrlencoded, SerializedPairsParseBackToThemselves) {
  // The pairs hold the separators & and =, the bytes +, % and space, and one empty pair, all of
  // which must survive the round trip.
  const FormPairs pairs = {
      {"code_challenge_method", "S256"}, {"a&b", "c=d"}, {" +%", "\xE2\x82\xAC"}, {"", ""}};
  EXPECT_EQ(form_urlencoded_parse(form_urlencoded_serialize(pairs)), pairs);
}

TEST(PercentDecode, DecodesOnlyPercentFollowedByTwoHexDigits) {
  struct Case {
    std::string_view input, output;
  };
  // Unlike form parsing, + stays a plus, and %00 decodes to a real zero byte.
  const Case cases[] = {
      {"", ""},         {"/quillmoor%2Dapp.js", "/quillmoor-app.js"},
      {"%2f%2F", "//"}, {"%", "%"},
      {"%%41", "%A"},   {"%g1%1", "%g1%1"},
      {"+", "+"},       {"%00", std::string_view("\0", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(percent_decode(c.input), c.output);
  }
}

TEST(Utf8DecodeLossy, KeepsValidTextAndReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string_view input, output;
  };
  // A sequence cut short, at the end or by a following ASCII byte, becomes one replacement, and
  // the byte after it is kept.
  const Case cases[] = {
      {"a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"\x80", "\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xC3x", "\xEF\xBF\xBDx"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x98x", "\xEF\xBF\xBDx"},
      // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF5", "\xEF\xBF\xBD"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the bytes, so the trace stays readable for invalid input.
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(utf8_decode_lossy(c.input), c.output);
  }
}

}  // namespace
}  // namespace quillmoor::url
