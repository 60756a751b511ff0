// Dates and times: encoding limits and leap years, decoding with rounding, the injected clock and zone,
// Unix and FILETIME conversions, and the en-US texts.
#include "platform/sys/DateUtils.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sys;

namespace {

// Fixes the clock and the local zone for one test and restores both afterwards.
class FixedClock : public ::testing::Test {
protected:
    // Installs a clock that stands still and a zone with a constant offset, and keeps what each
    // setter returns as the previous one. Call it once per test: a second call would save the
    // first fake as the one to restore. The clock copies unixMillis because it is called after
    // this method has returned.
    void Fix(int64_t unixMillis, int64_t offsetSeconds) {
        FPreviousClock = SetClock([unixMillis] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(unixMillis));
        });
        FPreviousZone = SetLocalTimeZone(std::make_shared<TFixedTimeZone>(offsetSeconds));
        FFixed = true;
    }
    void TearDown() override {
        // Tests that never called Fix have nothing saved, and restoring then would install an
        // empty clock and a null zone.
        if (FFixed) {
            SetClock(FPreviousClock);
            SetLocalTimeZone(FPreviousZone);
        }
    }

private:
    bool FFixed = false;
    TClock FPreviousClock;
    std::shared_ptr<const TTimeZone> FPreviousZone;
};

TEST(DateUtils, EncodesKnownDays) {
    const struct {
        int y, m, d;
        double value;
    } cases[] = {
        {1899, 12, 30, 0},    {1900, 1, 1, 2},    {1899, 12, 29, -1},      {1970, 1, 1, 25569},
        {2000, 2, 29, 36585}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465}, {1601, 1, 1, -109205},
    };
    for (const auto &c : cases) {
        // The value counts days from 1899-12-30, negative before it. Whole days are exact in a
        // double, so plain equality is enough.
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d).Value, c.value) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        DecodeDate(c.value, y, m, d);
        // Packs the three parts into one number for a single comparison: 2000-02-29 becomes
        // 20000229.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
}

TEST(DateUtils, RejectsInvalidDatesAndTimes) {
    // Years run from 1 to 9999, so the last two rows lie just outside. 1900 has no 29 February
    // because it is divisible by 100 but not by 400.
    const int dates[][3] = {{2023, 2, 29}, {1900, 2, 29}, {2024, 4, 31}, {2024, 13, 1},
                            {2024, 0, 1},  {2024, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
    for (const auto &d : dates) {
        TDateTime out = 123;
        EXPECT_FALSE(TryEncodeDate(d[0], d[1], d[2], out));
        EXPECT_EQ(out.Value, 123); // untouched on failure
        EXPECT_THROW(EncodeDate(d[0], d[1], d[2]), EConvertError);
    }
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_EQ(DaysInAMonth(2024, 2), 29);
    EXPECT_EQ(DaysInAMonth(2100, 2), 28);

    // Each row has exactly one field just out of range, so every limit is tested by itself.
    const int times[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
    for (const auto &t : times) {
        TDateTime out;
        EXPECT_FALSE(TryEncodeTime(t[0], t[1], t[2], t[3], out));
    }
    try {
        EncodeTime(24, 0, 0, 0);
        FAIL();
    } catch (const EConvertError &e) {
        EXPECT_STREQ(e.what(), "Invalid argument to time encode");
    }
}

TEST(DateUtils, DecodesTimesRoundedToTheMillisecond) {
    int h, n, s, ms;
    DecodeTime(EncodeTime(23, 59, 59, 999), h, n, s, ms);
    EXPECT_EQ((std::array{h, n, s, ms}), (std::array{23, 59, 59, 999}));
    // Just short of midnight rounds into the next day instead of giving hour 24.
    const TDateTime almost = EncodeDate(2024, 2, 28).Value + (1.0 - 1e-10);
    int y, m, d;
    DecodeDateTime(almost, y, m, d, h, n, s, ms);
    EXPECT_EQ((std::array{y, m, d, h, n, s, ms}), (std::array{2024, 2, 29, 0, 0, 0, 0}));
    // Before 1899-12-30 the fraction counts forward from the day, without its sign.
    const TDateTime before = EncodeDateTime(1899, 12, 29, 6, 0, 0, 0);
    // The whole part is day -1 and the fraction 0.25 is six hours after its midnight. A plain sum
    // of -1 and 0.25 would give -0.75, which is not how such dates are stored.
    EXPECT_EQ(before.Value, -1.25);
    DecodeDateTime(before, y, m, d, h, n, s, ms);
    EXPECT_EQ((std::array{y, m, d, h}), (std::array{1899, 12, 29, 6}));
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 17)), 1); // a Sunday
    EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);
    // Not-a-number and huge values must be refused before conversion to an integer, which would be
    // undefined for them.
    EXPECT_THROW(DecodeDate(std::nan(""), y, m, d), EConvertError);
    EXPECT_THROW(DecodeDate(1e300, y, m, d), EConvertError);
}

TEST(DateUtils, EnUsTexts) {
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 3, 5, 13, 4, 5, 0)), "3/5/2024 1:04:05 PM");
    // On the 12-hour clock the hour after midnight is written as 12 AM and the hour after noon as
    // 12 PM, never as 0.
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 12, 25, 0, 0, 1, 0)), "12/25/2024 12:00:01 AM");
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 12, 25, 12, 0, 0, 0)), "12/25/2024 12:00:00 PM");
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 12, 25)), "12/25/2024"); // exact midnight: date only
    EXPECT_EQ(DateToStr(EncodeDate(5, 1, 2)), "1/2/0005");
    EXPECT_EQ(TimeToStr(EncodeTime(9, 30, 0, 0)), "9:30:00 AM");
}

TEST_F(FixedClock, NowFollowsTheInjectedClockAndZone) {
    // 2024-03-05 13:04:05.250 UTC, two hours east of UTC.
    Fix(1709643845250, 2 * 3600);
    EXPECT_EQ(DateTimeToStr(NowUTC()), "3/5/2024 1:04:05 PM");
    EXPECT_EQ(DateTimeToStr(Now()), "3/5/2024 3:04:05 PM");
    int h, n, s, ms;
    DecodeTime(Now(), h, n, s, ms);
    EXPECT_EQ(ms, 250);
    EXPECT_EQ(Date().Value, EncodeDate(2024, 3, 5).Value);
    // False marks the argument as local time, so the two hours are taken off again and the quarter
    // second is dropped.
    EXPECT_EQ(DateTimeToUnix(Now(), false), 1709643845);
    EXPECT_EQ(ToUniversalTime(ToLocalTime(NowUTC())).Value, NowUTC().Value);
}

TEST(DateUtils, UnixAndFileTimes) {
    EXPECT_EQ(UnixToDateTime(0).Value, 25569);
    EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2024, 3, 5, 13, 4, 5, 0)), 1709643845);
    // The instant is half a second before the epoch. Cutting towards zero would give 0, so the
    // expected -1 pins down rounding towards the past.
    EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1969, 12, 31, 23, 59, 59, 500)), -1); // rounds down
    EXPECT_EQ(UnixToDateTime(-86400).Value, 25568);
    // 1601-01-01 is FILETIME zero; 1970-01-01 is 116444736000000000.
    EXPECT_EQ(DateTimeToFileTime(EncodeDate(1601, 1, 1)), 0);
    EXPECT_EQ(DateTimeToFileTime(EncodeDate(1970, 1, 1)), 116444736000000000);
    // FILETIME counts steps of 100 ns, so 150 ns give one step and the remaining 50 ns are
    // dropped.
    EXPECT_EQ(UnixToFileTime(0, 150), 116444736000000001);
    const TDateTime t = EncodeDateTime(2024, 3, 5, 13, 4, 5, 678);
    EXPECT_EQ(FileTimeToDateTime(DateTimeToFileTime(t)).Value, t.Value);
    // The second argument is in nanoseconds: 678000000 is the .678 s of t, so both routes must
    // give the identical value.
    EXPECT_EQ(FileTimeToDateTime(UnixToFileTime(1709643845, 678000000)).Value, t.Value);
}

TEST(DateUtils, ZoneWithDaylightSaving) {
    // Offset +1 h, and +2 h from 2024-03-31 01:00 UTC to 2024-10-27 01:00 UTC.
    struct Zone final : TTimeZone {
        // Takes UTC seconds and returns the offset in seconds. The start of summer time is
        // included and the end is not, so the offset is already 3600 at 1729990800.
        int64_t UtcOffsetAt(int64_t t) const override {
            return t >= 1711846800 && t < 1729990800 ? 7200 : 3600;
        }
    };
    const auto previous = SetLocalTimeZone(std::make_shared<Zone>());
    // The arguments are hour, minute, day, month, so local(12, 0, 15, 7) is noon on 15 July.
    const auto local = [](int h, int n, int d, int m) { return EncodeDateTime(2024, m, d, h, n, 0, 0); };
    // Plain times go back and forth.
    EXPECT_EQ(DateTimeToStr(ToUniversalTime(local(12, 0, 15, 7))), "7/15/2024 10:00:00 AM");
    EXPECT_EQ(DateTimeToStr(ToLocalTime(EncodeDateTime(2024, 1, 15, 12, 0, 0, 0))), "1/15/2024 1:00:00 PM");
    // 02:30 on 31 March does not exist, 02:30 on 27 October exists twice: both take the earlier offset.
    EXPECT_EQ(DateTimeToStr(ToUniversalTime(local(2, 30, 31, 3))), "3/31/2024 1:30:00 AM");
    // The earlier offset is +2 h, which gives 00:30 UTC, the first of the two occurrences; the
    // second would be 01:30 UTC. In March the earlier offset is +1 h, hence 01:30 UTC above.
    EXPECT_EQ(DateTimeToStr(ToUniversalTime(local(2, 30, 27, 10))), "10/27/2024 12:30:00 AM");
    // This test does not use the fixture, so it restores the zone itself. The checks above are
    // expectations, not assertions, so a failed one still reaches this line.
    SetLocalTimeZone(previous);
}

} // namespace
