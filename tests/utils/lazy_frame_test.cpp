#include "utils/lazy_frame.h"

#include "support/frames.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <vector>

namespace wendrel {
namespace {

using testing::GameScreen;
using testing::Mark;
using testing::same_pixels;

// Whatever is asked in whatever order, a part of the frame holds exactly the
// pixels of the full decode: rectangles inside others, equal ones, ones that
// reach past an edge, and ones asked for after the rest was decoded.
TEST(LazyFrame, EveryPartEqualsTheFullDecode) {
    const std::vector<unsigned char> jpeg =
        testing::encode_jpeg(testing::render_screen(GameScreen{.selection = Mark::full, .picks = {1, 4, 0, 5}}));
    const cv::Mat full = cv::imdecode(jpeg, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    const cv::Rect whole(0, 0, full.cols, full.rows);

    const std::vector<cv::Rect> prepared = {
        {160, 40, 720, 830},  {540, 182, 200, 76},  // the second inside the first
        {540, 182, 200, 76},                        // the same again
        {1850, 1000, 200, 200},                     // past the right and bottom edges
        {-30, -7, 61, 13},                          // before the left and top edges
    };
    const std::vector<cv::Rect> later = {
        {700, 300, 33, 9},     // inside a prepared part
        {3, 1070, 1917, 10},   // nowhere decoded yet
        {1000, 600, 0, 10},    // empty
        {5000, 5000, 10, 10},  // outside the frame
    };
    for (const bool prepare_first : {true, false}) {
        const LazyFrame frame(EncodedFrame::from_bytes(jpeg));
        EXPECT_EQ(frame.size(), full.size());
        if (prepare_first) frame.prepare(prepared);
        for (const auto* list : {&prepared, &later}) {
            for (const cv::Rect& r : *list) {
                const cv::Rect clipped = r & whole;
                const cv::Mat expected = clipped.empty() ? cv::Mat() : full(clipped);
                EXPECT_TRUE(same_pixels(frame.pixels(r), expected)) << r << (prepare_first ? " prepared" : "");
            }
        }
        EXPECT_TRUE(same_pixels(frame.full(), full));
        EXPECT_TRUE(same_pixels(frame.pixels(prepared[0]), full(prepared[0])));
    }
}

TEST(LazyFrame, CopiesAreTheSameFrame) {
    const cv::Mat decoded(20, 30, CV_8UC3, cv::Scalar(1, 2, 3));
    const LazyFrame a(decoded);
    const LazyFrame b = a;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == LazyFrame(decoded));
    EXPECT_EQ(a.pixels(cv::Rect(0, 0, 30, 20)).data, decoded.data);
    EXPECT_TRUE(LazyFrame().empty());
}

}  // namespace
}  // namespace wendrel
