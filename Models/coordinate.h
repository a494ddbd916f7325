#pragma once

#include <cstdint>

namespace wendrel {

// A named rectangle of the 1920x1080 frame, half-open: rows top..bottom-1,
// columns left..right-1. Any four integers make one; users decide what a
// rectangle outside the frame or an empty one selects.
struct Coordinate {
    std::int64_t top = 0;
    std::int64_t bottom = 0;
    std::int64_t left = 0;
    std::int64_t right = 0;

    bool operator==(const Coordinate&) const = default;
};

}  // namespace wendrel
