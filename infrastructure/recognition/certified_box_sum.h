#pragma once

// The index arithmetic of integral images and of maps laid out row after
// row: the one place where a box's sum is read from its four corners.

#include <opencv2/core/types.hpp>

#include <cstddef>

namespace wendrel::certified {

// The sum over the box of width `w` at column `x` from the rows of an
// integral image at the box's top (`top`) and just below its bottom
// (`bottom`).
template <class T>
inline T box_sum(const T* top, const T* bottom, std::size_t x, std::size_t w) {
    return bottom[x + w] - bottom[x] - top[x + w] + top[x];
}

// An integral image of `stride` values a row (one more than the picture's
// width), the picture's top row at row 1.
template <class T>
struct IntegralRows {
    const T* data = nullptr;
    std::size_t stride = 0;

    const T* row(int y) const { return data + static_cast<std::size_t>(y) * stride; }
    // The rows at the top of a box of height `h` starting at row `y`, and
    // just below it.
    const T* top(int y) const { return row(y); }
    const T* bottom(int y, int h) const { return row(y + h); }
    T box(int x, int y, int w, int h) const {
        return box_sum(top(y), bottom(y, h), static_cast<std::size_t>(x), static_cast<std::size_t>(w));
    }
};

// The place of (x, y) in a map `width` values a row.
inline std::size_t map_index(int x, int y, std::size_t width) {
    return static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
}
inline std::size_t map_index(cv::Point p, std::size_t width) { return map_index(p.x, p.y, width); }

}  // namespace wendrel::certified
