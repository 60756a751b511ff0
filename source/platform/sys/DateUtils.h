// Date and time: TDateTime (days since 1899-12-30 as a double), encoding and decoding, an injectable clock
// and local time zone (tests fix both), Unix time and FILETIME conversions, and the en-US date-time texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sys {

namespace texts {
inline constexpr const char *SDateEncodeError = "Invalid argument to date encode";
inline constexpr const char *STimeEncodeError = "Invalid argument to time encode";
} // namespace texts

// A distinct type, so a typed value can tell a date-time from a plain double, yet a number in arithmetic.
// The integral part counts days from 1899-12-30; the fraction is the time of day. For negative values the
// fraction is read without its sign: -1.25 is 1899-12-29 06:00.
struct TDateTime {
    double Value = 0.0;
    constexpr TDateTime() = default;
    constexpr TDateTime(double value) : Value(value) {}
    constexpr operator double() const { return Value; }
};

inline constexpr double HoursPerDay = 24;
inline constexpr double MinsPerDay = 24 * 60;
inline constexpr double SecsPerDay = 24 * 60 * 60;
inline constexpr int64_t MSecsPerDay = 24 * 60 * 60 * 1000;
// The TDateTime of 1970-01-01.
inline constexpr double UnixDateDelta = 25569;

bool IsLeapYear(int year) noexcept;
int DaysInAMonth(int year, int month) noexcept;

bool TryEncodeDate(int year, int month, int day, TDateTime &date) noexcept;
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime &time) noexcept;
// Raise EConvertError on a date outside 1..9999 or a day the month does not have, and on a time outside the
// day.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
// The date and the time together (the time counts forward from the date, also before 1899-12-30).
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);

// Times are rounded to the millisecond; a time that rounds up to midnight moves to the next day.
void DecodeDate(TDateTime value, int &year, int &month, int &day);
void DecodeTime(TDateTime value, int &hour, int &min, int &sec, int &msec);
void DecodeDateTime(TDateTime value, int &year, int &month, int &day, int &hour, int &min, int &sec,
                    int &msec);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// The clock gives the current instant (UTC). Tests install a fixed one; an empty function restores the
// system clock. Returns the clock that was installed before.
using TClock = std::function<std::chrono::system_clock::time_point()>;
TClock SetClock(TClock clock);

// Offsets from UTC in seconds (local = UTC + offset).
class TTimeZone {
public:
    virtual ~TTimeZone() = default;
    // The offset in force at a UTC instant (seconds since 1970).
    virtual int64_t UtcOffsetAt(int64_t unixUtcSeconds) const = 0;
    // The offset for a local wall-clock time (seconds since 1970 as if it were UTC). When a change of offset
    // makes a local time ambiguous or skipped, the offset in force before the change is used.
    virtual int64_t UtcOffsetForLocal(int64_t unixLocalSeconds) const;
};

// A zone with one offset all year.
class TFixedTimeZone final : public TTimeZone {
public:
    explicit TFixedTimeZone(int64_t offsetSeconds) : FOffset(offsetSeconds) {}
    int64_t UtcOffsetAt(int64_t) const override { return FOffset; }
    int64_t UtcOffsetForLocal(int64_t) const override { return FOffset; }

private:
    int64_t FOffset;
};

// The process's local zone (from the system's zone data); tests install their own. nullptr restores the
// system zone. Returns the zone that was installed before.
std::shared_ptr<const TTimeZone> SetLocalTimeZone(std::shared_ptr<const TTimeZone> zone);
std::shared_ptr<const TTimeZone> LocalTimeZone();

TDateTime ToLocalTime(TDateTime utc);
TDateTime ToUniversalTime(TDateTime local);

// Now in local time, from the installed clock and zone.
TDateTime Now();
TDateTime NowUTC();
TDateTime Date();
TDateTime Time();

// Unix time in whole seconds (rounded down).
int64_t DateTimeToUnix(TDateTime value, bool inputIsUTC = true);
TDateTime UnixToDateTime(int64_t seconds, bool returnUTC = true);
TDateTime TimePointToDateTime(std::chrono::system_clock::time_point instant);
std::chrono::system_clock::time_point DateTimeToTimePoint(TDateTime value);

// FILETIME: 100-nanosecond steps since 1601-01-01 UTC. TDateTime carries milliseconds, so the conversion
// from a FILETIME drops the finer digits.
int64_t DateTimeToFileTime(TDateTime value);
TDateTime FileTimeToDateTime(int64_t fileTime);
int64_t UnixToFileTime(int64_t seconds, int64_t nanoseconds = 0) noexcept;

// en-US texts: "m/d/yyyy", "h:nn:ss AM" and their sum; DateTimeToStr leaves the time out at exact midnight.
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);

} // namespace sys
