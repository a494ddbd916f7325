#pragma once

#include <cmath>

namespace wendrel::certified {

// A root taken in floats (four at a time in a vector, where doubles go two
// at a time), made an upper bound of the exact root of `v`: `v` is 0 or at
// least 1e-12 (a widening of a whole number of at least 1; never a float's
// subnormal) and below a float's range, so its rounding to a float and the
// float root each lie within 2^-24 of their value, which a widening by 2^-20
// covers with room (certified_match.md, "The error budget").
inline double root_above(double v) {
    return static_cast<double>(std::sqrt(static_cast<float>(v))) * (1 + 0x1p-20);
}

}  // namespace wendrel::certified
