/*
 * Checks parse_rfc3339, which reads RFC 3339 text into a UtcInstant or gives an empty optional. A
 * UtcInstant holds a day number, a second of the day and a nanosecond. Also checks to_utc_instant,
 * which converts a system_clock time point. Accepted texts are matched against instants built by
 * the at helper, refused texts must give no value, and the comparisons show that instants order by
 * day, then second, then nanosecond.
 */
#include "auth/rfc3339.h"

#include <gtest/gtest.h>

namespace quillmoor::auth {
namespace {

using namespace std::chrono;

// Fields are days since 1970-01-01, the second within that day and the nanosecond, so 2030-06-01
// at 10h becomes that day's count, 36000 and 0.
UtcInstant at(sys_days day, seconds second_of_day = seconds(0), std::uint32_t nanosecond = 0) {
  return {day.time_since_epoch().count(), static_cast<std::uint32_t>(second_of_day.count()),
          nanosecond};
}

TEST(Rfc3339, ReadsDateTimesAsUtcInstants) {
  struct Case {
    const char* text;
    UtcInstant instant;
  };
  const sys_days june_first = 2030y / June / 1;
  // Offsets are taken off to reach UTC, so 00:30+01:00 is 23:30 the day before. Digits past the
  // ninth are dropped, so .1234567899 gives 123456789. A leap second is second 86400, so
  // 00:59:60.25+01:00 is 86400 s and 250000000 ns of 2016-12-31.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", {0, 0, 0}},
      {"2030-06-01T10:00:00Z", at(june_first, 10h)},
      {"2030-06-01T12:00:00+02:00", at(june_first, 10h)},
      {"2030-06-01T05:30:00-04:30", at(june_first, 10h)},
      {"2030-06-01T10:00:00-00:00", at(june_first, 10h)},
      {"2030-06-01t10:00:00z", at(june_first, 10h)},
      {"2030-06-01T00:30:00+01:00", at(june_first - days(1), 23h + 30min)},
      {"2030-05-31T23:30:00-01:00", at(june_first, 30min)},
      {"2030-06-01T10:00:00.5Z", at(june_first, 10h, 500'000'000)},
      {"2030-06-01T10:00:00.000000001Z", at(june_first, 10h, 1)},
      {"2030-06-01T10:00:00.1234567899Z", at(june_first, 10h, 123'456'789)},
      {"2000-02-29T00:00:00Z", at(2000y / February / 29)},
      {"0000-01-01T00:00:00Z", at(0y / January / 1)},
      {"9999-12-31T23:59:59.999999999Z", at(9999y / December / 31, 86399s, 999'999'999)},
      {"2016-12-31T23:59:60Z", at(2016y / December / 31, 86400s)},
      {"2017-01-01T00:59:60.25+01:00", at(2016y / December / 31, 86400s, 250'000'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.instant);
  }
}

TEST(Rfc3339, RefusesEverythingElse) {
  // A second of 60 is refused at 10:00 UTC and at 22:59 UTC, so that check is made after the
  // offset is applied; 1900 and 2030 have no 29 February.
  const char* const cases[] = {
      "",
      "2030-06-01",
      "2030-06-01T10:00:00",
      "2030-06-01 10:00:00Z",
      "2030-06-01T10:00Z",
      " 2030-06-01T10:00:00Z",
      "2030-06-01T10:00:00Z ",
      "2030-06-01T10:00:00ZZ",
      "2030-6-01T10:00:00Z",
      "20300-06-01T10:00:00Z",
      "+2030-06-01T10:00:00Z",
      "2030-00-01T10:00:00Z",
      "2030-13-01T10:00:00Z",
      "2030-06-00T10:00:00Z",
      "2030-04-31T10:00:00Z",
      "2030-02-29T10:00:00Z",
      "1900-02-29T10:00:00Z",
      "2030-06-01T24:00:00Z",
      "2030-06-01T10:60:00Z",
      "2030-06-01T10:00:61Z",
      "2030-06-01T10:00:60Z",       // not where a leap second falls
      "2030-06-30T23:59:60+01:00",  // 22:59:60 in UTC
      "2030-06-01T10:00:00.Z",
      "2030-06-01T10:00:00,5Z",
      "2030-06-01T10:00:00+2:00",
      "2030-06-01T10:00:00+0200",
      "2030-06-01T10:00:00+02",
      "2030-06-01T10:00:00+24:00",
      "2030-06-01T10:00:00+02:60",
      "2030-06-01T10:00:00UTC",
      "2030-06-01T10:00:00\xef\xbc\xba",  // a full-width Z
      "2030-06-01T1O:00:00Z",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_rfc3339(text).has_value());
  }
}

TEST(Rfc3339, OrdersByDateThenSecondThenFraction) {
  const auto before_leap = parse_rfc3339("2016-12-31T23:59:59.999999999Z");
  const auto leap = parse_rfc3339("2016-12-31T23:59:60Z");
  const auto next_day = parse_rfc3339("2017-01-01T00:00:00Z");
  ASSERT_TRUE(before_leap && leap && next_day);
  // Second 86400 sorts after 86399.999999999 of the same day and before second 0 of the next day.
  EXPECT_LT(*before_leap, *leap);
  EXPECT_LT(*leap, *next_day);
  EXPECT_LT(*parse_rfc3339("2030-06-01T10:00:00.000000001Z"),
            *parse_rfc3339("2030-06-01T10:00:00.000000002Z"));
  EXPECT_EQ(*parse_rfc3339("2030-06-01T23:00:00Z"), *parse_rfc3339("2030-06-02T00:00:00+01:00"));
  EXPECT_LT(*parse_rfc3339("2030-06-01T23:00:00Z"), *parse_rfc3339("2030-06-02T00:30:00+01:00"));
}

TEST(Rfc3339, ClockTimesBecomeInstantsToTheNanosecond) {
  struct Case {
    system_clock::time_point time;
    UtcInstant instant;
  };
  const sys_days june_first = 2030y / June / 1;
  // Times before a midnight floor to the earlier day: 1 ns before 2030-06-01 is 86399 s and
  // 999999999 ns of 31 May, and 1 ns after 1969-12-31 begins is day -1.
  const Case cases[] = {
      {system_clock::time_point(june_first) + 10h + 123ns, at(june_first, 10h, 123)},
      {system_clock::time_point(sys_days(1969y / December / 31)) + 1ns,
       at(1969y / December / 31, 0s, 1)},
      {system_clock::time_point(june_first) - 1ns, at(june_first - days(1), 86399s, 999'999'999)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time.time_since_epoch().count());
    EXPECT_EQ(to_utc_instant(c.time), c.instant);
  }
}

}  // namespace
}  // namespace quillmoor::auth
