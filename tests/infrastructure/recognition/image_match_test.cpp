#include "infrastructure/recognition/image_match.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace wendrel {
namespace {

TEST(ImageMatch, VariationIsTheExactAnswer) {
    cv::Mat one_off(56, 92, CV_8UC3, cv::Scalar(1, 254, 0));
    one_off.at<cv::Vec3b>(55, 91)[1] = 253;
    const cv::Mat big(200, 300, CV_8UC3, cv::Scalar(7, 8, 9));
    struct Case {
        const char* what;
        cv::Mat picture;
        bool varies;
    };
    const Case cases[] = {
        // Floating sums give this picture a standard deviation of 2.7e-6 in
        // its green channel.
        {"one colour, rounding in its sums", cv::Mat(56, 92, CV_8UC3, cv::Scalar(1, 254, 0)), false},
        {"one colour", cv::Mat(20, 20, CV_8UC3, cv::Scalar(90, 90, 90)), false},
        {"one pixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)), false},
        {"one pixel off in one channel", one_off, true},
        {"a flat view into a larger picture", big(cv::Rect(10, 20, 30, 40)), false},
        {"empty", cv::Mat(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_variation(c.picture), c.varies) << c.what;
}

// A template of one colour is found nowhere, also where OpenCV's scores,
// thrown off by rounding in its template's deviation, reach 1.
TEST(ImageMatch, AFlatTemplateIsNeverFound) {
    const cv::Mat templ(56, 92, CV_8UC3, cv::Scalar(1, 254, 0));
    cv::Mat cut(96, 152, CV_8UC3);
    cv::RNG(1).fill(cut, cv::RNG::UNIFORM, 0, 256);
    EXPECT_FALSE(best_match(cut, templ, has_variation(templ)).defined);
}

}  // namespace
}  // namespace wendrel
