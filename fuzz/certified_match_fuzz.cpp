// Decisions by bounds, differentially: the matcher's decision for random
// sizes and contents (views into larger pictures, flat and half-flat cuts,
// the template planted in the cut, mixed with noise, or repeated) against
// the definition in whole numbers, by every way of deciding (the bounds with
// and without the transforms as a fallback, with a witness), at thresholds
// made on purpose to lie next to the score of the planted placement. Any
// difference is a fault. The definition is checked in turn against OpenCV
// where OpenCV's rounding is bounded: at each such placement whose OpenCV
// score lies further than the bound from the threshold, the two must decide
// alike.
#include "infrastructure/recognition/certified_match.h"
#include "infrastructure/recognition/image_match.h"
#include "infrastructure/recognition/spectral_match.h"
#include "fuzz_pictures.h"
#include "support/match_reference.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

using namespace wendrel;
using fuzzing::Bytes;
using fuzzing::picture;

// OpenCV's decision at each placement where its rounding is bounded and its
// score lies further than the bound from the threshold, against the
// definition's at that placement. Elsewhere (flat and near-flat windows and
// templates, templates of a few pixels: see testing::opencv_bound) nothing
// bounds OpenCV's score short of its whole range [-1, 1], so no margin about
// the threshold holds and OpenCV is not asked: the definition alone decides
// there.
void compare_with_opencv(const cv::Mat& cut, const cv::Mat& templ, double threshold, const Fraction& t) {
    const cv::Mat bound = testing::opencv_bound(cut, templ);
    double least = 0;
    cv::minMaxLoc(bound, &least);
    if (std::isinf(least)) return;
    cv::Mat theirs;
    cv::matchTemplate(cut, templ, theirs, cv::TM_CCOEFF_NORMED);
    for (int y = 0; y < theirs.rows; ++y)
        for (int x = 0; x < theirs.cols; ++x) {
            // Beside the bound, a floor of what it leaves out.
            const double r = 1e-4 + bound.at<double>(y, x);
            const double s = theirs.at<float>(y, x);
            if (std::isinf(r) || std::fabs(s - threshold) <= r) continue;  // rounding may decide there
            const cv::Mat window = cut(cv::Rect(cv::Point(x, y), templ.size()));
            if ((s >= threshold) != testing::exact_found(window, templ, t.num, t.den)) std::abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in{data, size};
    const int flags = in.next() | (in.next() << 8);
    const cv::Size cut_size(1 + in.next() % 56, 1 + in.next() % 40);
    cv::Size templ_size(1 + in.next() % std::min(cut_size.width, 40), 1 + in.next() % std::min(cut_size.height, 30));
    if (flags & 1) templ_size = {1, 1};
    const bool low_contrast = flags & 2;
    const int low = low_contrast ? 250 : 0, range = low_contrast ? 6 : 256;

    const cv::Point offset = (flags & 4) ? cv::Point(1 + in.next() % 7, 1 + in.next() % 5) : cv::Point();
    cv::Mat whole = picture(in, cut_size + cv::Size(2 * offset.x, 2 * offset.y), low, range);
    cv::Mat cut = whole(cv::Rect(offset, cut_size));
    if (flags & 8) cut(cv::Rect(0, 0, (cut.cols + 1) / 2, cut.rows)).setTo(cv::Scalar(in.next(), in.next(), in.next()));
    if (flags & 16) cut.setTo(cv::Scalar(in.next(), in.next(), in.next()));

    cv::Mat templ = picture(in, templ_size, low, range);
    if (flags & 64) templ.setTo(cv::Scalar(in.next(), in.next(), in.next()));
    if (flags & 512) {  // a pattern repeated over the whole cut
        const cv::Mat tile = picture(in, {1 + in.next() % 6, 1 + in.next() % 6}, low, range);
        cv::Mat tiled;
        cv::repeat(tile, cut.rows / tile.rows + 1, cut.cols / tile.cols + 1, tiled);
        tiled(cv::Rect(cv::Point(), cut_size)).copyTo(cut);
        templ = cut(cv::Rect(cv::Point(), templ_size)).clone();
    }
    const cv::Point planted(in.next() % (cut_size.width - templ_size.width + 1),
                            in.next() % (cut_size.height - templ_size.height + 1));
    if (flags & 32) {  // the template planted, perhaps mixed with the cut's noise
        const cv::Rect at(planted, templ_size);
        if (flags & 128) {
            cv::Mat mixed;
            cv::addWeighted(templ, 1.0 - (in.next() % 64) / 256.0, cut(at), (in.next() % 64) / 256.0, 0, mixed);
            mixed.copyTo(cut(at));
        } else {
            templ.copyTo(cut(at));
        }
    }

    // The threshold: a short decimal, or the planted placement's own score
    // cut to a few decimals and nudged one step either way.
    const TemplateTerms terms = template_terms(templ);
    const PlacementTerms pt = placement_terms(cut, templ, terms, planted);
    double threshold = (in.next() % 2001 - 1000) / 1000.0;
    if ((flags & 256) && terms.spread > 0 && pt.d_window > 0) {
        const double s = score_value(pt.x, terms.spread, pt.d_window);
        const int decimals = 2 + in.next() % 3;
        const double step = std::pow(10.0, -decimals);
        threshold = std::round(s / step + (in.next() % 3 - 1)) * step;
        threshold = std::round(threshold * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
    }
    const Fraction t = exact_fraction(threshold);
    const bool want = testing::exact_found(cut, templ, t.num, t.den);

    const CutSums sums(cut);
    const TemplateBlocks blocks(templ, std::vector<int>{1 + in.next() % 16, 1 + in.next() % 64, 1 + in.next() % 256});
    cv::Mat num;
    NumeratorSource numerators;
    DecisionLimits limits;
    if (spectral_fits(cut.size(), templ.size())) {
        limits.transform_work = 1;
        numerators = [&]() -> Numerators {
            const CutSpectra cs(cut);
            const TemplateSpectra ts(templ, cs);
            correlation(cs, ts, num);
            return {&num, correlation_error(cs, ts)};
        };
    }
    const std::vector<cv::Point> witnesses{planted, planted + cv::Point(1, 0)};
    for (const double factor : {0.0, std::numeric_limits<double>::infinity()}) {
        limits.fallback_factor = factor;
        limits.use_witnesses = false;
        if (decide_placements(sums, blocks, t, {}, limits, numerators).found != want) std::abort();
        limits.use_witnesses = true;
        if (decide_placements(sums, blocks, t, witnesses, limits, numerators).found != want) std::abort();
    }
    compare_with_opencv(cut, templ, threshold, t);
    return 0;
}
