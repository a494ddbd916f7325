// Template scores, differentially: the transform path (with cut transforms
// reused for a second cut of the same size) and the direct path against the
// scores by definition and against cv::matchTemplate, on random sizes, views
// into larger pictures, flat and half-flat cuts, flat, one-pixel and
// bright low-contrast templates. The definition is the oracle, at every size:
// a score further than 1e-5 from the exact one (beside the float rounding of
// the transform path), or a found/not-found decision other than the
// definition's where the exact best is not within that of the threshold, is a
// fault. OpenCV's scores are compared where its own rounding is bounded
// (testing::opencv_bound): a score further from OpenCV's than that bound
// allows is a fault too.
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

// Every score of `ours` within `allowed` of `reference`'s; an infinite
// `allowed` leaves the placement out.
void check_close(const cv::Mat& ours, const cv::Mat& reference, const cv::Mat& allowed) {
    for (int y = 0; y < ours.rows; ++y)
        for (int x = 0; x < ours.cols; ++x) {
            const double a = allowed.at<double>(y, x);
            if (std::isinf(a)) continue;
            if (!(std::fabs(double(ours.at<float>(y, x)) - reference.at<float>(y, x)) <= a)) std::abort();
        }
}

// How far the transform path's scores may lie from the exact ones beside
// kTolerance: it correlates in floats, after centring the cut by whole
// numbers (each channel's offset within 1/2 of its mean), and a transform's
// rounding spreads over the whole cut, so each numerator carries about
// 2^-24 * 16 * sqrt(the centred cut's energy * the template's deviation
// energy); divided by the normalisation sqrt(the window's deviation energy *
// the template's), that is the bound below. Far below kTolerance for windows
// of some contrast; large for a near-flat window in a cut of much contrast
// (two black pixels, one of them 2 in one channel, in a cut of noise and
// white: 1e-5 off). Flat windows score 0 by whole numbers, exactly.
cv::Mat transform_rounding(const cv::Mat& cut, cv::Size templ) {
    const double centred = testing::window_energies(cut, cut.size()).deviation.at<double>(0, 0) + 0.75 * cut.total();
    const cv::Mat deviation = testing::window_energies(cut, templ).deviation;
    cv::Mat out(deviation.size(), CV_64F);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            const double d = deviation.at<double>(y, x);
            out.at<double>(y, x) = d < 0.25 ? 0 : std::sqrt(centred / d) * (16.0 / (1 << 24));
        }
    return out;
}

bool one_colour(const cv::Mat& m) {
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            if (m.at<cv::Vec3b>(y, x) != m.at<cv::Vec3b>(0, 0)) return false;
    return true;
}

// The matcher's decision from `ours` against the definition's. Every score of
// ours lies within `allowed` of the exact one (checked before, in double:
// both are floats, so the difference is all but exact), and both maps hold
// the same placements, so the best of ours lies within the largest of
// `allowed` of the exact best; and the exact map's floats lie within 1e-7 of
// the definition's scores. So wherever the exact best lies further than that
// largest plus kTolerance from the threshold, the definition decides alike
// on both sides of it and ours must decide the same; nearer, either decision
// is right.
void check_decisions(const cv::Mat& ours, const cv::Mat& exact, const cv::Mat& allowed, const cv::Mat& templ) {
    double widest = 0;
    cv::minMaxLoc(allowed, nullptr, &widest);
    const double margin = widest + kTolerance;
    const MatchResult a = best_of(ours, has_variation(templ));
    double best = 0;
    cv::minMaxLoc(exact, nullptr, &best);
    for (const double threshold : {0.85, 0.9, 0.95}) {
        if (std::fabs(best - threshold) <= margin) continue;
        const bool want = !one_colour(templ) && best >= threshold;  // a flat template matches nothing
        if ((a.defined && a.best >= threshold) != want) std::abort();
    }
}

// `ours` against the definition (`exact`) within kTolerance plus `rounding`
// (empty: none), every size; then against OpenCV where its rounding is bounded.
// OpenCV's scores are not compared in decisions: where its rounding is
// bounded, the scores are compared, which settles its decisions there;
// elsewhere (flat and near-flat windows and templates, templates of a few
// pixels) nothing bounds its score short of the whole range [-1, 1], so no
// margin about a threshold would hold.
void check(const cv::Mat& cut, const cv::Mat& templ, const cv::Mat& exact, const cv::Mat& ours,
           const cv::Mat& rounding = {}) {
    const cv::Mat allowed = kTolerance + (rounding.empty() ? cv::Mat::zeros(ours.size(), CV_64F) : rounding);
    check_close(ours, exact, allowed);
    check_decisions(ours, exact, allowed, templ);
    cv::Mat theirs;
    cv::matchTemplate(cut, templ, theirs, cv::TM_CCOEFF_NORMED);
    check_close(ours, theirs, allowed + testing::opencv_bound(cut, templ));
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
    const cv::Mat exact = testing::exact_scores(cut, templ);
    if (spectral_fits(cut.size(), templ.size())) {
        CutSpectra spectra(cut);
        const TemplateSpectra ts(templ, spectra);
        ccoeff_normed(spectra, ts, scores);
        check(cut, templ, exact, scores, transform_rounding(cut, templ.size()));
        // The same buffers for a second cut of the same size.
        const cv::Mat other = picture(in, cut_size, low, range);
        spectra.assign(other);
        ccoeff_normed(spectra, ts, scores);
        check(other, templ, testing::exact_scores(other, templ), scores, transform_rounding(other, templ.size()));
    }
    ccoeff_normed_direct(cut, templ, scores);
    check(cut, templ, exact, scores);
    return 0;
}
