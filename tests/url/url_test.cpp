/*
 * Checks the URL parser against a JSON suite of web-platform cases and against hand-written cases.
 * The suite file is read once by suite(), which rewrites its lone surrogate escapes to U+FFFD so
 * the JSON library can decode it, and the result is shared by both suite tests. Each entry is
 * parsed, against its parsed base when it has one, and every serialized component is compared. A
 * second pass reparses each href and expects an equal record. Further tests cover dot segments,
 * opaque bases, bidi labels, a custom callback scheme and invalid UTF-8.
 */
#include "url/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace quillmoor::url {
namespace {

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string, so the
// failure shows up in the JSON parse instead.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// True for a "\\uDxxx" escape whose next hex digit lies in [low, high].
bool is_surrogate_escape(std::string_view s, std::size_t i, char low, char high) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u' || (s[i + 2] | 0x20) != 'd') {
    return false;
  }
  const char third = static_cast<char>(s[i + 3] | 0x20);
  return third >= low && third <= high;
}

// The suite's strings are script strings, which may hold lone surrogates; a URL parser is given
// the scalar values of such a string, in which each lone surrogate is U+FFFD.
std::string replace_lone_surrogate_escapes(std::string_view json) {
  const auto is_high = [&](std::size_t i) { return is_surrogate_escape(json, i, '8', 'b'); };
  const auto is_low = [&](std::size_t i) { return is_surrogate_escape(json, i, 'c', 'f'); };
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    if (json[i] == '\\' && i + 1 < json.size() && json[i + 1] != 'u') {
      out.append(json.substr(i, 2));
      i += 2;
    } else if (is_high(i) && is_low(i + 6)) {
      out.append(json.substr(i, 12));
      i += 12;
    } else if (is_high(i) || is_low(i)) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out += json[i++];
    }
  }
  return out;
}

// Parsed on first use and kept for the rest of the run; a parse error throws out of whichever test
// calls this first.
const nlohmann::json& suite() {
  static const nlohmann::json cases =
      nlohmann::json::parse(replace_lone_surrogate_escapes(read_file(QUILLMOOR_URL_TESTDATA)));
  return cases;
}

TEST(UrlParser, PassesEveryEntryOfTheWebPlatformSuite) {
  std::size_t entries = 0;
  for (std::size_t index = 0; index < suite().size(); ++index) {
    const auto& entry = suite()[index];
    if (!entry.is_object()) continue;  // section comments
    ++entries;
    const std::string input = entry.at("input");
    SCOPED_TRACE("entry " + std::to_string(index) + ": " + nlohmann::json(input).dump());

    // An entry's base is either null or a string that must itself parse; ASSERT ends the whole
    // test at an unparseable base.
    std::optional<Url> base;
    if (!entry.at("base").is_null()) {
      base = parse(entry.at("base").get<std::string>());
      ASSERT_TRUE(base.has_value()) << "base does not parse";
    }
    const auto url = parse(input, base ? &*base : nullptr);
    // Entries marked failure only require that the parse gives no value; their component fields
    // are not compared.
    if (entry.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << "failed to parse";
    EXPECT_EQ(url->href(), entry.at("href"));
    EXPECT_EQ(url->protocol(), entry.at("protocol"));
    EXPECT_EQ(url->username, entry.at("username"));
    EXPECT_EQ(url->password, entry.at("password"));
    EXPECT_EQ(url->host_with_port(), entry.at("host"));
    EXPECT_EQ(url->hostname(), entry.at("hostname"));
    EXPECT_EQ(url->port_string(), entry.at("port"));
    EXPECT_EQ(url->pathname(), entry.at("pathname"));
    EXPECT_EQ(url->search(), entry.at("search"));
    EXPECT_EQ(url->hash(), entry.at("hash"));
    // Only entries with searchParams check the form round trip: the raw query, or "" when there is
    // none, is parsed as form data and serialized again.
    if (entry.contains("searchParams")) {
      EXPECT_EQ(form_urlencoded_serialize(form_urlencoded_parse(url->query.value_or(""))),
                entry.at("searchParams"));
    }
  }
  // Guards against reading an empty or truncated copy of the suite.
  EXPECT_EQ(entries, 601u);
}

// For every successful entry, parsing its href with no base must give a Url equal to the first
// one, so the serialization keeps every part of the record.
TEST(UrlParser, ParsingTheSerializationGivesTheSameRecord) {
  for (const auto& entry : suite()) {
    if (!entry.is_object() || entry.value("failure", false)) continue;
    SCOPED_TRACE(entry.at("href").get<std::string>());
    std::optional<Url> base;
    if (!entry.at("base").is_null()) base = parse(entry.at("base").get<std::string>());
    const auto url = parse(entry.at("input").get<std::string>(), base ? &*base : nullptr);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(parse(url->href()), url);
  }
}

// Cases beyond the suite where a script runtime's parser is known to answer differently.
TEST(UrlParser, ResolvesDotSegmentsBasesAndBidiLabelsByTheStandard) {
  // href holds the expected serialization; an empty base means the input is parsed without one.
  struct Case {
    std::string_view input, base;
    std::optional<std::string_view> href;  // nullopt: failure
  };
  const Case cases[] = {
      // Only a two-character drive letter survives "..".
      {"file:/u:a/..", "", "file:///"},
      {"file:/a:b/x/../..", "", "file:///"},
      {"file:/a:/..", "", "file:///a:/"},
      // ".." at the end of a path leaves one empty segment.
      {"sc://h/..", "", "sc://h/"},
      {"javascript:/a/..", "", "javascript:/"},
      {"../", "sc://h/a", "sc://h/"},
      {"http://h/a/.b/../c", "", "http://h/a/c"},
      {"http://h/..;/%2E%2e/a", "", "http://h/a"},
      // Against an opaque path only a lone fragment resolves.
      {"a#b", "sc:sd", std::nullopt},
      {"#b", "sc:sd", "sc:sd#b"},
      // A label with right-to-left characters must satisfy the bidi rules.
      {"http://a\u05D0/", "", std::nullopt},
      {"http://\u0661\u0662/", "", std::nullopt},
      {"http://\u05D0\u05D1/", "", "http://xn--4dbc/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<Url> base;
    if (!c.base.empty()) base = parse(c.base);
    const auto url = parse(c.input, base ? &*base : nullptr);
    // Success and failure must agree first, so *c.href is only read when both sides have a value.
    ASSERT_EQ(url.has_value(), c.href.has_value());
    if (url) {
      EXPECT_EQ(url->href(), *c.href);
    }
  }
}

// Expected parts of a parsed callback URL: nullopt for host, port, query or fragment means the
// part is absent, which differs from present but empty, e.g. a trailing '?' gives query "" and a
// trailing '#' gives fragment "".
struct CallbackCase {
  std::string_view input;
  std::string_view scheme;
  std::optional<std::string_view> host;
  std::string_view username, password;
  std::optional<std::uint16_t> port;
  std::string_view pathname;
  std::optional<std::string_view> query, fragment;
};

TEST(UrlParser, ReadsCallbackUrlsOfANonSpecialScheme) {
  const CallbackCase cases[] = {
      {"quillmoor-desktop://auth-callback?state=S&code=C", "quillmoor-desktop", "auth-callback", "",
       "", std::nullopt, "", "state=S&code=C", std::nullopt},
      // The host of a non-special scheme keeps its case; the scheme is lower-cased.
      {"QUILLMOOR-Desktop://Auth-Callback/?state=S", "quillmoor-desktop", "Auth-Callback", "", "",
       std::nullopt, "/", "state=S", std::nullopt},
      {"quillmoor-desktop://auth-callback/done?code=C#", "quillmoor-desktop", "auth-callback", "",
       "", std::nullopt, "/done", "code=C", ""},
      {"quillmoor-desktop://auth-callback:9/?state=S", "quillmoor-desktop", "auth-callback", "", "",
       9, "/", "state=S", std::nullopt},
      {"quillmoor-desktop://u:p@auth-callback?state=S#f", "quillmoor-desktop", "auth-callback", "u",
       "p", std::nullopt, "", "state=S", "f"},
      {"quillmoor-desktop://:@auth-callback", "quillmoor-desktop", "auth-callback", "", "",
       std::nullopt, "", std::nullopt, std::nullopt},
      {"quillmoor-desktop:auth-callback?state=S", "quillmoor-desktop", std::nullopt, "", "",
       std::nullopt, "auth-callback", "state=S", std::nullopt},
      {"quillmoor-desktop://auth-callback?", "quillmoor-desktop", "auth-callback", "", "",
       std::nullopt, "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    // A form without "//" has no host at all, so host is compared as an optional and not as a
    // string.
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->username, c.username);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->pathname(), c.pathname);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
    // Each case must also survive serializing and reparsing unchanged.
    EXPECT_EQ(parse(url->href()), url);
  }
}

TEST(UrlParser, RejectsMalformedCallbackUrls) {
  // Each input must fail: a port above 65535, a space in the host, credentials before an empty
  // host, an unclosed IPv6 bracket, and a relative reference with no base.
  for (const std::string_view input : {
           "quillmoor-desktop://auth-callback:65536/",
           "quillmoor-desktop://auth callback/",
           "quillmoor-desktop://u@/",
           "quillmoor-desktop://[::1/",
           "auth-callback?state=S",
       }) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(parse(input).has_value());
  }
}

TEST(UrlParser, ReplacesInvalidUtf8InTheInputWithTheReplacementCharacter) {
  // \xFF is never valid in UTF-8, and \xC3 is a lead byte cut off by the end of the input; each
  // becomes U+FFFD, which path and query percent-encode as its three UTF-8 bytes EF BF BD.
  const auto url = parse("https://example.com/\xFF?\xC3");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://example.com/%EF%BF%BD?%EF%BF%BD");
}

}  // namespace
}  // namespace quillmoor::url
