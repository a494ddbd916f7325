#include "game_frames.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace wendrel::bench {

namespace {

// Uniform noise of the given cell size, smoothly interpolated to full size.
cv::Mat smooth_noise(cv::RNG& rng, cv::Size size, int cell, double amplitude) {
    cv::Mat small(size.height / cell + 2, size.width / cell + 2, CV_32FC3);
    rng.fill(small, cv::RNG::UNIFORM, -amplitude, amplitude);
    cv::Mat big;
    cv::resize(small, big, cv::Size(small.cols * cell, small.rows * cell), 0, 0, cv::INTER_CUBIC);
    return big(cv::Rect(0, 0, size.width, size.height)).clone();
}

cv::Mat textured_background(unsigned seed) {
    const cv::Size size(testing::kFrameWidth, testing::kFrameHeight);
    cv::RNG rng(seed);
    // Broad colour fields.
    cv::Mat field = smooth_noise(rng, size, 240, 70.0) + cv::Scalar::all(120.0);
    // Soft shapes: blurred ellipses and bars of many colours.
    cv::Mat shapes(size, CV_32FC3, cv::Scalar::all(0));
    for (int i = 0; i < 140; ++i) {
        const cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
        const cv::Size axes(rng.uniform(20, 260), rng.uniform(12, 160));
        const cv::Scalar colour(rng.uniform(-70.0, 70.0), rng.uniform(-70.0, 70.0), rng.uniform(-70.0, 70.0));
        if (i % 3 == 0) {
            cv::rectangle(shapes, cv::Rect(centre, axes), colour, cv::FILLED, cv::LINE_AA);
        } else {
            cv::ellipse(shapes, centre, axes, rng.uniform(0.0, 180.0), 0, 360, colour, cv::FILLED, cv::LINE_AA);
        }
    }
    cv::GaussianBlur(shapes, shapes, cv::Size(), 4.0);
    // Fine shading, as on rendered creatures and terrain.
    const cv::Mat detail = smooth_noise(rng, size, 8, 1.5);
    cv::Mat sum = field + shapes + detail;
    cv::Mat out;
    sum.convertTo(out, CV_8UC3);
    return out;
}

}  // namespace

cv::Mat game_like_screen(const testing::GameScreen& screen, unsigned seed) {
    const cv::Mat marks = testing::render_screen(screen);
    const cv::Mat blank = testing::blank_screen();
    // Where the screen differs from the bare fixture background: the marks.
    cv::Mat diff;
    cv::absdiff(marks, blank, diff);
    cv::Mat grey;
    cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
    cv::Mat mask = grey > 0;
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));

    cv::Mat frame = textured_background(seed);
    marks.copyTo(frame, mask);
    return frame;
}

}  // namespace wendrel::bench
