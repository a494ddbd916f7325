#include "utils/local_time.h"

#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace wendrel {
namespace {

using namespace std::chrono;

// 2025-12-06 05:46:40.250 UTC, a Saturday in winter.
const system_clock::time_point kWinter = system_clock::time_point(seconds(1'765'000'000) + milliseconds(250));
// 2025-07-01 12:00:00 UTC, in summer.
const system_clock::time_point kSummer = system_clock::time_point(seconds(1'751'371'200));

struct ZoneCase {
    const char* name;
    const char* tz;
    system_clock::time_point when;
    const char* iso;
    const char* stamp;
};

class LocalTimeInZone : public ::testing::TestWithParam<ZoneCase> {};

// The offset is that of the moment, summer time included, and negative and
// half-hour offsets keep their sign and minutes.
TEST_P(LocalTimeInZone, WritesTheLocalTimeWithItsOffset) {
    const ZoneCase& c = GetParam();
    testing::ScopedTimeZone zone(c.tz);
    const LocalTime local = local_time(c.when);
    EXPECT_EQ(iso8601(local), c.iso);
    EXPECT_EQ(log_stamp(local), c.stamp);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, LocalTimeInZone,
    ::testing::Values(
        ZoneCase{"utc", "UTC0", kWinter, "2025-12-06T05:46:40+00:00", "2025-12-06 05:46:40.250"},
        ZoneCase{"japan", "JST-9", kWinter, "2025-12-06T14:46:40+09:00", "2025-12-06 14:46:40.250"},
        ZoneCase{"newfoundland", "NST3:30", kWinter, "2025-12-06T02:16:40-03:30", "2025-12-06 02:16:40.250"},
        // A moment the C library of Windows refuses to convert.
        ZoneCase{"before_the_epoch", "UTC0", system_clock::time_point(milliseconds(-1)),
                 "1969-12-31T23:59:59+00:00", "1969-12-31 23:59:59.999"}
#ifndef _WIN32
        // An offset beyond 12 hours, and rules for summer time in the TZ
        // text: the C library of Windows (as Wine runs it) reads neither.
        ,
        ZoneCase{"new_year_across_the_date_line", "NZST-13", system_clock::time_point(seconds(1'767'178'800)),
                 "2026-01-01T00:00:00+13:00", "2026-01-01 00:00:00.000"},
        ZoneCase{"central_europe_winter", "CET-1CEST,M3.5.0,M10.5.0/3", kWinter, "2025-12-06T06:46:40+01:00",
                 "2025-12-06 06:46:40.250"},
        ZoneCase{"central_europe_summer", "CET-1CEST,M3.5.0,M10.5.0/3", kSummer, "2025-07-01T14:00:00+02:00",
                 "2025-07-01 14:00:00.000"}
#endif
        ),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wendrel
