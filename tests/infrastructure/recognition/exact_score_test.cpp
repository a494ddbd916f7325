#include "infrastructure/recognition/exact_score.h"

#include "support/match_reference.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <limits>
#include <string>
#include <vector>

namespace wendrel {
namespace {

TEST(ExactScore, ThresholdsAreTheFractionsOfTheirDecimalText) {
    const struct {
        double threshold;
        Fraction fraction;
    } cases[] = {
        {0.95, {19, 20}}, {0.9, {9, 10}},   {0.85, {17, 20}},          {1.0, {1, 1}},
        {0.0, {0, 1}},    {-0.5, {-1, 2}},  {0.123456789, {123456789, 1000000000}},
        {2.5, {5, 2}},    {1e-5, {1, 100000}},
    };
    for (const auto& c : cases) EXPECT_EQ(exact_fraction(c.threshold), c.fraction) << c.threshold;
    // Beyond 18 decimals the text is cut upwards: never easier to reach.
    const Fraction tiny = exact_fraction(1.5e-19);
    EXPECT_EQ(tiny, (Fraction{1, 1'000'000'000'000'000'000}));
    EXPECT_THROW(exact_fraction(std::numeric_limits<double>::quiet_NaN()), std::logic_error);
}

// score = X / sqrt(D_T * D_I) against 19/20, at the threshold exactly and one
// step either side in every whole number; the flat rules; thresholds at and
// below zero; sizes whose squares need more than 128 bits.
TEST(ExactScore, DecisionsAreThoseOfTheDefinition) {
    const Fraction t95{19, 20};
    const std::int64_t k = 1'000'003;
    const struct {
        const char* name;
        Fraction t;
        std::int64_t x, d_t, d_i;
        bool found;
    } cases[] = {
        {"exactly at the threshold", t95, 19 * k, 20 * k, 20 * k, true},
        {"numerator one less", t95, 19 * k - 1, 20 * k, 20 * k, false},
        {"numerator one more", t95, 19 * k + 1, 20 * k, 20 * k, true},
        {"window spread one more", t95, 19 * k, 20 * k, 20 * k + 1, false},
        {"window spread one less", t95, 19 * k, 20 * k, 20 * k - 1, true},
        {"template spread one more", t95, 19 * k, 20 * k + 1, 20 * k, false},
        {"negative numerator of the same size", t95, -19 * k, 20 * k, 20 * k, false},
        {"flat template", t95, 0, 0, 20 * k, false},
        {"flat template, threshold below zero", {-1, 2}, 0, 0, 20 * k, false},
        {"flat window", t95, 0, 20 * k, 0, false},
        {"flat window, threshold zero", {0, 1}, 0, 20 * k, 0, true},
        {"anticorrelated, threshold -1/2, inside", {-1, 2}, -1 * k + 1, 2 * k, 2 * k, true},
        {"anticorrelated, threshold -1/2, exactly", {-1, 2}, -1 * k, 2 * k, 2 * k, true},
        {"anticorrelated, threshold -1/2, beyond", {-1, 2}, -1 * k - 1, 2 * k, 2 * k, false},
        {"perfect match, threshold 1", {1, 1}, 7 * k, 7 * k, 7 * k, true},
        {"perfect match, threshold above 1", {1000001, 1000000}, 7 * k, 7 * k, 7 * k, false},
        // 2^61 and around: the squares need 244 bits.
        {"large, at", t95, 19LL << 56, 20LL << 56, 20LL << 56, true},
        {"large, below", t95, (19LL << 56) - 1, 20LL << 56, 20LL << 56, false},
    };
    for (const auto& c : cases) EXPECT_EQ(reaches(c.t, c.x, c.d_t, c.d_i), c.found) << c.name;
}

// A grey picture of one row as BGR.
cv::Mat grey_row(const std::vector<int>& values) {
    cv::Mat m(1, static_cast<int>(values.size()), CV_8UC3);
    for (int x = 0; x < m.cols; ++x) m.at<cv::Vec3b>(0, x) = cv::Vec3b::all(static_cast<unsigned char>(values[x]));
    return m;
}

// Pictures whose score is exactly 4/5: the template's deviations (+-4) plus
// deviations orthogonal to them (+-3) make the window.
TEST(ExactScore, PlacementTermsOfPicturesAtTheThreshold) {
    const cv::Mat templ = grey_row({0, 8, 0, 8});
    const cv::Mat window = grey_row({103, 111, 97, 105});
    const TemplateTerms t = template_terms(templ);
    // As a view two pixels into a larger picture.
    cv::Mat wide(3, 8, CV_8UC3, cv::Scalar::all(50));
    window.copyTo(wide(cv::Rect(2, 1, 4, 1)));
    const cv::Mat view = wide(cv::Rect(1, 1, 6, 2));
    const PlacementTerms p = placement_terms(view, templ, t, {1, 0});
    EXPECT_NEAR(score_value(p.x, t.spread, p.d_window), 0.8, 1e-15);
    EXPECT_TRUE(reaches(exact_fraction(0.8), p.x, t.spread, p.d_window));
    EXPECT_FALSE(reaches(exact_fraction(0.8000001), p.x, t.spread, p.d_window));
    EXPECT_TRUE(reaches(exact_fraction(0.7999999), p.x, t.spread, p.d_window));
    EXPECT_TRUE(testing::exact_found(window, templ, 4, 5));
    EXPECT_FALSE(testing::exact_found(window, templ, 8000001, 10000000));

    // One-pixel template: flat by definition, nothing found even against a
    // threshold below zero; a one-pixel window of a larger template's kind
    // is flat too.
    const cv::Mat one = grey_row({7});
    const TemplateTerms o = template_terms(one);
    EXPECT_EQ(o.spread, 0);
    const PlacementTerms q = placement_terms(view, one, o, {0, 0});
    EXPECT_EQ(q.d_window, 0);
    EXPECT_FALSE(reaches(exact_fraction(-1), q.x, o.spread, q.d_window));
}

}  // namespace
}  // namespace wendrel
