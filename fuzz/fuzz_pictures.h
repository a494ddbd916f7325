#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

namespace wendrel::fuzzing {

// Reads the input as a stream of bytes, zero past its end.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    int next() { return at < size ? data[at++] : 0; }
};

// A picture of the given size whose pixels come from the input, squeezed into
// [low, low + range).
inline cv::Mat picture(Bytes& in, cv::Size size, int low, int range) {
    cv::Mat m(size, CV_8UC3);
    for (int y = 0; y < m.rows; ++y) {
        auto* p = m.ptr<unsigned char>(y);
        for (int x = 0; x < 3 * m.cols; ++x) p[x] = static_cast<unsigned char>(low + in.next() % range);
    }
    return m;
}

}  // namespace wendrel::fuzzing
