#pragma once

// References for TM_CCOEFF_NORMED scores, for tests and fuzz targets.
//
// exact_scores: the scores by their definition, each window's deviations
// from its means summed in double precision (far below float rounding).
//
// opencv_rounding: how far cv::matchTemplate's own scores may lie from the
// exact ones at each placement. OpenCV correlates raw pixel values in
// floats, so its numerator carries rounding of about 2^-24 * log2(transform)
// times the raw correlation's size; divided by the normalisation, that is
// 2^-24 * 16 * sqrt(raw energy / deviation energy) of the window times that
// of the template. Small for contrasty pictures (~4e-6 for noise), large for
// bright pictures of little contrast (0.02 for values of 250..255).
//
// Header only, so that a fuzz target can use it without the test library.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace wendrel::testing {

inline cv::Mat exact_scores(const cv::Mat& cut, const cv::Mat& templ) {
    cv::Mat t;
    templ.convertTo(t, CV_64FC3);
    t -= cv::mean(t);
    const double t_norm = t.dot(t);
    cv::Mat scores(cut.rows - templ.rows + 1, cut.cols - templ.cols + 1, CV_32F);
    cv::Mat w;
    for (int y = 0; y < scores.rows; ++y) {
        for (int x = 0; x < scores.cols; ++x) {
            cut(cv::Rect(x, y, templ.cols, templ.rows)).convertTo(w, CV_64FC3);
            w -= cv::mean(w);
            const double w_norm = w.dot(w);
            scores.at<float>(y, x) = t_norm == 0   ? 1.f  // OpenCV's rule for a flat template
                                     : w_norm == 0 ? 0.f  // and for a flat window
                                                   : static_cast<float>(w.dot(t) / std::sqrt(w_norm * t_norm));
        }
    }
    return scores;
}

// sqrt(raw energy / deviation energy) of each window of `size` in `picture`
// (CV_64F, one value a placement); infinity for a flat window.
inline cv::Mat conditioning(const cv::Mat& picture, cv::Size size) {
    cv::Mat sum, sqsum;
    cv::integral(picture, sum, sqsum, CV_64F, CV_64F);
    const double area = static_cast<double>(size.area());
    cv::Mat out(picture.rows - size.height + 1, picture.cols - size.width + 1, CV_64F);
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) {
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
            const double deviation = raw - mean2;
            out.at<double>(y, x) = deviation < 0.5 ? INFINITY : std::sqrt(raw / deviation);
        }
    }
    return out;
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

}  // namespace wendrel::testing
