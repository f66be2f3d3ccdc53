/*
 * Parses RFC 3339 date-time text into a UtcInstant and converts system_clock time points to the
 * same form. A UtcInstant holds days since 1970-01-01, the second of the UTC day and the
 * nanosecond. A small cursor class reads fixed-width digits and single characters, and the parser
 * checks each field's range as it reads. The parser then converts the date and time to seconds,
 * subtracts the offset and splits the result by floor division. A leap second is stored as
 * second_of_day 86400.
 */
#include "auth/rfc3339.h"

namespace quillmoor::auth {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

bool is_leap_year(std::int64_t year) {
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(std::int64_t year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must already lie in 1..12, since it indexes the table directly.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  // Counts years from March, so February's leap day falls at the end of the counted year.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 719468 is the day count from 0000-03-01 to 1970-01-01, which makes 1970-01-01 day 0.
  return era * 146097 + day_of_era - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Rounds toward negative infinity, unlike /: floor_div(-1, 86400) is -1, where -1 / 86400 is 0.
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<int> digits(std::size_t count) {
    if (text_.size() - pos_ < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool take_either(char a, char b) { return take(a) || take(b); }
  bool at_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  bool done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<UtcInstant> parse_rfc3339(std::string_view text) {
  Reader in(text);
  // full-date
  const auto year = in.digits(4);
  if (!year || !in.take('-')) return std::nullopt;
  const auto month = in.digits(2);
  if (!month || *month < 1 || *month > 12 || !in.take('-')) return std::nullopt;
  const auto day = in.digits(2);
  // The month check above must come first, since days_in_month indexes by month; 2023-02-29 fails
  // while 2024-02-29 passes.
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (!in.take_either('T', 't')) return std::nullopt;

  // partial-time
  const auto hour = in.digits(2);
  if (!hour || *hour > 23 || !in.take(':')) return std::nullopt;
  const auto minute = in.digits(2);
  if (!minute || *minute > 59 || !in.take(':')) return std::nullopt;
  const auto second = in.digits(2);
  // 60 is let through here and checked once the offset is applied.
  if (!second || *second > 60) return std::nullopt;
  std::uint32_t nanosecond = 0;
  if (in.take('.')) {
    if (!in.at_digit()) return std::nullopt;
    int place = 0;
    while (in.at_digit()) {
      const int digit = *in.digits(1);
      // Digits past the ninth are read and dropped, truncating instead of rounding; the padding
      // loop scales the rest, so ".5" gives 500000000.
      if (place < 9) nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(digit);
      ++place;
    }
    for (; place < 9; ++place) nanosecond *= 10;
  }

  // time-offset
  std::int64_t offset_seconds = 0;
  if (!in.take_either('Z', 'z')) {
    const bool ahead = in.take('+');
    if (!ahead && !in.take('-')) return std::nullopt;
    const auto offset_hour = in.digits(2);
    if (!offset_hour || *offset_hour > 23 || !in.take(':')) return std::nullopt;
    const auto offset_minute = in.digits(2);
    if (!offset_minute || *offset_minute > 59) return std::nullopt;
    // A positive offset means local time is ahead of UTC, so it is subtracted below: 10:00+02:00
    // becomes 08:00 UTC.
    offset_seconds = (ahead ? 1 : -1) * (*offset_hour * 3600 + *offset_minute * 60);
  }
  if (!in.done()) return std::nullopt;

  const bool leap_second = *second == 60;
  const std::int64_t local = days_from_civil(*year, *month, *day) * kSecondsPerDay + *hour * 3600 +
                             *minute * 60 + (leap_second ? 59 : *second);
  const std::int64_t utc = local - offset_seconds;
  UtcInstant instant;
  instant.days = floor_div(utc, kSecondsPerDay);
  instant.second_of_day = static_cast<std::uint32_t>(utc - instant.days * kSecondsPerDay);
  instant.nanosecond = nanosecond;
  if (leap_second) {
    // Leap seconds are inserted at the end of a UTC month only.
    const CivilDate date = civil_from_days(instant.days);
    // Once the offset is removed, the leap second must fall on 23:59:59 UTC of a month's last day;
    // 23:59:60+01:00 fails on any day, since it is 22:59:59 UTC.
    if (instant.second_of_day != kSecondsPerDay - 1 ||
        date.day != days_in_month(date.year, date.month)) {
      return std::nullopt;
    }
    instant.second_of_day = static_cast<std::uint32_t>(kSecondsPerDay);
  }
  return instant;
}

UtcInstant to_utc_instant(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
  // floor, not truncation, keeps second_of_day and nanosecond non-negative for times before 1970;
  // this path never yields the leap value 86400.
  const auto day = floor<days>(since_epoch);
  const auto rest = since_epoch - day;
  const auto whole_seconds = floor<seconds>(rest);
  UtcInstant instant;
  instant.days = day.count();
  instant.second_of_day = static_cast<std::uint32_t>(whole_seconds.count());
  instant.nanosecond = static_cast<std::uint32_t>((rest - whole_seconds).count());
  return instant;
}

}  // namespace quillmoor::auth
