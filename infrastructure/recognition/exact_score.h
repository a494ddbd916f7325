#pragma once

// The TM_CCOEFF_NORMED decision "score >= threshold" by its definition, in
// whole numbers only. For a placement with n pixels a channel, the
// template's channel sums S_c and the window's s_c:
//
//   X   = n * sum(T * I) - sum_c S_c * s_c
//   D_T = n * (sum of T^2) - sum_c S_c^2
//   D_I = n * (sum of I^2) - sum_c s_c^2
//   score = X / sqrt(D_T * D_I)
//
// and with the threshold as the fraction a/b of its decimal text (0.95 is
// 19/20), score >= a/b is compared as b^2 X^2 against a^2 D_T D_I with
// nothing rounded. The flat rules are those of the scores: a template of one
// colour matches nothing, a window of one colour scores 0.
//
// Pure functions; the pictures are 8-bit BGR.

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <cstdint>

namespace wendrel {

// A threshold as the exact fraction of its shortest decimal text: 0.95 is
// 19/20, 0.9 is 9/10, 1 is 1/1. `den` is positive. A text with more than 18
// decimals (no threshold in use) is cut to 18 decimals, rounded up.
struct Fraction {
    std::int64_t num = 0;
    std::int64_t den = 1;
    bool operator==(const Fraction&) const = default;
};
Fraction exact_fraction(double threshold);

// The whole-number parts of one placement's score.
struct PlacementTerms {
    std::int64_t x = 0;         // X
    std::int64_t d_window = 0;  // D_I
};

// Whether X / sqrt(d_templ * d_window) >= threshold, by the rules of the
// scores: false for a flat template (d_templ 0), and a flat window
// (d_window 0) scores 0.
bool reaches(const Fraction& threshold, std::int64_t x, std::int64_t d_templ, std::int64_t d_window);

// The score as a double, for reports only (never for a decision): 0 for a
// flat window, NaN for a flat template.
double score_value(std::int64_t x, std::int64_t d_templ, std::int64_t d_window);

// The template's own sums that every placement needs.
struct TemplateTerms {
    std::int64_t area = 0;
    std::int64_t sum[3] = {0, 0, 0};
    std::int64_t sqsum = 0;
    std::int64_t spread = 0;  // D_T, the template's spread (see PictureSums)
};
TemplateTerms template_terms(const cv::Mat& templ);

// X and D_I of the template placed at `at` inside `image` (which holds it
// there), computed pixel by pixel.
PlacementTerms placement_terms(const cv::Mat& image, const cv::Mat& templ, const TemplateTerms& terms, cv::Point at);

}  // namespace wendrel
