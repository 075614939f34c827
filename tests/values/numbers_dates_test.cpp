/*
 * Checks the number helpers and the date-time serial. The number helpers cover rounding halves
 * away from zero at any number of places, truncating division, and bitwise AND over a list. Dates
 * are a day count from 1899-12-30, with the time of day as a fraction. Calendar fields are read
 * back from values built by MakeDateTime, which clamps out-of-range parts, and from raw serials:
 * negative ones, the ends of the range, infinities and NaN. std::chrono's civil calendar serves as
 * an independent reference.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <iomanip>
#include <limits>

#include "values/values.h"

namespace tessaro {
namespace {

TEST(Numbers, RoundDivideAnd) {
  // Halves go away from zero at every scale: 2.5 gives 3 and -2.5 gives -3. 2.675 at two places
  // gives 2.68 even though its stored double lies just below 2.675. A negative place count rounds
  // to tens, so 1250 at -2 gives 1300 while 1249 gives 1200.
  const struct {
    double value;
    std::int32_t places;
    double expected;
  } rounds[] = {
      {2.5, 0, 3},       {-2.5, 0, -3},   {2.675, 2, 2.68}, {1250, -2, 1300}, {0, 3, 0},
      {1.4999, 0, 1},    {-1.005, 2, -1.01}, {1249, -2, 1200}, {0.5, 0, 1},
  };
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.value);
    EXPECT_DOUBLE_EQ(RoundNumber(r.value, r.places), r.expected);
  }
  // Division truncates toward zero: -7 by 2 gives -3, not -4.
  EXPECT_EQ(IntegerDivide(7, 2), 3);
  EXPECT_EQ(IntegerDivide(-7, 2), -3);
  // 0x0F & 0x3C is 0x0C; in the next list -1 has every bit set, so the result is 0x7FFFFFFF &
  // 0x10, which is 0x10.
  EXPECT_EQ(BitAnd({0x0F, 0x3C}), 0x0C);
  EXPECT_EQ(BitAnd({-1, 0x7FFFFFFF, 0x10}), 0x10);
}

TEST(DateTime, MakeAndFields) {
  // Each row gives parts as passed to MakeDateTime and the year, month and day expected back. A
  // day past the month's end falls to its last day (29 February only in leap years, and 1900 is
  // not one). Year, month and day are each pulled into 100..9999, 1..12 and 1..31, so 99-13-00
  // becomes 100-12-01.
  const struct {
    int y, m, d, hh, mm, ss;
    int ey, em, ed;
  } cases[] = {
      {2014, 2, 30, 0, 0, 0, 2014, 2, 28},   {2000, 2, 31, 0, 0, 0, 2000, 2, 29},
      {1900, 2, 29, 0, 0, 0, 1900, 2, 28},   {99, 13, 0, 0, 0, 0, 100, 12, 1},
      {10000, 1, 40, 0, 0, 0, 9999, 1, 31},  {1899, 12, 29, 6, 0, 0, 1899, 12, 29},
  };
  for (const auto& c : cases) {
    const DateTimeValue dt = MakeDateTime(c.y, c.m, c.d, c.hh, c.mm, c.ss);
    EXPECT_EQ(YearOf(dt), c.ey);
    EXPECT_EQ(MonthOf(dt), c.em);
    EXPECT_EQ(DayOf(dt), c.ed);
    EXPECT_EQ(HourOf(dt), c.hh);
  }
  // The serial counts days from 1899-12-30, which is 0, so 2000-01-01 is 36526; weekdays run from
  // 1 for Sunday to 7 for Saturday.
  EXPECT_EQ(MakeDateTime(2000, 1, 1).days, 36526);
  EXPECT_EQ(DayOfWeekOf(MakeDateTime(2000, 1, 1)), 7);  // a Saturday
  EXPECT_EQ(MakeDateTime(1899, 12, 30).days, 0);
  EXPECT_EQ(MakeDateTime(100, 1, 1).days, kMinDateTime);
  EXPECT_EQ(MakeDateTime(9999, 12, 31).days, kMaxDateTime);
  // Before the epoch the fraction is subtracted: 6 a.m. on day -1 is -1 - 0.25.
  EXPECT_DOUBLE_EQ(MakeDateTime(1899, 12, 29, 6).days, -1.25);
  const DateTimeValue t = MakeDateTime(1999, 1, 1, 23, 59, 59);
  EXPECT_EQ(HourOf(t), 23);
  EXPECT_EQ(MinuteOf(t), 59);
  EXPECT_EQ(SecondOf(t), 59);
  EXPECT_EQ(DayOfWeekOf(t), 6);  // a Friday
  // Each time part is clamped on its own, hours to 23, minutes to 0 and seconds to 59, and nothing
  // carries into the next field.
  EXPECT_EQ(MakeDateTime(2014, 4, 24, 25, -1, 99).days, MakeDateTime(2014, 4, 24, 23, 0, 59).days);
  const DateTimeValue zero{};
  EXPECT_EQ(YearOf(zero), 1899);
  EXPECT_EQ(DayOf(zero), 30);
  // ClampDateTime pulls a serial into kMinDateTime..kMaxDateTime and leaves one already inside
  // unchanged.
  EXPECT_EQ(ClampDateTime(3e6), kMaxDateTime);
  EXPECT_EQ(ClampDateTime(-1e7), kMinDateTime);
  EXPECT_EQ(ClampDateTime(5.5), 5.5);
}

// Expected calendar fields for a serial; days is read only by the raw-serial test.
struct FieldsCase {
  double days;
  int y, m, d, hh, mm, ss, weekday;
};

void ExpectFields(DateTimeValue dt, const FieldsCase& c) {
  EXPECT_EQ(YearOf(dt), c.y);
  EXPECT_EQ(MonthOf(dt), c.m);
  EXPECT_EQ(DayOf(dt), c.d);
  EXPECT_EQ(HourOf(dt), c.hh);
  EXPECT_EQ(MinuteOf(dt), c.mm);
  EXPECT_EQ(SecondOf(dt), c.ss);
  EXPECT_EQ(DayOfWeekOf(dt), c.weekday);
}

TEST(DateTime, FieldsAroundTheEpochAndTheEnds) {
  // Before the epoch the whole part names the day and the fraction runs forward from its
  // midnight; a time that rounds up to midnight is the next day on both sides of the epoch.
  const double second = 1.0 / 86400.0;
  const double inf = std::numeric_limits<double>::infinity();
  // Times round to the nearest second: 0.6 s past midnight reads as 00:00:01, 0.4 s as 00:00:00
  // and 59.6 s as 00:01:00. 0.25 and -0.25 both name day 0 at 06:00.
  const FieldsCase cases[] = {
      {0.0, 1899, 12, 30, 0, 0, 0, 7},
      {0.25, 1899, 12, 30, 6, 0, 0, 7},
      {-0.25, 1899, 12, 30, 6, 0, 0, 7},
      {-1.25, 1899, 12, 29, 6, 0, 0, 6},
      {-1.75, 1899, 12, 29, 18, 0, 0, 6},
      {-2.5, 1899, 12, 28, 12, 0, 0, 5},
      {1.5, 1899, 12, 31, 12, 0, 0, 1},
      {0.9999999, 1899, 12, 31, 0, 0, 0, 1},
      {-0.9999999, 1899, 12, 31, 0, 0, 0, 1},
      {-1.9999999, 1899, 12, 30, 0, 0, 0, 7},
      {-1.0000001, 1899, 12, 29, 0, 0, 0, 6},
      {-1 - 0.6 * second, 1899, 12, 29, 0, 0, 1, 6},
      {-1 - 0.4 * second, 1899, 12, 29, 0, 0, 0, 6},
      {1 + 0.6 * second, 1899, 12, 31, 0, 0, 1, 1},
      {-1 - 59.6 * second, 1899, 12, 29, 0, 1, 0, 6},
      // The last day keeps its time of day; past it, the last second of the range.
      {kMaxDateTime, 9999, 12, 31, 0, 0, 0, 6},
      {kMaxDateTime + 0.5, 9999, 12, 31, 12, 0, 0, 6},
      {kMaxDateTime + 86399 * second, 9999, 12, 31, 23, 59, 59, 6},
      {kMaxDateTime + 0.9999999, 9999, 12, 31, 23, 59, 59, 6},
      {kMaxDateTime + 1.5, 9999, 12, 31, 23, 59, 59, 6},
      {1e300, 9999, 12, 31, 23, 59, 59, 6},
      {inf, 9999, 12, 31, 23, 59, 59, 6},
      // The first day likewise; before it, its midnight.
      {kMinDateTime, 100, 1, 1, 0, 0, 0, 6},
      {kMinDateTime - 0.5, 100, 1, 1, 12, 0, 0, 6},
      {kMinDateTime - 0.9999999, 100, 1, 2, 0, 0, 0, 7},
      {kMinDateTime - 1, 100, 1, 1, 0, 0, 0, 6},
      {-inf, 100, 1, 1, 0, 0, 0, 6},
      {std::numeric_limits<double>::quiet_NaN(), 1899, 12, 30, 0, 0, 0, 7},
  };
  for (const FieldsCase& c : cases) {
    // Seventeen digits tell apart serials such as -1.0000001 and -1 minus 0.4 s in a failure
    // message.
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << c.days);
    ExpectFields(DateTimeValue{c.days}, c);
  }
}

TEST(DateTime, FieldsGiveBackWhatWasMade) {
  // Days spread over the whole range, each at times that reach the ends of the day.
  const struct {
    int hh, mm, ss;
  } times[] = {{0, 0, 0}, {0, 0, 1}, {6, 0, 0}, {12, 30, 30}, {18, 0, 0}, {23, 59, 59}};
  using namespace std::chrono;
  const sys_days first = year{100} / January / 1;
  const sys_days last = year{9999} / December / 31;
  // A step of 997 days, not a multiple of 7, moves the weekday and the day of the month around.
  // Each day is paired with its mirror from the far end so both ends of the range are covered
  // alike.
  for (sys_days day = first; day <= last; day += days{997}) {
    for (const sys_days d : {day, last - (day - first)}) {
      const year_month_day ymd{d};
      for (const auto& t : times) {
        const FieldsCase c{0,
                           static_cast<int>(ymd.year()),
                           static_cast<int>(unsigned{ymd.month()}),
                           static_cast<int>(unsigned{ymd.day()}),
                           t.hh,
                           t.mm,
                           t.ss,
                           static_cast<int>(weekday{d}.c_encoding()) + 1};
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d << " " << t.hh << ":"
                                        << t.mm << ":" << t.ss);
        ExpectFields(MakeDateTime(c.y, c.m, c.d, c.hh, c.mm, c.ss), c);
      }
    }
  }
  // The last second of each end day and of the day before the epoch, plus the first second after
  // midnight on each side of the epoch. Here a negative serial lies closest to rounding into a
  // neighbouring day.
  const FieldsCase edges[] = {
      {0, 9999, 12, 31, 23, 59, 59, 6}, {0, 100, 1, 1, 23, 59, 59, 6},
      {0, 1899, 12, 29, 23, 59, 59, 6}, {0, 1899, 12, 30, 0, 0, 1, 7},
      {0, 1899, 12, 29, 0, 0, 1, 6},
  };
  for (const FieldsCase& c : edges) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
    ExpectFields(MakeDateTime(c.y, c.m, c.d, c.hh, c.mm, c.ss), c);
  }
}

}  // namespace
}  // namespace tessaro
