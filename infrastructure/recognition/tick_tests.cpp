/*
 * Builds one table of template tests on first use and hands every caller the same constant object.
 * The pointers from all() and the identity check in is_pick_test() both refer to entries inside
 * the table they are called on, so neither carries over to a copy of it.
 */
#include "infrastructure/recognition/tick_tests.h"

namespace wendrel {

namespace {

TickTests make_tick_tests() {
    TickTests t{
        .selection_enter = {"selection screen (enter)", "recogSensyutu.jpg", "sensyutu", 0.95},
        .selection_stay = {"selection screen (stay)", "recogSensyutu.jpg", "sensyutu", 0.9},
        .battle = {"battle", "recogBattle.jpg", "battle", 0.9},
        .win_left = {"win (left)", "win.jpg", "winleft", 0.9},
        .win_right = {"loss (right)", "win.jpg", "winright", 0.9},
        .picks = {},
    };
    for (int p = 0; p < 4; ++p) {
        for (int s = 0; s < 6; ++s) {
            // For p = 2 and s = 4 this gives "pick 3 in slot 5", num3.jpg and region banme5.
            t.picks[static_cast<std::size_t>(p)][static_cast<std::size_t>(s)] = {
                "pick " + std::to_string(p + 1) + " in slot " + std::to_string(s + 1),
                "num" + std::to_string(p + 1) + ".jpg", "banme" + std::to_string(s + 1), 0.85};
        }
    }
    return t;
}

}  // namespace

std::vector<const TemplateTest*> TickTests::all() const {
    std::vector<const TemplateTest*> out{&selection_enter, &selection_stay, &battle, &win_left, &win_right};
    for (const auto& pick : picks)
        for (const auto& slot : pick) out.push_back(&slot);
    return out;
}

// Compares addresses, not contents: an equal copy of an entry yields false.
bool TickTests::is_pick_test(const TemplateTest& test) const {
    for (const auto& pick : picks)
        for (const auto& slot : pick)
            if (&slot == &test) return true;
    return false;
}

const TickTests& tick_tests() {
    static const TickTests tests = make_tick_tests();
    return tests;
}

}  // namespace wendrel
