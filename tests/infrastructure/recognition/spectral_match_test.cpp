#include "infrastructure/recognition/spectral_match.h"

#include "infrastructure/recognition/exact_score.h"

#include "support/frames.h"
#include "support/match_reference.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace wendrel {
namespace {

using testing::exact_scores;
using testing::GameScreen;
using testing::Mark;
using testing::noise;
using testing::opencv_rounding;

// How far our scores may lie from OpenCV's where its own rounding is
// smaller, and from the exact scores.
constexpr double kTolerance = 1e-5;

// TM_CCOEFF_NORMED takes the mean off both the template and each window before correlating, and
// gives a CV_32F score for each placement.
cv::Mat reference_scores(const cv::Mat& cut, const cv::Mat& templ) {
    cv::Mat scores;
    cv::matchTemplate(cut, templ, scores, cv::TM_CCOEFF_NORMED);
    return scores;
}

// Every score within the tolerance of the reference's, widened where given
// (CV_64F, a value for each placement).
::testing::AssertionResult close_to(const cv::Mat& ours, const cv::Mat& theirs, const cv::Mat& wider = {}) {
    // The types have to match as well, since the loop reads both matrices as float.
    if (ours.size() != theirs.size() || ours.type() != theirs.type())
        return ::testing::AssertionFailure() << "sizes " << ours.size() << " and " << theirs.size();
    for (int y = 0; y < ours.rows; ++y) {
        for (int x = 0; x < ours.cols; ++x) {
            const float a = ours.at<float>(y, x), b = theirs.at<float>(y, x);
            const double allowed = kTolerance + (wider.empty() ? 0 : wider.at<double>(y, x));
            // Written as a negated comparison so that a NaN on either side fails; with a plain
            // "greater than" it would pass.
            if (!(std::fabs(a - b) <= allowed))
                return ::testing::AssertionFailure() << "at (" << x << ", " << y << "): " << a << " and " << b;
        }
    }
    return ::testing::AssertionSuccess();
}

cv::Mat spectral_scores(const cv::Mat& cut, const cv::Mat& templ) {
    // The cut's spectra come first because the template's are built for them and fit only cuts of
    // that size.
    const CutSpectra cs(cut);
    cv::Mat scores;
    ccoeff_normed(cs, TemplateSpectra(templ, cs), scores);
    return scores;
}

// Goes straight from the pixels, without spectra; the results are held to the same exact scores as
// the spectral ones.
cv::Mat direct_scores(const cv::Mat& cut, const cv::Mat& templ) {
    cv::Mat scores;
    ccoeff_normed_direct(cut, templ, scores);
    return scores;
}

TEST(SpectralMatch, ScoresAgreeWithThoseOfMatchTemplate) {
    const cv::Mat frame = testing::render_screen(GameScreen{.selection = Mark::full, .picks = {1, 4, 0, 5}});
    const cv::Mat flat(120, 200, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::Mat half_flat = noise({220, 120}, 3);
    // With a template 40 wide, windows starting at columns 0 to 70 are wholly flat and have no
    // contrast to divide by; those from 71 to 109 straddle the edge at column 110.
    half_flat(cv::Rect(0, 0, 110, 120)).setTo(cv::Scalar(10, 200, 30));
    // A region of this picture is used as a cut further down. Its rows do not follow each other
    // directly in memory, so code that ignores the row step would read the wrong pixels.
    const cv::Mat big = noise({300, 200}, 16);
    struct Case {
        const char* what;
        cv::Mat cut;
        cv::Mat templ;
        bool small;  // small enough for the scores by definition in reasonable time
    };
    // The template cut from its cut calls noise twice with one seed, so both pictures are equal
    // and the perfect match lies at (17, 9). The flat cases have no variance in the template or in
    // the window, where the normalised score would be a division by zero.
    const Case cases[] = {
        {"the selection mark in its region", frame(cv::Rect(760, 40, 400, 100)),
         testing::template_picture("recogSensyutu.jpg"), false},
        {"the selection mark in a region drawn generously", frame(cv::Rect(660, 0, 600, 200)),
         testing::template_picture("recogSensyutu.jpg"), false},
        {"a pick number in a slot", frame(cv::Rect(540, 182, 200, 76)), testing::template_picture("num2.jpg"), false},
        {"the result banner over an empty region", frame(cv::Rect(780, 300, 360, 160)),
         testing::template_picture("win.jpg"), false},
        {"noise over noise", noise({250, 77}, 1), noise({44, 44}, 2), false},
        {"a template cut from its cut", noise({257, 131}, 4), noise({257, 131}, 4)(cv::Rect(17, 9, 61, 33)).clone(),
         false},
        {"odd sizes", noise({97, 53}, 5), noise({31, 17}, 6), true},
        {"a template as large as the cut", noise({64, 48}, 7), noise({64, 48}, 8), true},
        {"a one-pixel template", noise({40, 30}, 9), noise({1, 1}, 10), true},
        {"a template of a few pixels", noise({90, 61}, 17), noise({3, 2}, 18), true},
        {"a flat template", noise({200, 80}, 11), cv::Mat(20, 20, CV_8UC3, cv::Scalar(5, 6, 7)), true},
        {"a flat cut", flat, noise({44, 44}, 12), true},
        {"windows half flat", half_flat, noise({40, 40}, 13), true},
        {"dark, low contrast", noise({200, 76}, 14, 0, 3), noise({44, 44}, 15, 0, 3), true},
        {"bright, low contrast", noise({200, 76}, 19, 250, 256), noise({44, 44}, 20, 250, 256), true},
        {"a view into a larger picture", big(cv::Rect(33, 21, 150, 90)), big(cv::Rect(70, 40, 30, 20)).clone(), true},
        {"one row", noise({120, 1}, 22), noise({17, 1}, 23), true},
        {"one column", noise({1, 120}, 24), noise({1, 17}, 25), true},
    };
    for (const auto& c : cases) {
        // Only pairs accepted by spectral_fits are compared, so a case that is refused ends the
        // test instead of being scored.
        ASSERT_TRUE(spectral_fits(c.cut.size(), c.templ.size())) << c.what;
        // OpenCV correlates raw pixel values in floats: where a window is
        // bright and of little contrast, its own rounding shows in its
        // scores (by up to 0.02 in "bright, low contrast"), and the scores
        // may differ by that much.
        const cv::Mat spectral = spectral_scores(c.cut, c.templ);
        EXPECT_TRUE(close_to(spectral, reference_scores(c.cut, c.templ), opencv_rounding(c.cut, c.templ))) << c.what;
        if (c.small) {
            const cv::Mat exact = exact_scores(c.cut, c.templ);
            // The exact scores carry no rounding of OpenCV's, so here the plain tolerance applies,
            // even to the low contrast cases.
            EXPECT_TRUE(close_to(spectral, exact)) << c.what;
            EXPECT_TRUE(close_to(direct_scores(c.cut, c.templ), exact)) << c.what;
        }
    }
}

TEST(SpectralMatch, KeptSpectraServeEveryPairOfTheirSizes) {
    // One cut's spectra with four templates, one template's with four cuts.
    const cv::Mat cut = noise({200, 76}, 21);
    // Used with several templates below; a call that changed it would spoil the scores of the next
    // one.
    const CutSpectra cs(cut);
    cv::Mat scores;
    for (int seed = 0; seed < 4; ++seed) {
        const cv::Mat templ = noise({44, 44}, 30 + seed);
        ccoeff_normed(cs, TemplateSpectra(templ, cs), scores);
        EXPECT_TRUE(close_to(scores, reference_scores(cut, templ))) << seed;
    }
    const cv::Mat templ = noise({44, 44}, 40);
    // Made from the first cut's spectra but used with other cuts: only the size of the cut, 200 by
    // 76, ties the two together.
    const TemplateSpectra ts(templ, cs);
    CutSpectra reused;
    for (int seed = 0; seed < 4; ++seed) {
        const cv::Mat other = noise({200, 76}, 50 + seed);
        reused.assign(other);  // the buffers of the cut before
        ccoeff_normed(reused, ts, scores);
        EXPECT_TRUE(close_to(scores, reference_scores(other, templ))) << seed;
    }
    // Spectra made for cuts of another size are refused.
    const CutSpectra wide(noise({400, 76}, 60));
    EXPECT_THROW(ccoeff_normed(wide, ts, scores), std::logic_error);
    // Spectra that were never given a cut are refused too.
    EXPECT_THROW(ccoeff_normed(CutSpectra(), ts, scores), std::logic_error);
    // The template is 80 high and the cut 76, so it has no placement, and the constructor itself
    // throws.
    EXPECT_THROW(TemplateSpectra(noise({44, 80}, 61), cs), std::logic_error);
}

// Two questions are asked in turn: whether a pair is computed here at all, and if so whether the
// direct way costs less than the spectra. The whole frame is refused although the template would
// fit into it, so spectral_fits weighs more than the bare sizes.
TEST(SpectralMatch, WhichPairsAreComputedHereAndHow) {
    struct Case {
        const char* what;
        cv::Size cut, templ;
        bool fits;
        bool direct;
    };
    const Case cases[] = {
        {"a region a few times its template", {400, 100}, {240, 64}, true, false},
        {"a region many times its template", {600, 200}, {44, 44}, true, false},
        {"a region drawn around a banner", {700, 240}, {280, 96}, true, false},
        {"a one-pixel template", {200, 76}, {1, 1}, true, true},
        {"a template of a few pixels", {200, 76}, {3, 2}, true, true},
        {"a cut smaller than its template", {30, 30}, {44, 44}, false, false},
        {"smaller in one direction only", {100, 30}, {44, 44}, false, false},
        {"a whole frame for a small template", {1920, 1080}, {44, 44}, false, false},
        {"an empty template", {100, 100}, {0, 0}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spectral_fits(c.cut, c.templ), c.fits) << c.what;
        // The second question is put only for pairs that are accepted; for the others the direct
        // column has no meaning.
        if (c.fits) {
            EXPECT_EQ(direct_is_cheaper(c.cut, c.templ), c.direct) << c.what;
        }
    }
}

TEST(SpectralMatch, PictureSumsAreExact) {
    const cv::Mat flat(37, 53, CV_8UC3, cv::Scalar(255, 254, 253));
    const PictureSums f = picture_sums(flat);
    EXPECT_EQ(f.area, 37 * 53);
    EXPECT_EQ(f.sum[0], 255 * 37 * 53);
    // The sum of squares is 193550 * 1961 = 379551550, which still fits an int but is more than a
    // float can hold exactly.
    EXPECT_EQ(f.sqsum, (255 * 255 + 254 * 254 + 253 * 253) * 37 * 53);
    EXPECT_EQ(f.spread(), 0);
    cv::Mat one_off = flat.clone();
    // The smallest possible change, one channel of the last pixel lowered by one, has to give a
    // spread above zero; rounded sums could lose it.
    one_off.at<cv::Vec3b>(36, 52)[2] = 252;
    EXPECT_GT(picture_sums(one_off).spread(), 0);
}

// The transforms' numerators lie within correlation_error of the exact ones,
// with room to spare, on the pictures that make the rounding worst: the
// extremes of the range in a pattern (all the energy the planes can hold, in
// every frequency), noise over the whole range, a cut flat but for one
// level of noise beside a bright corner (a small local spread against a
// large norm), and the largest transforms the matcher takes. The room (four
// orders of magnitude; more than five are seen) is what the fallback of the
// decisions rests on.
TEST(SpectralMatch, NumeratorsLieWellWithinTheirRoundingBound) {
    const auto checker = [](cv::Size size, int cell) {
        cv::Mat m(size, CV_8UC3);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                m.at<cv::Vec3b>(y, x) = ((x / cell + y / cell) % 2) ? cv::Vec3b(255, 0, 255) : cv::Vec3b(0, 255, 0);
        return m;
    };
    cv::Mat flat_corner = noise({200, 76}, 31, 127, 129);
    flat_corner(cv::Rect(150, 0, 50, 30)).setTo(cv::Scalar(255, 255, 255));
    struct Pair {
        std::string name;
        cv::Mat cut, templ;
        int step;  // every step-th placement checked, across and down
    };
    const std::vector<Pair> pairs{
        {"extremes in a pattern", checker({200, 76}, 1), checker({44, 44}, 2), 1},
        {"noise over the whole range", noise({200, 76}, 32), noise({44, 44}, 33), 1},
        {"flat but for noise, a bright corner", flat_corner, noise({44, 44}, 34), 1},
        {"a large transform of extremes", checker({640, 240}, 3), checker({280, 96}, 1), 23},
        {"a large transform of noise", noise({640, 240}, 35), noise({280, 96}, 36), 23},
    };
    for (const Pair& p : pairs) {
        const CutSpectra cs(p.cut);
        const TemplateSpectra ts(p.templ, cs);
        cv::Mat num;
        correlation(cs, ts, num);
        const double bound = correlation_error(cs, ts);
        const TemplateTerms terms = template_terms(p.templ);
        double worst = 0;
        for (int y = 0; y <= p.cut.rows - p.templ.rows; y += p.step)
            for (int x = 0; x <= p.cut.cols - p.templ.cols; x += p.step) {
                const PlacementTerms at = placement_terms(p.cut, p.templ, terms, {x, y});
                const double exact = static_cast<double>(at.x) / static_cast<double>(terms.area);
                worst = std::max(worst, std::fabs(static_cast<double>(num.at<float>(y, x)) - exact));
            }
        EXPECT_LT(worst * 10000, bound) << p.name << ": worst " << worst << " against " << bound;
    }
}

}  // namespace
}  // namespace wendrel
