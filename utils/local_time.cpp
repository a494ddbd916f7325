#include "utils/local_time.h"

#include <cstdio>
#include <cstdlib>

namespace wendrel {
namespace {

// Days since 1970-01-01 of the broken-down date, whatever the time zone.
std::chrono::sys_days civil_days(const std::tm& t) {
    return std::chrono::sys_days(std::chrono::year(t.tm_year + 1900) / std::chrono::month(t.tm_mon + 1) /
                                 std::chrono::day(t.tm_mday));
}

// The UTC fields of a moment from the calendar alone, for the moments the C
// library will not convert (Windows refuses every one before 1970).
std::tm utc_from_calendar(std::chrono::sys_seconds t) {
    using namespace std::chrono;
    const sys_days day = floor<days>(t);
    const year_month_day date(day);
    const hh_mm_ss<seconds> time(t - day);
    std::tm out{};
    out.tm_year = static_cast<int>(date.year()) - 1900;
    out.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    out.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    out.tm_hour = static_cast<int>(time.hours().count());
    out.tm_min = static_cast<int>(time.minutes().count());
    out.tm_sec = static_cast<int>(time.seconds().count());
    out.tm_wday = static_cast<int>(weekday(day).c_encoding());
    out.tm_yday = static_cast<int>((day - sys_days(date.year() / January / 1)).count());
    return out;
}

// The broken-down time read as if it were UTC.
std::chrono::seconds as_if_utc(const std::tm& t) {
    using namespace std::chrono;
    return duration_cast<seconds>(civil_days(t).time_since_epoch()) + hours(t.tm_hour) + minutes(t.tm_min) +
           seconds(t.tm_sec);
}

}  // namespace

LocalTime local_time(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Whole seconds rounded down, also before the epoch, and the rest.
    const auto secs = floor<seconds>(t);
    const std::time_t whole = static_cast<std::time_t>(secs.time_since_epoch().count());
    LocalTime out;
    std::tm utc{};
#ifdef _WIN32
    const bool converted = localtime_s(&out.fields, &whole) == 0 && gmtime_s(&utc, &whole) == 0;
#else
    const bool converted = localtime_r(&whole, &out.fields) != nullptr && gmtime_r(&whole, &utc) != nullptr;
#endif
    if (!converted) {
        // Written in UTC rather than as the C library's leftovers.
        out.fields = utc_from_calendar(secs);
        utc = out.fields;
    }
    out.millisecond = static_cast<int>(duration_cast<milliseconds>(t - secs).count());
    // The two readings of the same moment differ by the offset. Neither the
    // C library's "%z" (a zone name with some Windows runtimes) nor tm_gmtoff
    // (POSIX only) serves on every platform.
    out.utc_offset = duration_cast<minutes>(as_if_utc(out.fields) - as_if_utc(utc));
    return out;
}

std::string iso8601(const LocalTime& t) {
    const auto offset = t.utc_offset.count();
    const long long magnitude = std::llabs(static_cast<long long>(offset));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld", t.fields.tm_year + 1900,
                  t.fields.tm_mon + 1, t.fields.tm_mday, t.fields.tm_hour, t.fields.tm_min, t.fields.tm_sec,
                  offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return buffer;
}

std::string log_stamp(const LocalTime& t) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.fields.tm_year + 1900,
                  t.fields.tm_mon + 1, t.fields.tm_mday, t.fields.tm_hour, t.fields.tm_min, t.fields.tm_sec,
                  t.millisecond);
    return buffer;
}

}  // namespace wendrel
