/*
 * Turns the text forms of a time into seconds since 1970 and back, in integer arithmetic with no
 * time zone applied. Both parsers check length and separators, read the fields through digits()
 * and leave it to civil() to refuse dates that do not exist before days are counted. iso_time()
 * undoes the same count.
 */
#include "tools/kovcard/recording_time.h"

#include <fmt/core.h>

namespace kovcard {
namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day comes last and January and February belong to
  // the year before. For 22 December, doy is (153 * 9 + 2) / 5 + 21 = 296.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool digits(const std::string& s, size_t at, size_t n, int* out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::optional<int64_t> civil(int y, int mo, int d, int h, int mi, int s) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1) return std::nullopt;
  // Only February of a leap year gains a day: 2000-02-29 passes, 1900-02-29 does not.
  if (d > kDays[mo - 1] + (mo == 2 && leap(y))) return std::nullopt;
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
         h * 3600 + mi * 60 + s;
}

// "YYYYMMDD_HHMMSS" at `at`.
std::optional<int64_t> compact(const std::string& s, size_t at) {
  int y, mo, d, h, mi, sec;
  if (!digits(s, at, 4, &y) || !digits(s, at + 4, 2, &mo) || !digits(s, at + 6, 2, &d) ||
      s[at + 8] != '_' || !digits(s, at + 9, 2, &h) || !digits(s, at + 11, 2, &mi) ||
      !digits(s, at + 13, 2, &sec))
    return std::nullopt;
  return civil(y, mo, d, h, mi, sec);
}

}  // namespace

std::optional<int64_t> start_time_from_name(const std::string& name) {
  int n;
  if (name.size() != 19 || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) ||
      !digits(name, 1, 2, &n) || name[3] != '_')
    return std::nullopt;
  return compact(name, 4);
}

std::optional<int64_t> parse_time(const std::string& t) {
  if (t.size() == 15) return compact(t, 0);
  int y, mo, d, h, mi, s;
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || (t[10] != ' ' && t[10] != 'T') ||
      t[13] != ':' || t[16] != ':')
    return std::nullopt;
  if (!digits(t, 0, 4, &y) || !digits(t, 5, 2, &mo) || !digits(t, 8, 2, &d) ||
      !digits(t, 11, 2, &h) || !digits(t, 14, 2, &mi) || !digits(t, 17, 2, &s))
    return std::nullopt;
  return civil(y, mo, d, h, mi, s);
}

std::string iso_time(int64_t seconds) {
  // Rounds down, not towards zero, so the second of the day is never negative: -1 gives day -1 and
  // second 86399, which is 23:59:59 on 1969-12-31.
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t secs = seconds - days * 86400;
  // Civil date from days since 1970-01-01.
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March: 9 is December, while 10 and 11 are January and February and
  // belong to the next calendar year.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, secs / 3600, secs / 60 % 60,
                     secs % 60);
}

}  // namespace kovcard
