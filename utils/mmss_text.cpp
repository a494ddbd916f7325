#include "utils/mmss_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace wendrel {

std::string format_mmss(std::chrono::duration<double> span) {
    double seconds = std::trunc(span.count());
    if (!(seconds > 0)) seconds = 0;  // negative or NaN
    // Far beyond any battle; keeps the integer arithmetic defined.
    constexpr double kMax = 9.0e18;
    const auto s = static_cast<long long>(std::min(seconds, kMax));
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", s / 60, s % 60);
    return buffer;
}

}  // namespace wendrel
