/*
 * Gives each screen state its enumerator name as a string literal, and "?" for a value outside the
 * five enumerators.
 */
#include "Controller/tick/screen_state.h"

namespace wendrel {

const char* to_string(ScreenState state) {
    switch (state) {
        case ScreenState::UNKNOWN: return "UNKNOWN";
        case ScreenState::SELECT: return "SELECT";
        case ScreenState::BEFOREBATTLE: return "BEFOREBATTLE";
        case ScreenState::BATTLE: return "BATTLE";
        case ScreenState::OTHER: return "OTHER";
    }
    return "?";
}

}  // namespace wendrel
