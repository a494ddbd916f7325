#pragma once

#include "support/temp_dir.h"
#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <chrono>

namespace wendrel::testing {

// 2025-12-06 14:46:40 in Japan ("JST-9"), 05:46:40 UTC: a moment whose local
// date and time a log's tests know.
inline constexpr std::chrono::system_clock::time_point kJapanAfternoon{std::chrono::seconds(1'765'000'000)};

// A test of a file the program writes under a fresh base directory `dir_`,
// with Japan's local time for the test's life. Single-threaded: the time zone
// is the process's.
class JapanLogTest : public ::testing::Test {
protected:
    ScopedTimeZone zone_{"JST-9"};
    TempDir dir_;
};

}  // namespace wendrel::testing
