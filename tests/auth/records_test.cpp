/*
 * Checks the JSON writers and readers for the auth records: credentials, provider flags, user
 * profiles, availability, session responses and the exchange token. Writers must give compact text
 * with members in declared order and escape only quotes, backslashes and control bytes, and their
 * output is also parsed with nlohmann::json as an independent strict reader. Readers take each
 * record either as an object, with members in any order and unknown members skipped, or as an
 * array in field order. They reject any text that is not strict JSON, including bad UTF-8 inside
 * skipped members. Rejection tests compare the name of the record the reader expected, taken
 * through failure_of.
 */
#include "auth/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "auth/json.h"

namespace quillmoor::auth {
namespace {

using namespace std::string_literals;

// Gives the text that rejection tests compare: the ReadError's expected name on failure, or the
// marker "<read>" on success, so a read that wrongly succeeds shows up as a mismatch.
template <typename T>
std::string failure_of(const std::expected<T, ReadError>& result) {
  return result ? "<read>" : result.error().expected;
}

// ---- Writing -------------------------------------------------------------------------------

TEST(RecordsWriter, WritesProviderFlagsCompactInDeclaredOrder) {
  // The flags come out in apple, google, microsoft order with no spaces. The second case flips
  // every flag from the first, so a writer that ordered members by value would fail one of them.
  EXPECT_EQ(write_provider_flags({.apple = false, .google = true, .microsoft = true}),
            R"({"apple":false,"google":true,"microsoft":true})");
  EXPECT_EQ(write_provider_flags({.apple = true, .google = false, .microsoft = false}),
            R"({"apple":true,"google":false,"microsoft":false})");
}

TEST(RecordsWriter, WritesUserProfileAndCredentialCompactInDeclaredOrder) {
  const UserProfile profile{.id = "u1",
                            .name = "Ada",
                            .email = "ada@example.com",
                            .email_verified = true,
                            .provider = Provider::Microsoft};
  // email_verified is written under the wire name emailVerified, and the provider comes last under
  // its lower-case wire name.
  EXPECT_EQ(write_user_profile(profile),
            R"({"id":"u1","name":"Ada","email":"ada@example.com","emailVerified":true,)"
            R"("provider":"microsoft"})");
  EXPECT_EQ(write_credential({.token = "tok", .provider = Provider::Google}),
            R"({"token":"tok","provider":"google"})");
}

TEST(RecordsWriter, EscapesOnlyQuoteBackslashAndControlCharacters) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x01", R"("\u0001")"},
      {"\x0b\x0e\x1a\x1f", R"("\u000b\u000e\u001a\u001f")"},
      {"nul\0byte"s, R"("nul\u0000byte")"},
      {"a/b", R"("a/b")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    std::string out;
    // out starts empty, so it ends up holding exactly the quoted text, and the empty input gives
    // just the two quotes.
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.written);
  }
}

TEST(RecordsWriter, UserProfileNameWithQuoteTabAndControlCharacter) {
  const UserProfile profile{.id = "1",
                            .name = "A\"\t\x01\xc3\xa9/",
                            .email = "e",
                            .email_verified = false,
                            .provider = Provider::Apple};
  EXPECT_EQ(write_user_profile(profile),
            "{\"id\":\"1\",\"name\":\"A\\\"\\t\\u0001\xc3\xa9/\",\"email\":\"e\","
            "\"emailVerified\":false,\"provider\":\"apple\"}");
}

// Every byte a stored token can hold must survive writing and reading, both with our reader
// and with an independent strict one.
TEST(RecordsWriter, RoundTripsThroughStrictReaders) {
  std::string all_ascii;
  // All 128 ASCII codes in one token, NUL and every control byte included, so each escape path of
  // the writer is exercised.
  for (int c = 0; c < 0x80; ++c) all_ascii += static_cast<char>(c);
  const std::vector<std::string> texts = {"plain", all_ascii,
                                          "\xc3\xa9\xe2\x82\xac\xf4\x8f\xbf\xbf", "", "\\u0041"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(nlohmann::json(text).dump());
    for (const Provider provider : {Provider::Apple, Provider::Google, Provider::Microsoft}) {
      const Credential credential{.token = text, .provider = provider};
      const std::string written = write_credential(credential);
      EXPECT_EQ(read_credential(written), credential);
      // nlohmann::json::parse throws on text that is not valid JSON, so writer output that breaks
      // the grammar fails the test with an exception.
      const auto parsed = nlohmann::json::parse(written);
      EXPECT_EQ(parsed.at("token").get<std::string>(), text);
      EXPECT_EQ(parsed.at("provider").get<std::string>(), wire_name(provider));

      // Every string field reuses the text with a distinct suffix, so a writer that swapped two
      // fields would fail. The size check of 5 shows that no extra member was written.
      const UserProfile profile{.id = text,
                                .name = text + "n",
                                .email = text + "e",
                                .email_verified = true,
                                .provider = provider};
      const auto user = nlohmann::json::parse(write_user_profile(profile));
      EXPECT_EQ(user.at("id").get<std::string>(), profile.id);
      EXPECT_EQ(user.at("name").get<std::string>(), profile.name);
      EXPECT_EQ(user.at("email").get<std::string>(), profile.email);
      EXPECT_EQ(user.at("emailVerified").get<bool>(), true);
      EXPECT_EQ(user.at("provider").get<std::string>(), wire_name(provider));
      EXPECT_EQ(user.size(), 5u);
    }
  }
}

// ---- Credential ----------------------------------------------------------------------------

TEST(CredentialReader, ReadsEveryAcceptedForm) {
  const Credential google{.token = "t0k", .provider = Provider::Google};
  // Every text must read as the same google credential. The forms vary member order, use the array
  // form, add unknown members (one holding a nested "token" that must not count), give the
  // provider as a map of its name to null, put whitespace between tokens, escape names and values,
  // and put numbers far beyond any machine range in skipped members. A name containing a lone
  // surrogate escape is not "token" and is skipped.
  const std::vector<std::string> texts = {
      R"({"token":"t0k","provider":"google"})",
      R"({"provider":"google","token":"t0k"})",
      R"(["t0k","google"])",
      R"({"token":"t0k","savedAt":1734200000,"provider":"google"})",
      R"({"x":{"token":"other","y":[1,{"z":null}]},"token":"t0k","provider":"google"})",
      R"({"token":"t0k","provider":{"google":null}})",
      R"({"token":"t0k","provider":{ "google" : null }})",
      R"(["t0k",{"google":null}])",
      " \t\r\n{ \"token\" :\t\"t0k\" ,\n\"provider\"\r: \"google\" } \n",
      R"({"tok\u0065n":"t0k","provider":"goo\u0067le"})",
      R"({"token":"t\u0030k","provider":"google"})",
      R"({"token":"t0k","provider":"google","n":[1.5e1111111111111111111,-1e-99999,123456789012345678901234567890]})",
      // The grammar allows escapes of lone surrogates; in members that are skipped they
      // cost nothing.
      R"({"token":"t0k","provider":"google","x":"\ud800"})",
      R"({"x":["\udc00",{"k":"\ud800\u0041"}],"token":"t0k","provider":"google"})",
      R"({"\ud800":1,"token":"t0k","provider":"google"})",
      R"({"tok\udc00en":"other","token":"t0k","provider":"google"})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto credential = read_credential(text);
    ASSERT_TRUE(credential) << credential.error().expected;
    EXPECT_EQ(*credential, google);
  }
  // In the array form the provider is given by its wire name, here for the two providers not
  // covered above.
  EXPECT_EQ(read_credential(R"(["a","apple"])"), (Credential{"a", Provider::Apple}));
  EXPECT_EQ(read_credential(R"(["a","microsoft"])"), (Credential{"a", Provider::Microsoft}));
}

TEST(CredentialReader, RejectsMalformedRecordsNamingWhatWasExpected) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Duplicate, missing, null, non-string and differently cased members all fail as the record
  // itself, and a wrong array length adds the element count to the name. A provider that is not
  // exactly one known lower-case name, given as a string or as a single-key map to null, fails as
  // "variant identifier"; a trailing space in the name is enough to fail.
  const std::vector<Case> cases = {
      {R"({"token":"a","token":"b","provider":"apple"})", "struct Credential"},
      {R"({"token":"a","provider":"apple","provider":"apple"})", "struct Credential"},
      {R"({"token":"a"})", "struct Credential"},
      {R"({"provider":"apple"})", "struct Credential"},
      {R"({})", "struct Credential"},
      {R"({"token":null,"provider":"apple"})", "struct Credential"},
      {R"({"token":7,"provider":"apple"})", "struct Credential"},
      {R"({"Token":"a","provider":"apple"})", "struct Credential"},
      {R"(["a"])", "struct Credential with 2 elements"},
      {R"([])", "struct Credential with 2 elements"},
      {R"(["a","apple",1])", "struct Credential with 2 elements"},
      {R"(null)", "struct Credential"},
      {R"("a")", "struct Credential"},
      {R"(true)", "struct Credential"},
      {R"({"token":"a","provider":{"google":true}})", "variant identifier"},
      {R"({"token":"a","provider":"Google"})", "variant identifier"},
      {R"({"token":"a","provider":"github"})", "variant identifier"},
      {R"({"token":"a","provider":{}})", "variant identifier"},
      {R"({"token":"a","provider":{"apple":null,"google":null}})", "variant identifier"},
      {R"({"token":"a","provider":{"Apple":null}})", "variant identifier"},
      {R"({"token":"a","provider":null})", "variant identifier"},
      {R"({"token":"a","provider":["apple"]})", "variant identifier"},
      {R"({"token":"a","provider":0})", "variant identifier"},
      {R"(["a","apple "])", "variant identifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure_of(read_credential(c.text)), c.expected);
  }
  // read_provider on its own keeps the same rule: a map whose value is not null is rejected, while
  // whitespace around and inside the map is allowed.
  EXPECT_EQ(failure_of(read_provider(R"({"google":true})")), "variant identifier");
  EXPECT_EQ(read_provider(R"( {"google" :null} )"), Provider::Google);
}

// Texts that are not strict JSON, each placed where a reader would otherwise accept it.
TEST(CredentialReader, RejectsAnythingButStrictJson) {
  // Covers empty and whitespace-only input, trailing text or commas, missing separators and
  // closers, single quotes, bare names, comments, whitespace other than space, tab, CR and LF, raw
  // control bytes in strings, bad or short escapes, lone or unpaired surrogate escapes in the
  // token itself (unlike those in skipped members above), and number and literal forms JSON
  // forbids.
  const std::vector<std::string> texts = {
      "",
      " \n\t",
      R"({"token":"a","provider":"apple"} x)",
      R"({"token":"a","provider":"apple"}{})",
      R"({"token":"a","provider":"apple"},)",
      R"({"token":"a","provider":"apple",})",
      R"(["a","apple",])",
      R"({,"token":"a","provider":"apple"})",
      R"({"token":"a" "provider":"apple"})",
      R"({"token":"a","provider":"apple")",
      R"({'token':"a","provider":"apple"})",
      R"({token:"a","provider":"apple"})",
      R"({"token":"a",/*c*/"provider":"apple"})",
      "\xef\xbb\xbf{\"token\":\"a\",\"provider\":\"apple\"}",  // byte order mark
      "{\"token\":\"a\",\f\"provider\":\"apple\"}",            // form feed
      "{\"token\":\"a\",\v\"provider\":\"apple\"}",            // vertical tab
      "{\"token\":\"a\",\xc2\xa0\"provider\":\"apple\"}",      // no-break space
      "{\"token\":\"a\tb\",\"provider\":\"apple\"}",           // raw tab in a string
      "{\"token\":\"a\nb\",\"provider\":\"apple\"}",           // raw line feed
      "{\"token\":\"a\0b\",\"provider\":\"apple\"}"s,          // raw NUL
      R"({"token":"a\x41","provider":"apple"})",               // unknown escape
      R"({"token":"a\u12","provider":"apple"})",               // short \u
      R"({"token":"a\u12G4","provider":"apple"})",
      R"({"token":"\ud800","provider":"apple"})",  // lone high surrogate
      R"({"token":"\udc00","provider":"apple"})",  // lone low surrogate
      R"({"token":"\ud800\u0041","provider":"apple"})",
      R"({"token":"\ud800\n","provider":"apple"})",
      R"({"token":"a","provider":"apple","n":01})",
      R"({"token":"a","provider":"apple","n":1.})",
      R"({"token":"a","provider":"apple","n":.5})",
      R"({"token":"a","provider":"apple","n":1e})",
      R"({"token":"a","provider":"apple","n":+1})",
      R"({"token":"a","provider":"apple","n":-})",
      R"({"token":"a","provider":"apple","n":NaN})",
      R"({"token":"a","provider":"apple","n":Infinity})",
      R"({"token":"a","provider":"apple","n":0x10})",
      R"({"token":"a","provider":"apple","n":tru})",
      R"({"token":"a","provider":"apple","n":nul})",
      R"({"token":"a","provider":"apple","n":True})",
      R"({"token":"a","provider":"apple","n":[1,]})",
      R"({"token":"a","provider":"apple","n":[,1]})",
      R"({"token":"a","provider":"apple","n":{"k"}})",
      R"({"token":"a","provider":"apple","n":{"k":1,}})",
      R"({"token":"a","provider":"apple","n":[[[]]})",
      R"({"token":"a","provider":"apple","n":"unterminated})",
  };
  for (const std::string& text : texts) {
    // dump is given the replace handler, so text that is not valid UTF-8 is shown with replacement
    // characters instead of throwing inside the trace.
    SCOPED_TRACE(
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    EXPECT_FALSE(read_credential(text));
  }
}

TEST(CredentialReader, ChecksUtf8EvenInSkippedMembers) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // Each byte sequence is placed in the token, in a string inside an unknown member's array and as
  // an unknown member's name. All three placements must agree on validity, so skipping a member
  // never skips its UTF-8 check.
  const std::vector<Case> cases = {
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"\xed\x9f\xbf", true},
      {"\xee\x80\x80", true},
      {"\x80", false},
      {"\xc0\x80", false},
      {"\xc1\xbf", false},
      {"\xe0\x80\x80", false},
      {"\xe0\x9f\xbf", false},
      {"\xed\xa0\x80", false},
      {"\xf0\x80\x80\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\xe2\x82", false},
      {"\xc3", false},
      {"\xf0\x9f\x98", false},
      {"\xc3\x28", false},
  };
  for (const Case& c : cases) {
    // PrintToString shows the raw bytes in printable form in the trace.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const std::string in_token = "{\"token\":\"a" + c.bytes + "\",\"provider\":\"apple\"}";
    const std::string in_unknown =
        "{\"token\":\"a\",\"provider\":\"apple\",\"n\":[\"" + c.bytes + "\"]}";
    const std::string in_unknown_name =
        "{\"token\":\"a\",\"provider\":\"apple\",\"" + c.bytes + "\":1}";
    EXPECT_EQ(static_cast<bool>(read_credential(in_token)), c.valid);
    EXPECT_EQ(static_cast<bool>(read_credential(in_unknown)), c.valid);
    EXPECT_EQ(static_cast<bool>(read_credential(in_unknown_name)), c.valid);
    // For valid sequences the token must also keep the bytes unchanged after the leading "a".
    if (c.valid) {
      EXPECT_EQ(read_credential(in_token)->token, "a" + c.bytes);
    }
  }
}

TEST(CredentialReader, DecodesEscapesIntoUtf8) {
  const auto credential =
      read_credential(R"(["\"\\\/\b\f\n\r\t\u0000\u00e9\u20AC\ud83d\ude00\uDBFF\uDFFF","apple"])");
  ASSERT_TRUE(credential);
  EXPECT_EQ(credential->token,
            "\"\\/\b\f\n\r\t\0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"s);
}

// Unknown members may nest arbitrarily deep; skipping them must not exhaust the stack.
TEST(CredentialReader, SkipsDeeplyNestedUnknownMembers) {
  // The arrays sit in the last member. The nested objects sit before provider, so after skipping
  // them the reader must go on and still find provider.
  constexpr std::size_t kDepth = 200000;
  const std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_TRUE(read_credential(R"({"token":"a","provider":"apple","deep":)" + nested + "}"));
  const std::string objects = [&] {
    std::string text;
    for (std::size_t i = 0; i < kDepth; ++i) text += "{\"k\":";
    text += "0";
    text += std::string(kDepth, '}');
    return text;
  }();
  EXPECT_TRUE(read_credential(R"({"token":"a","deep":)" + objects + R"(,"provider":"apple"})"));
  // One closing bracket short: the object's closing brace then lands inside the arrays, so the
  // text is unbalanced and must be rejected, which shows the skipper still counts depth.
  const std::string unbalanced = std::string(kDepth, '[') + std::string(kDepth - 1, ']');
  EXPECT_FALSE(read_credential(R"({"token":"a","provider":"apple","deep":)" + unbalanced + "}"));
}

// ---- Availability --------------------------------------------------------------------------

TEST(AvailabilityReader, ReadsOptionalMembersAndBothForms) {
  struct Case {
    std::string text;
    Availability availability;
  };
  const std::vector<std::string> google = {"google"};
  // Optional members may be left out: a missing or null nativeHandoffVersion reads as nullopt and
  // a missing nativeClients as an empty list. A nativeClients key nested inside an unknown member
  // is ignored. The array form holds providers, version and clients in that order, and the clients
  // may be omitted, leaving two elements. Provider names here are free strings, so "x" is kept.
  const std::vector<Case> cases = {
      {R"({"providers":["google"],"nativeHandoffVersion":2,"nativeClients":["desktop"]})",
       {google, 2u, {"desktop"}}},
      {R"({"nativeClients":["desktop","web"],"providers":["google"],"nativeHandoffVersion":2})",
       {google, 2u, {"desktop", "web"}}},
      {R"({"providers":["google"],"nativeHandoffVersion":null,"nativeClients":[]})",
       {google, std::nullopt, {}}},
      {R"({"providers":["google"]})", {google, std::nullopt, {}}},
      {R"({"providers":[],"nativeHandoffVersion":0})", {{}, 0u, {}}},
      {R"({"providers":["google"],"nativeHandoffVersion":4294967295})", {google, 4294967295u, {}}},
      {R"({"providers":["google"],"extra":{"nativeClients":null}})", {google, std::nullopt, {}}},
      {R"([["google"],null])", {google, std::nullopt, {}}},
      {R"([["google"],2,["desktop"]])", {google, 2u, {"desktop"}}},
      {R"([["apple","google","x"],7,[]])", {{"apple", "google", "x"}, 7u, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto availability = read_availability(c.text);
    ASSERT_TRUE(availability) << availability.error().expected;
    EXPECT_EQ(*availability, c.availability);
  }
}

TEST(AvailabilityReader, AcceptsOnlyAPlainUnsigned32BitHandoffVersion) {
  // Only a plain non-negative integer up to 4294967295 passes. Whole values written with a
  // fraction or exponent, negative zero, strings, other types, a leading zero and anything larger
  // fail the whole record.
  const std::vector<std::string> rejected = {"2.0",
                                             "2e0",
                                             "2E0",
                                             "2e+0",
                                             "20e-1",
                                             "-0",
                                             "-1",
                                             "-0.0",
                                             "\"2\"",
                                             "4294967296",
                                             "18446744073709551616",
                                             "99999999999999999999999",
                                             "true",
                                             "[]",
                                             "{}",
                                             "02"};
  for (const std::string& version : rejected) {
    SCOPED_TRACE(version);
    EXPECT_EQ(
        failure_of(read_availability(R"({"providers":[],"nativeHandoffVersion":)" + version + "}")),
        "struct Availability");
  }
}

TEST(AvailabilityReader, RejectsMalformedRecords) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Unlike the version, nativeClients may not be null, and neither may a clients element in the
  // three-element array. providers is required and must be an array of strings, and a duplicate
  // member fails even when its first value is null. A wrong array length is reported as 3
  // elements, though the two-element form above is also read.
  const std::vector<Case> cases = {
      {R"({"providers":["google"],"nativeClients":null})", "struct Availability"},
      {R"({"providers":null})", "struct Availability"},
      {R"({"nativeHandoffVersion":2,"nativeClients":[]})", "struct Availability"},
      {R"({"providers":["google",1]})", "struct Availability"},
      {R"({"providers":["google",null]})", "struct Availability"},
      {R"({"providers":"google"})", "struct Availability"},
      {R"({"providers":[],"nativeClients":[["desktop"]]})", "struct Availability"},
      {R"({"providers":[],"providers":[]})", "struct Availability"},
      {R"({"providers":[],"nativeHandoffVersion":null,"nativeHandoffVersion":2})",
       "struct Availability"},
      {R"([["google"]])", "struct Availability with 3 elements"},
      {R"([])", "struct Availability with 3 elements"},
      {R"([["google"],2,[],[]])", "struct Availability with 3 elements"},
      {R"([["google"],2,null])", "struct Availability"},
      {R"(null)", "struct Availability"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure_of(read_availability(c.text)), c.expected);
  }
}

// ---- Session response ----------------------------------------------------------------------

constexpr std::string_view kSession =
    R"({"session":{"expiresAt":"2026-12-15T10:00:00Z"},)"
    R"("user":{"id":"u1","name":"Ada","email":"ada@example.com","emailVerified":true}})";

TEST(SessionResponseReader, ReadsNullAsNoSession) {
  // null, with whitespace around it, means no session and reads as an empty optional, not an
  // error. Text after it, a misspelling, a different case or empty input all fail as
  // SessionResponse.
  for (const std::string text : {"null", " \t\r\n null \n\r\t "}) {
    SCOPED_TRACE(text);
    const auto response = read_session_response(text);
    ASSERT_TRUE(response);
    EXPECT_EQ(*response, std::nullopt);
  }
  for (const std::string text : {"null x", "null,", "nullnull", "null null", "nul", "Null", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(failure_of(read_session_response(text)), "struct SessionResponse");
  }
}

TEST(SessionResponseReader, ReadsSessionAndUserInEitherForm) {
  const SessionResponse expected{
      .session = {.expires_at = "2026-12-15T10:00:00Z"},
      .user = {.id = "u1", .name = "Ada", .email = "ada@example.com", .email_verified = true}};
  // Either form at either level gives the same record. Unknown members such as image, token and
  // extra are skipped, and lone surrogate escapes inside them are allowed. The array forms hold
  // expiresAt alone for the session, and id, name, email, emailVerified for the user.
  const std::vector<std::string> texts = {
      std::string(kSession),
      R"({"user":{"emailVerified":true,"email":"ada@example.com","name":"Ada","id":"u1",)"
      R"("image":null},"session":{"token":"x","expiresAt":"2026-12-15T10:00:00Z"},"extra":1})",
      R"([["2026-12-15T10:00:00Z"],["u1","Ada","ada@example.com",true]])",
      R"({"session":["2026-12-15T10:00:00Z"],"user":["u1","Ada","ada@example.com",true]})",
      R"({"session":{"expiresAt":"2026-12-15T10:00:00Z","ua":"\ud83d"},)"
      R"("user":{"id":"u1","name":"Ada","email":"ada@example.com","emailVerified":true,)"
      R"("bio":"cut \ud83d off"}})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto response = read_session_response(text);
    ASSERT_TRUE(response) << response.error().expected;
    EXPECT_EQ(*response, expected);
  }
  // Empty strings are valid field values, so an empty id still reads as a session rather than as
  // no session.
  const auto empty_id = read_session_response(
      R"({"session":{"expiresAt":"x"},"user":{"id":"","name":"","email":"","emailVerified":false}})");
  ASSERT_TRUE(empty_id && *empty_id);
  EXPECT_EQ((*empty_id)->user.id, "");
}

TEST(SessionResponseReader, RejectsMalformedMembersNamingTheInnermostRecord) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string session = R"("session":{"expiresAt":"t"})";
  // A failure inside a member names the innermost record, and a user or session given as null
  // fails as that record. A wrong-size array adds the expected length. A missing user, a
  // duplicated session and trailing text fail as SessionResponse.
  const std::vector<Case> cases = {
      {"{" + session + R"(,"user":{"id":"u","name":null,"email":"e","emailVerified":true}})",
       "struct RemoteUser"},
      {"{" + session + R"(,"user":{"id":"u","name":"n","email":"e","emailVerified":"true"}})",
       "struct RemoteUser"},
      {"{" + session + R"(,"user":{"id":"u","name":"n","email":"e","emailVerified":1}})",
       "struct RemoteUser"},
      {"{" + session + R"(,"user":{"id":"u","name":"n","email":"e"}})", "struct RemoteUser"},
      {"{" + session + R"(,"user":["u","n","e"]})", "struct RemoteUser with 4 elements"},
      {"{" + session + R"(,"user":null})", "struct RemoteUser"},
      {R"({"session":{},"user":["u","n","e",true]})", "struct RemoteSession"},
      {R"({"session":{"expiresAt":null},"user":["u","n","e",true]})", "struct RemoteSession"},
      {R"({"session":[],"user":["u","n","e",true]})", "struct RemoteSession with 1 element"},
      {R"({"session":null,"user":["u","n","e",true]})", "struct RemoteSession"},
      {"{" + session + "}", "struct SessionResponse"},
      {"{" + session + "," + session + R"(,"user":["u","n","e",true]})", "struct SessionResponse"},
      {R"([["t"]])", "struct SessionResponse with 2 elements"},
      {std::string(kSession) + " 1", "struct SessionResponse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure_of(read_session_response(c.text)), c.expected);
  }
  // The inner readers can be called on their own and accept the same forms; the RemoteSession
  // length uses the singular "1 element".
  EXPECT_EQ(read_remote_user(R"(["u","n","e",false])"), (RemoteUser{"u", "n", "e", false}));
  EXPECT_EQ(failure_of(read_remote_user(R"(["u","n","e"])")), "struct RemoteUser with 4 elements");
  EXPECT_EQ(read_remote_session(R"({"expiresAt":"t"})"), (RemoteSession{"t"}));
  EXPECT_EQ(failure_of(read_remote_session("[]")), "struct RemoteSession with 1 element");
}

// ---- Exchange ------------------------------------------------------------------------------

TEST(ExchangeReader, ReadsTokenAmongUnknownMembers) {
  // The exchange needs only token. Other members of any type are skipped, whitespace between
  // tokens is allowed, and the array form holds the token alone.
  for (const std::string text :
       {R"({"token":"abc"})", R"({"user":{"id":"u"},"token":"abc","expires":1.5e3,"ok":true})",
        R"(["abc"])", R"( { "token" : "abc" } )"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_exchange(text), Exchange{"abc"});
  }
  struct Case {
    std::string text;
    std::string expected;
  };
  // A lone surrogate escape inside the token value fails, as it does in a credential token.
  const std::vector<Case> cases = {
      {R"({"token":"abc","token":"abc"})", "struct Exchange"},
      {R"({"token":null})", "struct Exchange"},
      {R"({"Token":"abc"})", "struct Exchange"},
      {R"({"token":"ab\udc00c"})", "struct Exchange"},
      {R"({})", "struct Exchange"},
      {R"([])", "struct Exchange with 1 element"},
      {R"(["abc","def"])", "struct Exchange with 1 element"},
      {R"("abc")", "struct Exchange"},
      {R"(null)", "struct Exchange"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure_of(read_exchange(c.text)), c.expected);
  }
}

// ---- The provider argument -----------------------------------------------------------------

TEST(ParseProviderName, AcceptsWireNamesAsStringOrUnitVariant) {
  // The wire name is accepted as a plain string and as a map of that name to null.
  EXPECT_EQ(parse_provider_name("apple"), Provider::Apple);
  EXPECT_EQ(parse_provider_name("google"), Provider::Google);
  EXPECT_EQ(parse_provider_name("microsoft"), Provider::Microsoft);
  EXPECT_EQ(parse_provider_name(nlohmann::json::parse(R"({"apple":null})")), Provider::Apple);
  EXPECT_EQ(parse_provider_name(nlohmann::json::parse(R"({"microsoft":null})")),
            Provider::Microsoft);
}

TEST(ParseProviderName, RejectsWithTheReason) {
  struct Case {
    std::string argument;  // JSON text of the argument
    std::string reason;
  };
  const std::string expected_names = ", expected one of `apple`, `google`, `microsoft`";
  // Reasons are compared exactly. An unknown name is quoted in backticks, followed by the three
  // accepted names, and names must match case and whitespace exactly. The name is checked before
  // the value, so {"github":true} reports the name. A map needs exactly one key whose value is
  // null. Other JSON types are named by type, with the value shown for scalars only.
  const std::vector<Case> cases = {
      {R"("Apple")", "unknown variant `Apple`" + expected_names},
      {R"("github")", "unknown variant `github`" + expected_names},
      {R"("")", "unknown variant ``" + expected_names},
      {R"(" apple")", "unknown variant ` apple`" + expected_names},
      {R"({"Google":null})", "unknown variant `Google`" + expected_names},
      {R"({"github":true})", "unknown variant `github`" + expected_names},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"apple":null,"google":null})", "invalid value: map, expected map with a single key"},
      {R"({"apple":true})", "invalid type: boolean `true`, expected unit"},
      {R"({"apple":"x"})", "invalid type: string \"x\", expected unit"},
      {R"({"apple":{}})", "invalid type: map, expected unit"},
      {R"({"apple":[]})", "invalid type: sequence, expected unit"},
      {R"({"apple":3})", "invalid type: integer `3`, expected unit"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"(false)", "invalid type: boolean `false`, expected string or map"},
      {R"(-5)", "invalid type: integer `-5`, expected string or map"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected string or map"},
      {R"(["apple"])", "invalid type: sequence, expected string or map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    // Each argument is parsed with nlohmann::json first, so the case texts are JSON and "Apple"
    // means the string, not a bare word.
    const auto provider = parse_provider_name(nlohmann::json::parse(c.argument));
    ASSERT_FALSE(provider);
    EXPECT_EQ(provider.error(), c.reason);
  }
}

}  // namespace
}  // namespace quillmoor::auth
