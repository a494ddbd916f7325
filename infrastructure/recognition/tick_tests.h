#pragma once

#include <array>
#include <string>
#include <vector>

namespace wendrel {

// One template test: does image/<templ> show inside region `region` of a frame
// with a score at or above `threshold`?
struct TemplateTest {
    std::string label;  // how a tool names the test to the streamer
    std::string templ;
    std::string region;
    double threshold;
};

// Every test a tick of the screen-state machine makes, in one table. The
// controller and the selection reader read their tests from here, and a
// calibration tool lists the same entries with their live scores.
struct TickTests {
    TemplateTest selection_enter;  // entering the selection screen, or staying in it (step 1)
    TemplateTest selection_stay;   // still on the selection screen after reading the picks (step 3)
    TemplateTest battle;           // a battle has begun
    TemplateTest win_left;         // the result banner on the left: a win
    TemplateTest win_right;        // on the right: a loss
    // picks[p][s]: the number p+1 in party slot s (0..5).
    std::array<std::array<TemplateTest, 6>, 4> picks;

    // Every entry above, in that order (picks by pick, then by slot).
    std::vector<const TemplateTest*> all() const;
    // Whether the test is one of `picks` (it reads a pick number, not the
    // screen).
    bool is_pick_test(const TemplateTest& test) const;
};

const TickTests& tick_tests();

}  // namespace wendrel
