// Screenshot bytes: the checks of EncodedFrame, a full decode and a partial
// one. Errors the program expects (AppError) are fine; a crash, a sanitizer
// report or regions that differ from the full decode are faults.
#include "utils/app_error.h"
#include "utils/encoded_frame.h"
#include "utils/image_data.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using wendrel::AppError;
    using wendrel::EncodedFrame;
    try {
        (void)wendrel::decode_image_bytes({data, size});
    } catch (const AppError&) {
    }
    try {
        const EncodedFrame frame = EncodedFrame::from_bytes(std::vector<unsigned char>(data, data + size));
        const int w = frame.width(), h = frame.height();
        const cv::Rect rects[] = {{-3, -2, 11, 7}, {w / 2 - 5, h / 3, 13, 9}, {w - 4, h - 3, 9, 9}, {w / 3, 0, 1, h}};
        const std::vector<cv::Mat> pieces = frame.decode_regions(rects);
        const cv::Mat full = frame.decode_full();
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const cv::Rect inside = rects[i] & cv::Rect(0, 0, w, h);
            if (inside.empty() != pieces[i].empty()) std::abort();
            if (!inside.empty() && cv::norm(pieces[i], full(inside), cv::NORM_INF) != 0) std::abort();
        }
    } catch (const AppError&) {
    }
    return 0;
}
