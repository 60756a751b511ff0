/*
 * Converts between TDateTime, calendar fields, Unix seconds, FILETIME ticks, system_clock instants
 * and en-US text. Decoding goes through Split, which checks the range and rounds to whole
 * milliseconds. Shifts between time scales are done on an integer count of milliseconds from
 * 1899-12-30, which FromTotalMSecs turns back into a double. Now takes the instant from the
 * installed clock and shifts it by the installed zone's offset; Date and Time each cut their part
 * out of Now. Clock and zone are process-wide state behind one mutex, which is released before
 * either is called.
 */
#include "platform/sys/DateUtils.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"

#include <cmath>
#include <ctime>
#include <mutex>

namespace sys {

namespace {

inline constexpr const char *SInvalidDateTimeValue = "Invalid date and time value";
// 1601-01-01 as days from 1899-12-30.
constexpr int64_t FileTimeDateDelta = -109205;

// Days from 1970-01-01 of a proleptic Gregorian date (valid for every year).
int64_t DaysFromCivil(int64_t y, int m, int d) noexcept {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the March-based year, from 0: 1 March gives 2 / 5 = 0, 1 January gives 1532 / 5 =
    // 306. For 1970-01-01 the era is 4, yoe 369 and doe 135080, so the result is 584388 + 135080 -
    // 719468 = 0.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, with the same March-based years and 400-year eras of 146097 days.
void CivilFromDays(int64_t z, int &year, int &month, int &day) noexcept {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days so far, so that dividing by 365 gives a year of 0..399. The last
    // term matters on the era's final day: doe 146096 would otherwise give 146000 / 365 = 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Rounds towards negative infinity, where / rounds towards zero: -1 by 1000 gives -1, not 0.
// Instants before an epoch depend on this.
int64_t FloorDiv(int64_t a, int64_t b) noexcept {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// A date-time as a day number (from 1899-12-30) and the milliseconds of its time of day.
struct TDayTime {
    int64_t days;
    int64_t msecs;
};

TDayTime Split(TDateTime value) {
    const double v = value.Value;
    // Beyond +-1e7 days lies no date of the years 1..9999; it also keeps the rounding below defined.
    if (!std::isfinite(v) || std::fabs(v) > 1e7)
        throw EConvertError(SInvalidDateTimeValue);
    // Truncation and fabs read the sign as belonging to the day only: -1.25 becomes day -1 and
    // 21600000 ms, which is 06:00 on that day.
    TDayTime dt{static_cast<int64_t>(std::trunc(v)), 0};
    dt.msecs = std::llround(std::fabs(v - std::trunc(v)) * static_cast<double>(MSecsPerDay));
    // The rounding above can reach a full 86400000 ms; carrying it keeps msecs below one day for
    // every caller.
    if (dt.msecs >= MSecsPerDay) {
        dt.msecs -= MSecsPerDay;
        ++dt.days;
    }
    return dt;
}

// Inverse of Split. Before day 0 the time is subtracted, since the fraction is read without its
// sign: day -1 with 21600000 ms gives -1.25.
TDateTime Join(int64_t days, int64_t msecs) noexcept {
    const double time = static_cast<double>(msecs) / static_cast<double>(MSecsPerDay);
    return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

// Milliseconds counted forward from 1899-12-30 00:00, and back.
int64_t TotalMSecs(TDateTime value) {
    const TDayTime dt = Split(value);
    return dt.days * MSecsPerDay + dt.msecs;
}

TDateTime FromTotalMSecs(int64_t msecs) noexcept {
    // Flooring keeps the remainder in 0..MSecsPerDay-1, as Join needs: -64800000 ms gives day -1
    // and 21600000 ms.
    const int64_t days = FloorDiv(msecs, MSecsPerDay);
    return Join(days, msecs - days * MSecsPerDay);
}

constexpr int64_t UnixDeltaMSecs = static_cast<int64_t>(UnixDateDelta) * MSecsPerDay;

class TSystemTimeZone final : public TTimeZone {
public:
    int64_t UtcOffsetAt(int64_t unixUtcSeconds) const override {
        const std::time_t t = static_cast<std::time_t>(unixUtcSeconds);
        std::tm parts{};
        if (!localtime_r(&t, &parts))
            return 0;
        return parts.tm_gmtoff;
    }
};

// An empty clock stands for the system clock and a null zone for the system zone; lock guards
// both.
struct TClockState {
    std::mutex lock;
    TClock clock;
    std::shared_ptr<const TTimeZone> zone;
};

TClockState &State() {
    static TClockState state;
    return state;
}

std::shared_ptr<const TTimeZone> SystemZone() {
    static const auto zone = std::make_shared<const TSystemTimeZone>();
    return zone;
}

std::string Pad(int value, int digits) {
    return Format("%.*d", digits, value);
}

} // namespace

bool IsLeapYear(int year) noexcept {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInAMonth(int year, int month) noexcept {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime &date) noexcept {
    // DaysInAMonth returns 0 for a bad month, and date is left untouched on failure.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
        return false;
    date = static_cast<double>(DaysFromCivil(year, month, day) + static_cast<int64_t>(UnixDateDelta));
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime &time) noexcept {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        return false;
    const int64_t total = ((static_cast<int64_t>(hour) * 60 + min) * 60 + sec) * 1000 + msec;
    time = static_cast<double>(total) / static_cast<double>(MSecsPerDay);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime date;
    if (!TryEncodeDate(year, month, day, date))
        throw EConvertError(texts::SDateEncodeError);
    return date;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime time;
    if (!TryEncodeTime(hour, min, sec, msec, time))
        throw EConvertError(texts::STimeEncodeError);
    return time;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
    const TDateTime date = EncodeDate(year, month, day);
    const TDateTime time = EncodeTime(hour, min, sec, msec);
    // Same sign rule as Join: 1899-12-28 18:00 is -2 - 0.75 = -2.75.
    return date.Value >= 0 ? date.Value + time.Value : date.Value - time.Value;
}

void DecodeDate(TDateTime value, int &year, int &month, int &day) {
    CivilFromDays(Split(value).days - static_cast<int64_t>(UnixDateDelta), year, month, day);
}

void DecodeTime(TDateTime value, int &hour, int &min, int &sec, int &msec) {
    int64_t ms = Split(value).msecs;
    msec = static_cast<int>(ms % 1000);
    ms /= 1000;
    sec = static_cast<int>(ms % 60);
    ms /= 60;
    min = static_cast<int>(ms % 60);
    hour = static_cast<int>(ms / 60);
}

void DecodeDateTime(TDateTime value, int &year, int &month, int &day, int &hour, int &min, int &sec,
                    int &msec) {
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, min, sec, msec);
}

int DayOfWeek(TDateTime value) {
    // 1899-12-30 was a Saturday.
    const int64_t days = Split(value).days;
    // The remainder is negative before day 0, so 7 is added first: day 0 gives 13 % 7 + 1 = 7,
    // Saturday, and day -1 gives 12 % 7 + 1 = 6, Friday.
    return static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
}

TDateTime DateOf(TDateTime value) {
    return static_cast<double>(Split(value).days);
}

TDateTime TimeOf(TDateTime value) {
    return Join(0, Split(value).msecs);
}

TClock SetClock(TClock clock) {
    std::lock_guard guard(State().lock);
    std::swap(State().clock, clock);
    return clock;
}

int64_t TTimeZone::UtcOffsetForLocal(int64_t local) const {
    // Real zones change their offset at most once a day, so the offsets a day before and a day after are
    // the only candidates; a candidate fits when the instant it gives has that offset.
    const int64_t before = UtcOffsetAt(local - 86400);
    const int64_t after = UtcOffsetAt(local + 86400);
    // The earlier offset is tried first, so it wins when a local time occurs twice. If clocks go
    // from +3600 to +7200 at 01:00 UTC, local 02:30 is skipped: neither candidate fits, and the
    // fallback gives 01:30 UTC.
    if (UtcOffsetAt(local - before) == before)
        return before;
    if (UtcOffsetAt(local - after) == after)
        return after;
    return before;
}

std::shared_ptr<const TTimeZone> SetLocalTimeZone(std::shared_ptr<const TTimeZone> zone) {
    std::lock_guard guard(State().lock);
    std::swap(State().zone, zone);
    return zone;
}

std::shared_ptr<const TTimeZone> LocalTimeZone() {
    std::lock_guard guard(State().lock);
    // The returned shared_ptr keeps the zone alive for the caller even if SetLocalTimeZone
    // replaces it meanwhile.
    return State().zone ? State().zone : SystemZone();
}

TDateTime ToLocalTime(TDateTime utc) {
    const int64_t ms = TotalMSecs(utc);
    // The zone expects seconds since 1970, so the 1899-based count is shifted first; the offset is
    // then applied to the milliseconds, which keeps the fraction of a second.
    const int64_t offset = LocalTimeZone()->UtcOffsetAt(FloorDiv(ms - UnixDeltaMSecs, 1000));
    return FromTotalMSecs(ms + offset * 1000);
}

TDateTime ToUniversalTime(TDateTime local) {
    const int64_t ms = TotalMSecs(local);
    const int64_t offset = LocalTimeZone()->UtcOffsetForLocal(FloorDiv(ms - UnixDeltaMSecs, 1000));
    return FromTotalMSecs(ms - offset * 1000);
}

TDateTime TimePointToDateTime(std::chrono::system_clock::time_point instant) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch()).count();
    return FromTotalMSecs(ms + UnixDeltaMSecs);
}

std::chrono::system_clock::time_point DateTimeToTimePoint(TDateTime value) {
    return std::chrono::system_clock::time_point(
        std::chrono::milliseconds(TotalMSecs(value) - UnixDeltaMSecs));
}

TDateTime NowUTC() {
    TClock clock;
    {
        std::lock_guard guard(State().lock);
        // The copy lets the clock run outside the lock, so a clock that itself calls SetClock or
        // LocalTimeZone does not deadlock on the non-recursive mutex.
        clock = State().clock;
    }
    return TimePointToDateTime(clock ? clock() : std::chrono::system_clock::now());
}

TDateTime Now() {
    return ToLocalTime(NowUTC());
}
TDateTime Date() {
    return DateOf(Now());
}
TDateTime Time() {
    return TimeOf(Now());
}

int64_t DateTimeToUnix(TDateTime value, bool inputIsUTC) {
    if (!inputIsUTC)
        value = ToUniversalTime(value);
    // Half a second before 1970 gives -1, not 0.
    return FloorDiv(TotalMSecs(value) - UnixDeltaMSecs, 1000);
}

TDateTime UnixToDateTime(int64_t seconds, bool returnUTC) {
    const TDateTime utc = FromTotalMSecs(seconds * 1000 + UnixDeltaMSecs);
    return returnUTC ? utc : ToLocalTime(utc);
}

int64_t DateTimeToFileTime(TDateTime value) {
    // The delta is negative, so subtracting it moves the origin back to 1601: 1970-01-01 becomes
    // 25569 + 109205 = 134774 days. One millisecond is 10000 ticks.
    return (TotalMSecs(value) - FileTimeDateDelta * MSecsPerDay) * 10000;
}

TDateTime FileTimeToDateTime(int64_t fileTime) {
    return FromTotalMSecs(FloorDiv(fileTime, 10000) + FileTimeDateDelta * MSecsPerDay);
}

int64_t UnixToFileTime(int64_t seconds, int64_t nanoseconds) noexcept {
    // Works on integers throughout, so it keeps the 100 ns steps that a detour through TDateTime
    // would lose. Negative nanoseconds round down: -1 gives one tick less.
    return (seconds + (static_cast<int64_t>(UnixDateDelta) - FileTimeDateDelta) * 86400) * 10000000 +
           FloorDiv(nanoseconds, 100);
}

std::string DateToStr(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return Format("%d/%d/%s", m, d, Pad(y, 4));
}

std::string TimeToStr(TDateTime value) {
    int h, n, s, ms;
    DecodeTime(value, h, n, s, ms);
    // Hours 0 and 12 both show as 12, told apart by AM and PM; 13 shows as 1.
    const int h12 = h % 12 == 0 ? 12 : h % 12;
    return Format("%d:%s:%s %s", h12, Pad(n, 2), Pad(s, 2), h < 12 ? "AM" : "PM");
}

std::string DateTimeToStr(TDateTime value) {
    Split(value); // rejects values that are no date
    if (value.Value == std::trunc(value.Value))
        return DateToStr(value);
    return DateToStr(value) + " " + TimeToStr(value);
}

} // namespace sys
