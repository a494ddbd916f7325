#pragma once

#include <chrono>
#include <string>

namespace wendrel {

// A time span as "mm:ss", whole seconds truncated; a negative or undefined
// span is "00:00", and minutes go past 99 rather than wrap.
std::string format_mmss(std::chrono::duration<double> span);

}  // namespace wendrel
