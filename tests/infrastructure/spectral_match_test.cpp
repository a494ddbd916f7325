/*
 * Holds scores computed from stored spectra to the exact float bits of OpenCV's matchTemplate with
 * TM_CCOEFF_NORMED. cut_spectra and template_spectra each transform one image for the size of the
 * other, ccoeff_normed combines the two, and same_bits compares the result with reference_scores.
 * spectral_fits tells beforehand which pairs of sizes this path takes. The last test goes through
 * ImageRecognizer with rendered frames and compares the best score alone.
 */
#include "infrastructure/spectral_match.h"

#include "infrastructure/image_recognizer.h"
#include "support/frames.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wendrel {
namespace {

using testing::GameScreen;
using testing::Mark;

cv::Mat reference_scores(const cv::Mat& cut, const cv::Mat& templ) {
    cv::Mat scores;
    cv::matchTemplate(cut, templ, scores, cv::TM_CCOEFF_NORMED);
    return scores;
}

// Scores equal to the bit: the same floats, NaN where OpenCV has NaN.
::testing::AssertionResult same_bits(const cv::Mat& a, const cv::Mat& b) {
    // This check must come first: the loops walk b by the rows and columns of a, so a smaller b
    // would be read past its end.
    if (a.size() != b.size() || a.type() != b.type())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (int y = 0; y < a.rows; ++y) {
        // Bytes are compared because NaN == NaN is false, while two NaNs of one bit pattern must
        // count as equal here. Going row by row allows for padding between the rows of a Mat.
        if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) {
            for (int x = 0; x < a.cols; ++x) {
                if (std::memcmp(&a.at<float>(y, x), &b.at<float>(y, x), sizeof(float)) != 0)
                    return ::testing::AssertionFailure() << "at (" << x << ", " << y << "): " << a.at<float>(y, x)
                                                         << " and " << b.at<float>(y, x);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// A fixed seed gives the same picture on each call with the same size and range. The upper bound
// is exclusive: the defaults yield 0 to 255, and a range of (0, 3) yields 0, 1 and 2.
cv::Mat noise(cv::Size size, int seed, int low = 0, int high = 256) {
    cv::Mat m(size, CV_8UC3);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(m, cv::RNG::UNIFORM, low, high);
    return m;
}

TEST(SpectralMatch, ScoresEqualThoseOfMatchTemplateToTheBit) {
    const cv::Mat frame = testing::render_screen(GameScreen{.selection = Mark::full, .picks = {1, 4, 0, 5}});
    const cv::Mat flat(120, 200, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::Mat half_flat = noise({220, 120}, 3);
    // The left 110 of 220 columns get one colour. For a template 40 wide, windows starting at x 0
    // to 70 are wholly flat, 71 to 109 straddle the edge, and those from 110 on hold only noise.
    half_flat(cv::Rect(0, 0, 110, 120)).setTo(cv::Scalar(10, 200, 30));
    struct Case {
        const char* what;
        cv::Mat cut;
        cv::Mat templ;
    };
    const Case cases[] = {
        {"the selection mark in its region", frame(cv::Rect(760, 40, 400, 100)),
         testing::template_picture("recogSensyutu.jpg")},
        {"a pick number in a slot", frame(cv::Rect(540, 182, 200, 76)), testing::template_picture("num2.jpg")},
        {"the result banner over an empty region", frame(cv::Rect(780, 300, 360, 160)),
         testing::template_picture("win.jpg")},
        {"noise over noise", noise({250, 77}, 1), noise({44, 44}, 2)},
        {"a template cut from its cut", noise({257, 131}, 4), noise({257, 131}, 4)(cv::Rect(17, 9, 61, 33)).clone()},
        {"odd sizes", noise({97, 53}, 5), noise({31, 17}, 6)},
        {"a template as large as the cut", noise({64, 48}, 7), noise({64, 48}, 8)},
        {"a one-pixel template", noise({40, 30}, 9), noise({1, 1}, 10)},
        {"a flat template", noise({200, 80}, 11), cv::Mat(20, 20, CV_8UC3, cv::Scalar(5, 6, 7))},
        {"a flat cut", flat, noise({44, 44}, 12)},
        {"windows half flat", half_flat, noise({40, 40}, 13)},
        {"dark, low contrast", noise({200, 76}, 14, 0, 3), noise({44, 44}, 15, 0, 3)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(spectral_fits(c.cut.size(), c.templ.size())) << c.what;
        // The sizes are passed crosswise, each image with the size of its partner, because both
        // spectra must be made for one common transform size before they can be combined.
        const cv::Mat scores = ccoeff_normed(cut_spectra(c.cut, c.templ.size()), template_spectra(c.templ, c.cut.size()));
        EXPECT_TRUE(same_bits(scores, reference_scores(c.cut, c.templ))) << c.what;
    }
}

TEST(SpectralMatch, KeptSpectraServeEveryPairOfTheirSizes) {
    // One cut's spectra with four templates, one template's with four cuts.
    const cv::Mat cut = noise({200, 76}, 21);
    for (int seed = 0; seed < 4; ++seed) {
        const cv::Mat templ = noise({44, 44}, 30 + seed);
        const CutSpectra cs = cut_spectra(cut, templ.size());
        EXPECT_TRUE(same_bits(ccoeff_normed(cs, template_spectra(templ, cut.size())), reference_scores(cut, templ)));
    }
    const cv::Mat templ = noise({44, 44}, 40);
    // Made once, before the loop, and used for four cuts of one size, so scores that depended on
    // an earlier cut would show up in a later turn.
    const TemplateSpectra ts = template_spectra(templ, cut.size());
    for (int seed = 0; seed < 4; ++seed) {
        const cv::Mat other = noise({200, 76}, 50 + seed);
        EXPECT_TRUE(same_bits(ccoeff_normed(cut_spectra(other, templ.size()), ts), reference_scores(other, templ)));
    }
    // Spectra made for another transform size are refused.
    const cv::Mat wide = noise({400, 76}, 60);
    EXPECT_THROW(ccoeff_normed(cut_spectra(wide, templ.size()), ts), std::logic_error);
}

TEST(SpectralMatch, PairsOutsideOneBlockAreLeftToMatchTemplate) {
    struct Case {
        const char* what;
        cv::Size cut, templ;
        bool fits;
    };
    // The template must lie inside the cut in both directions: {100, 30} has width to spare for
    // {44, 44}, but only 30 rows where 44 are needed. Lying inside is not enough, as the whole
    // frame with a small template shows.
    const Case cases[] = {
        {"a region a few times its template", {400, 100}, {240, 64}, true},
        {"a cut smaller than its template", {30, 30}, {44, 44}, false},
        {"smaller in one direction only", {100, 30}, {44, 44}, false},
        {"a whole frame for a small template", {1920, 1080}, {44, 44}, false},
        {"an empty template", {100, 100}, {0, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(spectral_fits(c.cut, c.templ), c.fits) << c.what;
}

// The recogniser's scores, through whichever path each test takes, equal
// those of matchTemplate over the same cut.
TEST(SpectralMatch, TheRecognisersScoresAreThoseOfMatchTemplate) {
    testing::TempDir dir;
    testing::install_game_files(dir.path());
    ImageRecognizer rec(dir.path());
    const GameScreen screens[] = {
        GameScreen{},
        GameScreen{.selection = Mark::weak, .picks = {1, 4, 0, 5}},
        GameScreen{.battle = true, .win_left = true},
    };
    for (const GameScreen& screen : screens) {
        const cv::Mat frame = testing::as_received(testing::render_screen(screen));
        // score takes no frame of its own, so the frame has to be set first. The same Mat feeds
        // the reference below, so both sides see the same pixels.
        rec.setImg(frame);
        for (const TemplateTest* test : tick_tests().all()) {
            const TestScore score = rec.score(*test);
            // The region comes from the recogniser's own table and is resolved against the frame's
            // size, so the reference covers the place the test looks at.
            const cv::Mat cut = frame(region_rect(rec.coords.at(test->region), frame.size()));
            double best = 0;
            const cv::Mat templ = cv::imread((dir / "image" / test->templ).string(), cv::IMREAD_COLOR);
            cv::minMaxLoc(reference_scores(cut, templ), nullptr, &best);
            // No tolerance is needed: minMaxLoc widens the largest float to double without
            // rounding, so equal floats stay equal.
            EXPECT_EQ(score.best, best) << test->label;
        }
    }
}

}  // namespace
}  // namespace wendrel
