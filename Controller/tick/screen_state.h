#pragma once

namespace wendrel {

// The screen the game shows, as the screen-state machine knows it.
enum class ScreenState { UNKNOWN, SELECT, BEFOREBATTLE, BATTLE, OTHER };

const char* to_string(ScreenState state);

}  // namespace wendrel
