/*
 * Checks the waits between attempts to reconnect: the nominal schedule, the random spread around
 * it and the limits of both. Fixed random sources make the spread exact; the default source is
 * only sampled.
 */
#include "Controller/run/reconnect_waits.h"

#include <gtest/gtest.h>

#include <vector>

namespace wendrel {
namespace {

using namespace std::chrono_literals;

TEST(ReconnectWaits, ScheduleAndJitterBounds) {
    struct Case {
        int attempt;
        std::chrono::milliseconds nominal;
    };
    // The wait doubles from 1 s and stops at 10 s, where attempt 5 would give 16 s. Attempt 0
    // counts as the first, and 1000 shows that the doubling does not overflow.
    const std::vector<Case> cases = {{0, 1000ms}, {1, 1000ms}, {2, 2000ms}, {3, 4000ms},
                                     {4, 8000ms}, {5, 10000ms}, {6, 10000ms}, {1000, 10000ms}};
    for (const Case& c : cases) {
        EXPECT_EQ(ReconnectWaits::nominal(c.attempt), c.nominal) << c.attempt;
        // The random source at its ends and in the middle: -20 %, +20 %, exact.
        EXPECT_EQ(ReconnectWaits([] { return 0.0; })(c.attempt), c.nominal * 8 / 10) << c.attempt;
        // For attempt 3 the sources 0.0, 0.5 and 1.0 give 3200, 4000 and 4800 ms.
        EXPECT_EQ(ReconnectWaits([] { return 0.5; })(c.attempt), c.nominal) << c.attempt;
        EXPECT_EQ(ReconnectWaits([] { return 1.0; })(c.attempt), c.nominal * 12 / 10) << c.attempt;
        // A source out of its range stays within the bounds.
        EXPECT_EQ(ReconnectWaits([] { return 7.0; })(c.attempt), c.nominal * 12 / 10) << c.attempt;
        EXPECT_EQ(ReconnectWaits([] { return -1.0; })(c.attempt), c.nominal * 8 / 10) << c.attempt;
    }
}

TEST(ReconnectWaits, DefaultSourceSpreadsTheWaitsWithinTwentyPercent) {
    const ReconnectWaits waits;
    std::chrono::milliseconds lowest = 1h, highest = 0ms;
    for (int i = 0; i < 200; ++i) {
        const auto w = waits(5);
        lowest = std::min(lowest, w);
        highest = std::max(highest, w);
    }
    // The spread is applied after the cap, so a wait may exceed 10 s.
    EXPECT_GE(lowest, 8000ms);
    EXPECT_LE(highest, 12000ms);
    EXPECT_LT(lowest, highest);  // not all alike
}

}  // namespace
}  // namespace wendrel
