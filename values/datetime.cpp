// Date-times as OLE automation dates: days since 1899-12-30, the fraction the time of day.
// The calendar arithmetic is <chrono>'s.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "values/values.h"

namespace tessaro {

namespace {

using namespace std::chrono;

constexpr sys_days kEpoch = sys_days{year{1899} / December / 30};

struct Fields {
  year_month_day date;
  std::int32_t hour, minute, second;
  weekday wd;
};

// The supported instants, in seconds from the epoch: 0100-01-01 00:00:00 to 9999-12-31 23:59:59.
constexpr std::int64_t kFirstSecond = static_cast<std::int64_t>(kMinDateTime) * 86400;
constexpr std::int64_t kLastSecond = static_cast<std::int64_t>(kMaxDateTime) * 86400 + 86399;

Fields Split(DateTimeValue dt) {
  // Not a date at all: read as the zero date, as an unset value is.
  const double d = std::isnan(dt.days) ? 0.0 : dt.days;
  // The whole days count from the epoch; for negative dates the fraction still runs forward
  // from midnight (the automation date's sign-magnitude form): -1.25 is 1899-12-29 06:00.
  // The time of day rounds to the nearest second on either side of the epoch, and a time that
  // rounds up to midnight is the start of the day after, which is later in time whatever the
  // sign: -0.9999999 is 1899-12-31 00:00.
  // Day and time are taken apart before anything is clamped, so that the last day keeps its
  // time; only an instant outside the supported range becomes the nearest one inside it.
  const double whole = std::trunc(d);
  std::int64_t total = 0;
  if (whole < kMinDateTime) {
    total = kFirstSecond;
  } else if (whole > kMaxDateTime) {
    total = kLastSecond;
  } else {
    const std::int64_t timeOfDay = std::llround(std::fabs(d - whole) * 86400.0);
    total =
        std::clamp(static_cast<std::int64_t>(whole) * 86400 + timeOfDay, kFirstSecond, kLastSecond);
  }
  const sys_seconds instant = sys_seconds{kEpoch} + seconds{total};
  const sys_days day = floor<days>(instant);
  const hh_mm_ss time{instant - day};
  return {year_month_day{day}, static_cast<std::int32_t>(time.hours().count()),
          static_cast<std::int32_t>(time.minutes().count()),
          static_cast<std::int32_t>(time.seconds().count()), weekday{day}};
}

}  // namespace

DateTimeValue MakeDateTime(std::int32_t y, std::int32_t m, std::int32_t d, std::int32_t hh,
                           std::int32_t mm, std::int32_t ss) {
  y = std::clamp(y, 100, 9999);
  m = std::clamp(m, 1, 12);
  const year_month ym{year{y}, month{static_cast<unsigned>(m)}};
  const auto lastDay = static_cast<std::int32_t>(unsigned{(ym / std::chrono::last).day()});
  d = std::clamp(d, 1, 31);
  d = std::min(d, lastDay);
  hh = std::clamp(hh, 0, 23);
  mm = std::clamp(mm, 0, 59);
  ss = std::clamp(ss, 0, 59);
  const sys_days day{ym / std::chrono::day{static_cast<unsigned>(d)}};
  const double whole = static_cast<double>((day - kEpoch).count());
  const double fraction = (hh * 3600.0 + mm * 60.0 + ss) / 86400.0;
  // Before the epoch the fraction is added away from zero (sign-magnitude form).
  return {whole < 0 ? whole - fraction : whole + fraction};
}

std::int32_t YearOf(DateTimeValue dt) { return static_cast<int>(Split(dt).date.year()); }
std::int32_t MonthOf(DateTimeValue dt) {
  return static_cast<std::int32_t>(unsigned{Split(dt).date.month()});
}
std::int32_t DayOf(DateTimeValue dt) {
  return static_cast<std::int32_t>(unsigned{Split(dt).date.day()});
}
std::int32_t HourOf(DateTimeValue dt) { return Split(dt).hour; }
std::int32_t MinuteOf(DateTimeValue dt) { return Split(dt).minute; }
std::int32_t SecondOf(DateTimeValue dt) { return Split(dt).second; }
std::int32_t DayOfWeekOf(DateTimeValue dt) {
  return static_cast<std::int32_t>(Split(dt).wd.c_encoding()) + 1;
}

double ClampDateTime(double d) { return std::clamp(d, kMinDateTime, kMaxDateTime); }

}  // namespace tessaro
