#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace wendrel {

// A moment as the local clock shows it.
struct LocalTime {
    std::tm fields{};                   // year, month, day, hour, minute, second
    int millisecond = 0;                // 0..999
    std::chrono::minutes utc_offset{};  // local time minus UTC, summer time included
};

// The local time at `t`, with the offset that the time zone had then.
LocalTime local_time(std::chrono::system_clock::time_point t);

// "2026-12-16T19:22:05+09:00": ISO 8601 to the second with the UTC offset.
std::string iso8601(const LocalTime& t);

// "2026-12-16 19:22:05.123": the stamp of a log line, to the millisecond.
std::string log_stamp(const LocalTime& t);

}  // namespace wendrel
