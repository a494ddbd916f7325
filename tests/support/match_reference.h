#pragma once

// References for TM_CCOEFF_NORMED scores, for tests and fuzz targets.
//
// exact_scores: the scores by their definition, each window's sums in whole
// numbers (only the final division rounded, far below float rounding).
//
// opencv_rounding: how far cv::matchTemplate's own scores may lie from the
// exact ones at each placement. OpenCV correlates raw pixel values in
// floats, so its numerator carries rounding of about 2^-24 * log2(transform)
// times the raw correlation's size; divided by the normalisation, that is
// 2^-24 * 16 * sqrt(raw energy / deviation energy) of the window times that
// of the template. Small for contrasty pictures (~4e-6 for noise), large for
// bright pictures of little contrast (0.02 for values of 250..255).
//
// opencv_bound: the same estimate where it holds for any picture, infinity
// where nothing bounds OpenCV's score (see there).
//
// Header only, so that a fuzz target can use it without the test library.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstddef>
#include <vector>

namespace wendrel::testing {

inline cv::Mat exact_scores(const cv::Mat& cut, const cv::Mat& templ) {
    // In whole numbers, for a window of n pixels a channel with channel sums
    // s_c against the template's S_c: X = n * sum(I * T) - sum_c S_c * s_c,
    // D_I = n * sum(I^2) - sum_c s_c^2, D_T likewise; the score is
    // X / sqrt(D_T * D_I), the only rounding that of the last division.
    using Big = long long;
    const int n = templ.rows * templ.cols;
    const int row_values = 3 * templ.cols;
    std::vector<int> t(3 * static_cast<std::size_t>(n));
    Big t_sum[3] = {0, 0, 0}, t_sq = 0;
    for (int y = 0; y < templ.rows; ++y) {
        const unsigned char* p = templ.ptr<unsigned char>(y);
        for (int i = 0; i < row_values; ++i) {
            t[static_cast<std::size_t>(y * row_values + i)] = p[i];
            t_sum[i % 3] += p[i];
            t_sq += p[i] * p[i];
        }
    }
    const Big d_t = n * t_sq - (t_sum[0] * t_sum[0] + t_sum[1] * t_sum[1] + t_sum[2] * t_sum[2]);
    cv::Mat scores(cut.rows - templ.rows + 1, cut.cols - templ.cols + 1, CV_32F);
    for (int y = 0; y < scores.rows; ++y) {
        for (int x = 0; x < scores.cols; ++x) {
            Big w_sum[3] = {0, 0, 0}, w_sq = 0, products = 0;
            for (int v = 0; v < templ.rows; ++v) {
                const unsigned char* p = cut.ptr<unsigned char>(y + v) + 3 * x;
                const int* q = t.data() + static_cast<std::size_t>(v * row_values);
                Big s0 = 0, s1 = 0, s2 = 0, sq = 0, pr = 0;
                for (int i = 0; i < row_values; i += 3) {
                    s0 += p[i];
                    s1 += p[i + 1];
                    s2 += p[i + 2];
                    sq += p[i] * p[i] + p[i + 1] * p[i + 1] + p[i + 2] * p[i + 2];
                    pr += p[i] * q[i] + p[i + 1] * q[i + 1] + p[i + 2] * q[i + 2];
                }
                w_sum[0] += s0;
                w_sum[1] += s1;
                w_sum[2] += s2;
                w_sq += sq;
                products += pr;
            }
            const Big d_i = n * w_sq - (w_sum[0] * w_sum[0] + w_sum[1] * w_sum[1] + w_sum[2] * w_sum[2]);
            const Big num = n * products - (t_sum[0] * w_sum[0] + t_sum[1] * w_sum[1] + t_sum[2] * w_sum[2]);
            scores.at<float>(y, x) =
                d_t == 0   ? 1.f  // OpenCV's rule for a flat template
                : d_i == 0 ? 0.f  // and for a flat window
                           : static_cast<float>(static_cast<double>(num) /
                                                (std::sqrt(static_cast<double>(d_t)) * std::sqrt(static_cast<double>(d_i))));
        }
    }
    return scores;
}

// The raw energy (sum of squared values) and the deviation energy (sum of
// squared deviations from the channel means) of each window of `size` in
// `picture`, all channels together (CV_64F, one value a placement).
struct WindowEnergies {
    cv::Mat raw;
    cv::Mat deviation;
};
inline WindowEnergies window_energies(const cv::Mat& picture, cv::Size size) {
    cv::Mat sum, sqsum;
    cv::integral(picture, sum, sqsum, CV_64F, CV_64F);
    const double area = static_cast<double>(size.area());
    WindowEnergies out{cv::Mat(picture.rows - size.height + 1, picture.cols - size.width + 1, CV_64F),
                       cv::Mat(picture.rows - size.height + 1, picture.cols - size.width + 1, CV_64F)};
    for (int y = 0; y < out.raw.rows; ++y) {
        for (int x = 0; x < out.raw.cols; ++x) {
            double raw = 0, mean2 = 0;
            for (int k = 0; k < 3; ++k) {
                const auto box = [&](const cv::Mat& m) {
                    return m.at<cv::Vec3d>(y, x)[k] - m.at<cv::Vec3d>(y, x + size.width)[k] -
                           m.at<cv::Vec3d>(y + size.height, x)[k] + m.at<cv::Vec3d>(y + size.height, x + size.width)[k];
                };
                const double s = box(sum);
                raw += box(sqsum);
                mean2 += s * s / area;
            }
            out.raw.at<double>(y, x) = raw;
            out.deviation.at<double>(y, x) = raw - mean2;
        }
    }
    return out;
}

// sqrt(raw energy / deviation energy) of each window of `size` in `picture`
// (CV_64F, one value a placement); infinity for a flat window.
inline cv::Mat conditioning(const cv::Mat& picture, cv::Size size) {
    const WindowEnergies e = window_energies(picture, size);
    cv::Mat out(e.raw.size(), CV_64F);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            const double deviation = e.deviation.at<double>(y, x);
            out.at<double>(y, x) = deviation < 0.25 ? INFINITY : std::sqrt(e.raw.at<double>(y, x) / deviation);
        }
    return out;
}

// Whether some placement of `templ` over `cut` scores at least num/den, by
// the definition in whole numbers (128 bits: pictures of a few thousand
// pixels and thresholds of a few decimals), with the rules of the scores: a
// flat template matches nothing, a flat window scores 0. `at` receives a
// placement that reaches it.
inline bool exact_found(const cv::Mat& cut, const cv::Mat& templ, long long num, long long den,
                        cv::Point* at = nullptr) {
    using Big = __int128;
    const Big n = static_cast<Big>(templ.rows) * templ.cols;
    Big t_sum[3] = {0, 0, 0}, t_sq = 0;
    for (int y = 0; y < templ.rows; ++y)
        for (int x = 0; x < templ.cols; ++x)
            for (int k = 0; k < 3; ++k) {
                const Big v = templ.at<cv::Vec3b>(y, x)[k];
                t_sum[k] += v;
                t_sq += v * v;
            }
    const Big d_t = n * t_sq - (t_sum[0] * t_sum[0] + t_sum[1] * t_sum[1] + t_sum[2] * t_sum[2]);
    if (d_t == 0) return false;
    for (int py = 0; py + templ.rows <= cut.rows; ++py)
        for (int px = 0; px + templ.cols <= cut.cols; ++px) {
            Big w_sum[3] = {0, 0, 0}, w_sq = 0, products = 0;
            for (int y = 0; y < templ.rows; ++y)
                for (int x = 0; x < templ.cols; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const Big v = cut.at<cv::Vec3b>(py + y, px + x)[k];
                        w_sum[k] += v;
                        w_sq += v * v;
                        products += v * templ.at<cv::Vec3b>(y, x)[k];
                    }
            const Big d_i = n * w_sq - (w_sum[0] * w_sum[0] + w_sum[1] * w_sum[1] + w_sum[2] * w_sum[2]);
            const Big x = n * products - (t_sum[0] * w_sum[0] + t_sum[1] * w_sum[1] + t_sum[2] * w_sum[2]);
            bool reached;
            if (d_i == 0) {
                reached = num <= 0;
            } else if (num > 0) {
                reached = x > 0 && x * x * den * den >= static_cast<Big>(num) * num * d_t * d_i;
            } else {
                reached = x >= 0 || x * x * den * den <= static_cast<Big>(num) * num * d_t * d_i;
            }
            if (reached) {
                if (at) *at = cv::Point(px, py);
                return true;
            }
        }
    return false;
}

inline cv::Mat opencv_rounding(const cv::Mat& cut, const cv::Mat& templ) {
    const double t = conditioning(templ, templ.size()).at<double>(0, 0);
    if (std::isinf(t))  // a flat template: OpenCV's rule for it rests on its own rounding
        return cv::Mat(cut.rows - templ.rows + 1, cut.cols - templ.cols + 1, CV_64F, cv::Scalar(INFINITY));
    cv::Mat bound = conditioning(cut, templ.size()) * (t * 16.0 / (1 << 24));
    // A flat window scores 0 by both counts.
    cv::Mat flat = bound == INFINITY;
    bound.setTo(0, flat);
    return bound;
}

// How far cv::matchTemplate's score may lie from the exact one at each
// placement, for any picture; infinity where nothing bounds it.
//
// OpenCV correlates the raw values through float transforms of blocks of the
// cut, and a transform's rounding spreads over its whole block: each raw
// correlation is off by up to about 2^-24 * 16 * sqrt(raw energy of the cut *
// raw energy of the template), however little of that energy lies in the
// window (a dark window beside a bright part of the cut, or a window of a
// few pixels, is off by up to 90 times opencv_rounding's estimate). Divided
// by the normalisation sqrt(deviation energy of the window * that of the
// template), that bounds the score's error. Fuzzing put the errors seen at a
// quarter of this bound at most.
//
// Infinite where OpenCV's score is no rounded value of the exact one:
// - a flat template or window: OpenCV's rule for it rests on a difference of
//   rounded sums (the squares less the mean's square) coming out exactly
//   zero; where it does not, the score is one rounding error divided by
//   another, anything in [-1, 1];
// - a bound above 1/16, i.e. a near-flat window or template: the estimate is
//   of first order only, and OpenCV turns a quotient above 1.125 into 0, a
//   jump of the whole score (a near-flat 21x3 template scores 0 on its own
//   copy), whereas within 1/16 of a score in [-1, 1] no quotient reaches
//   1.125;
// - a template of fewer than 9 pixels: its windows hold so little of the
//   cut's energy that the bound says little there, and the game's templates
//   are hundreds of pixels.
inline cv::Mat opencv_bound(const cv::Mat& cut, const cv::Mat& templ) {
    cv::Mat bound(cut.rows - templ.rows + 1, cut.cols - templ.cols + 1, CV_64F, cv::Scalar(INFINITY));
    const double t = conditioning(templ, templ.size()).at<double>(0, 0);
    if (templ.total() < 9 || std::isinf(t)) return bound;
    const double cut_raw = window_energies(cut, cut.size()).raw.at<double>(0, 0);
    const cv::Mat deviation = window_energies(cut, templ.size()).deviation;
    for (int y = 0; y < bound.rows; ++y)
        for (int x = 0; x < bound.cols; ++x) {
            const double d = deviation.at<double>(y, x);
            if (d < 0.25) continue;  // flat
            const double b = std::sqrt(cut_raw / d) * (t * 16.0 / (1 << 24));
            if (b <= 1.0 / 16) bound.at<double>(y, x) = b;
        }
    return bound;
}

}  // namespace wendrel::testing
