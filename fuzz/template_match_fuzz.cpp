// Template scores, differentially: the transform path (with cut transforms
// reused for a second cut of the same size) and the direct path against the
// scores by definition and against cv::matchTemplate, on random sizes, views
// into larger pictures, flat and half-flat cuts, flat, one-pixel and
// bright low-contrast templates. A score further than 1e-5 from the exact
// one, further from OpenCV's than OpenCV's own rounding allows, or a
// found/not-found decision that differs from OpenCV's where its score is not
// within rounding of the threshold, is a fault.
#include "infrastructure/recognition/image_match.h"
#include "infrastructure/recognition/spectral_match.h"
#include "fuzz_pictures.h"
#include "support/match_reference.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace wendrel;
using fuzzing::Bytes;
using fuzzing::picture;

constexpr double kTolerance = 1e-5;

void check_close(const cv::Mat& ours, const cv::Mat& reference, const cv::Mat& wider) {
    for (int y = 0; y < ours.rows; ++y)
        for (int x = 0; x < ours.cols; ++x) {
            const double allowed = kTolerance + (wider.empty() ? 0 : wider.at<double>(y, x));
            if (!(std::fabs(ours.at<float>(y, x) - reference.at<float>(y, x)) <= allowed)) std::abort();
        }
}

void check(const cv::Mat& cut, const cv::Mat& templ, const cv::Mat& ours) {
    const cv::Mat exact = testing::exact_scores(cut, templ);
    check_close(ours, exact, {});
    cv::Mat theirs;
    cv::matchTemplate(cut, templ, theirs, cv::TM_CCOEFF_NORMED);
    const cv::Mat rounding = testing::opencv_rounding(cut, templ);
    check_close(ours, theirs, rounding);

    const bool varies = has_variation(templ);
    const MatchResult a = best_of(ours, varies), b = best_of(theirs, varies);
    const double tolerance = kTolerance + std::max(rounding.at<double>(a.at), rounding.at<double>(b.at));
    for (const double threshold : {0.85, 0.9, 0.95}) {
        if (std::fabs(b.best - threshold) <= tolerance) continue;  // rounding decides
        if ((a.defined && a.best >= threshold) != (b.defined && b.best >= threshold)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in{data, size};
    const int flags = in.next();
    const cv::Size cut_size(1 + in.next() % 64, 1 + in.next() % 48);
    cv::Size templ_size(1 + in.next() % cut_size.width, 1 + in.next() % cut_size.height);
    if (flags & 1) templ_size = {1, 1};
    const bool low_contrast = flags & 2;
    const int low = low_contrast ? 250 : 0, range = low_contrast ? 6 : 256;

    // The cut, as a view into a larger picture when asked.
    const cv::Point offset = (flags & 4) ? cv::Point(1 + in.next() % 7, 1 + in.next() % 5) : cv::Point();
    const cv::Mat whole = picture(in, cut_size + cv::Size(2 * offset.x, 2 * offset.y), low, range);
    cv::Mat cut = whole(cv::Rect(offset, cut_size));
    const cv::Rect left_half(0, 0, (cut.cols + 1) / 2, cut.rows);
    if (flags & 8) cut(left_half).setTo(cv::Scalar(in.next(), in.next(), in.next()));
    if (flags & 16) cut.setTo(cv::Scalar(in.next(), in.next(), in.next()));

    cv::Mat templ;
    if (flags & 32) {  // cut from the cut
        const cv::Point at(in.next() % (cut_size.width - templ_size.width + 1),
                           in.next() % (cut_size.height - templ_size.height + 1));
        templ = cut(cv::Rect(at, templ_size)).clone();
    } else {
        templ = picture(in, templ_size, low, range);
    }
    if (flags & 64) templ.setTo(cv::Scalar(in.next(), in.next(), in.next()));

    cv::Mat scores;
    if (spectral_fits(cut.size(), templ.size())) {
        CutSpectra spectra(cut);
        const TemplateSpectra ts(templ, spectra);
        ccoeff_normed(spectra, ts, scores);
        check(cut, templ, scores);
        // The same buffers for a second cut of the same size.
        const cv::Mat other = picture(in, cut_size, low, range);
        spectra.assign(other);
        ccoeff_normed(spectra, ts, scores);
        check(other, templ, scores);
    }
    ccoeff_normed_direct(cut, templ, scores);
    check(cut, templ, scores);
    return 0;
}
