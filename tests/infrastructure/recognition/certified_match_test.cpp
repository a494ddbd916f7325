#include "infrastructure/recognition/certified_match.h"

#include "infrastructure/recognition/spectral_match.h"
#include "support/frames.h"
#include "support/match_reference.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace wendrel {
namespace {

using testing::noise;

// Noise in blocks of `block` pixels, as the game's marks are drawn.
cv::Mat block_noise(cv::Size size, int block, int seed) {
    cv::Mat small = noise({(size.width + block - 1) / block, (size.height + block - 1) / block}, seed);
    cv::Mat big;
    cv::repeat(small, 1, 1, big);
    cv::Mat out(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) out.at<cv::Vec3b>(y, x) = small.at<cv::Vec3b>(y / block, x / block);
    return out;
}

struct Case {
    std::string name;
    cv::Mat cut;
    cv::Mat templ;
    double threshold;
    cv::Point planted{-1, -1};  // where the template was put, if anywhere
};

// The threshold as a short decimal just above (up) or at most (down) a
// score: a near miss and a near hit.
double decimal_near(double score, bool up) {
    return (up ? std::ceil(score * 1e6 + 0.5) : std::floor(score * 1e6 - 0.5)) / 1e6;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    const cv::Size templ_size(36, 20);
    const cv::Mat templ = block_noise(templ_size, 4, 11);

    // A smooth background with the mark, as a game frame shows it.
    cv::Mat smooth(90, 160, CV_8UC3);
    for (int y = 0; y < smooth.rows; ++y)
        for (int x = 0; x < smooth.cols; ++x)
            smooth.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<unsigned char>(40 + x / 2),
                                                   static_cast<unsigned char>(90 + y), static_cast<unsigned char>(200 - x));
    out.push_back({"smooth background, no mark", smooth.clone(), templ, 0.9});
    cv::Mat marked = smooth.clone();
    templ.copyTo(marked(cv::Rect({57, 31}, templ_size)));
    out.push_back({"smooth background with the mark", marked, templ, 0.95, {57, 31}});

    // The mark mixed with another noise: its exact score, and thresholds
    // just above it (a near miss) and just below (a near hit).
    cv::Mat mixed = smooth.clone();
    cv::Mat blend;
    cv::addWeighted(templ, 0.8, block_noise(templ_size, 2, 12), 0.2, 0, blend);
    blend.copyTo(mixed(cv::Rect({20, 50}, templ_size)));
    const TemplateTerms terms = template_terms(templ);
    const PlacementTerms at = placement_terms(mixed, templ, terms, {20, 50});
    const double score = score_value(at.x, terms.spread, at.d_window);
    out.push_back({"near miss just under the threshold", mixed, templ, decimal_near(score, true)});
    out.push_back({"near hit just over the threshold", mixed, templ, decimal_near(score, false), {20, 50}});

    // Hostile: a pattern repeated across the whole cut, and a flat picture
    // but for noise of one level.
    cv::Mat tiled;
    cv::repeat(block_noise({12, 10}, 2, 13), 9, 14, tiled);
    out.push_back({"repeated pattern", tiled, tiled(cv::Rect(5, 3, 36, 20)).clone(), 0.9, {5, 3}});
    out.push_back({"flat but for noise", noise({160, 90}, 14, 127, 129), templ, 0.9});
    out.push_back({"noise against noise", noise({160, 90}, 15), templ, 0.85});
    out.push_back({"flat template", marked, cv::Mat(templ_size, CV_8UC3, cv::Scalar(9, 9, 9)), 0.5});
    cv::Mat one_pixel = smooth.clone();
    out.push_back({"one-pixel template", one_pixel, cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)), 0.0});
    out.push_back({"threshold below zero", marked, templ, -0.25, {0, 0}});
    // A view into a larger picture.
    cv::Mat larger(120, 200, CV_8UC3, cv::Scalar(3, 200, 7));
    marked.copyTo(larger(cv::Rect(17, 11, marked.cols, marked.rows)));
    out.push_back({"view into a larger picture", larger(cv::Rect(17, 11, marked.cols, marked.rows)), templ, 0.9,
                   {57, 31}});
    return out;
}

// The decision with the transforms on hand as a fallback.
class Decider {
public:
    explicit Decider(const Case& c) : c(c), sums(c.cut), blocks(c.templ) {}

    PlacementDecision decide(DecisionLimits limits, std::vector<cv::Point> witnesses = {}) {
        NumeratorSource numerators;
        if (spectral_fits(c.cut.size(), c.templ.size())) {
            const cv::Size placements(c.cut.cols - c.templ.cols + 1, c.cut.rows - c.templ.rows + 1);
            if (limits.transform_work == 0)
                limits.transform_work = transform_work(CutSpectra::transform_size_for(c.cut.size()), placements);
            numerators = [this]() -> Numerators {
                const CutSpectra cs(c.cut);
                const TemplateSpectra ts(c.templ, cs);
                correlation(cs, ts, num);
                return {&num, correlation_error(cs, ts)};
            };
        }
        return decide_placements(sums, blocks, exact_fraction(c.threshold), witnesses, limits, numerators);
    }

private:
    const Case& c;
    CutSums sums;
    TemplateBlocks blocks;
    cv::Mat num;
};

bool expected(const Case& c) {
    const Fraction f = exact_fraction(c.threshold);
    EXPECT_LE(f.den, 1'000'000) << "a threshold beyond the reference's 128 bits";
    return testing::exact_found(c.cut, c.templ, f.num, f.den);
}

// The decision is that of the definition, whichever way it is reached.
TEST(CertifiedMatch, DecisionsAreThoseOfTheDefinition) {
    const double never = std::numeric_limits<double>::infinity();
    for (const Case& c : cases()) {
        const bool want = expected(c);
        Decider d(c);
        const PlacementDecision by_default = d.decide({});
        EXPECT_EQ(by_default.found, want) << c.name;
        const PlacementDecision certificate = d.decide({.use_witnesses = true, .fallback_factor = never});
        EXPECT_EQ(certificate.found, want) << c.name;
        const PlacementDecision fallback = d.decide({.use_witnesses = true, .fallback_factor = 0});
        EXPECT_EQ(fallback.found, want) << c.name;
        if (want) {
            // The placement it names reaches the threshold.
            cv::Point at;
            const cv::Rect window(by_default.at, c.templ.size());
            const Fraction f = exact_fraction(c.threshold);
            EXPECT_TRUE(testing::exact_found(c.cut(window), c.templ, f.num, f.den, &at)) << c.name;
        }
    }
}

// Each way forced: the witness that reaches the threshold decides at once;
// without one the bounds leave a few placements to check; with the
// transforms forced they take the bounds' place.
TEST(CertifiedMatch, WitnessCertificateAndFallbackEachDecide) {
    const std::vector<Case> all = cases();
    const Case& marked = all[1];
    Decider d(marked);

    const PlacementDecision w = d.decide({}, {{0, 0}, marked.planted});
    EXPECT_TRUE(w.found);
    EXPECT_EQ(w.path, DecisionPath::witness);
    EXPECT_EQ(w.at, marked.planted);
    EXPECT_EQ(w.survivors, 0u);

    // A witness that falls short, or lies outside, is passed over.
    const PlacementDecision c = d.decide({}, {{0, 0}, {5000, 5000}});
    EXPECT_TRUE(c.found);
    EXPECT_EQ(c.path, DecisionPath::certificate);
    EXPECT_EQ(c.at, marked.planted);
    EXPECT_GE(c.survivors, 1u);
    const std::size_t placements = static_cast<std::size_t>((marked.cut.cols - marked.templ.cols + 1) *
                                                            (marked.cut.rows - marked.templ.rows + 1));
    EXPECT_LT(c.survivors, placements / 100);

    const PlacementDecision f = d.decide({.use_witnesses = false, .fallback_factor = 0});
    EXPECT_TRUE(f.found);
    EXPECT_EQ(f.path, DecisionPath::fallback);
    EXPECT_EQ(f.at, marked.planted);

    // Nothing to find on the background alone: the bounds rule out every
    // placement, and nothing is checked exactly.
    Decider empty(all[0]);
    const PlacementDecision none = empty.decide({});
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.path, DecisionPath::certificate);
    EXPECT_EQ(none.survivors, 0u);
}

// A pattern repeated over the whole cut, or a picture flat but for noise,
// leaves too many placements to the bounds: the transforms decide, by the
// estimate of the work alone, and a sample of the coarsest level's rows
// foretells it before the rest of that level is made (no placement is
// counted as left by it).
TEST(CertifiedMatch, HostilePicturesFallBackToTheTransforms) {
    for (const Case& c : cases()) {
        if (c.name != "repeated pattern" && c.name != "flat but for noise") continue;
        Decider d(c);
        const PlacementDecision p = d.decide({.use_witnesses = false});
        EXPECT_EQ(p.path, DecisionPath::fallback) << c.name;
        EXPECT_EQ(p.found, expected(c)) << c.name;
        EXPECT_EQ(p.first_survivors, 0u) << c.name;
    }
}

// The exact sums over every rectangle of pictures of the widths that the
// running sums split differently (narrower than four, not a multiple of
// four), of bright pixels (the largest squares), and of a view into a larger
// picture, the same sums made again into the same object for another cut.
TEST(CertifiedMatch, CutSumsAreThoseOfThePixels) {
    const cv::Mat larger = noise({40, 9}, 21);
    const std::vector<std::pair<std::string, cv::Mat>> pictures{
        {"one pixel", noise({1, 1}, 22)},
        {"three wide", noise({3, 5}, 23)},
        {"five wide", noise({5, 4}, 24)},
        {"seven wide, bright", noise({7, 3}, 25, 250, 256)},
        {"sixteen wide", noise({16, 2}, 26)},
        {"view", larger(cv::Rect(3, 2, 29, 6))},
    };
    CutSums sums;
    for (const auto& [name, picture] : pictures) {
        sums.assign(picture);
        ASSERT_EQ(sums.size(), picture.size()) << name;
        for (int y = 0; y < picture.rows; ++y)
            for (int x = 0; x < picture.cols; ++x)
                for (int h = 1; y + h <= picture.rows; ++h)
                    for (int w = 1; x + w <= picture.cols; ++w) {
                        std::int64_t s[3] = {0, 0, 0}, q = 0;
                        for (int j = y; j < y + h; ++j)
                            for (int i = x; i < x + w; ++i)
                                for (int c = 0; c < 3; ++c) {
                                    const int v = picture.at<cv::Vec3b>(j, i)[c];
                                    s[c] += v;
                                    q += v * v;
                                }
                        for (int c = 0; c < 3; ++c)
                            ASSERT_EQ(sums.sum(c, x, y, w, h), s[c]) << name << " channel " << c << " at " << x << "," << y << " " << w << "x" << h;
                        ASSERT_EQ(sums.sqsum(x, y, w, h), q) << name << " at " << x << "," << y << " " << w << "x" << h;
                    }
    }
}

// What the bounds keep of a cut in a workspace beside its sums serves that
// cut only: cuts of one size held one after another into the same sums, the
// same workspace kept, decide as with a workspace of their own (the same
// placements left at every stage), for templates whose blocks leave a rim
// and templates they tile, and again on a second round.
TEST(CertifiedMatch, AKeptWorkspaceDecidesAsAFreshOne) {
    std::vector<Case> all;
    for (Case& c : cases())
        if (c.cut.size() == cv::Size(160, 90) && c.threshold > 0) all.push_back(std::move(c));
    // Tiled by its 4 by 4 blocks at every level (no rim).
    const cv::Mat tiled_templ = block_noise({32, 16}, 4, 31);
    cv::Mat with_tiled = noise({160, 90}, 32, 60, 90);
    tiled_templ.copyTo(with_tiled(cv::Rect(70, 40, 32, 16)));
    all.push_back({"tiled template", with_tiled, tiled_templ, 0.9, {70, 40}});
    all.push_back({"tiled template, other cut", all[1].cut, tiled_templ, 0.5});
    ASSERT_GE(all.size(), 6u);
    const DecisionLimits certificate{.use_witnesses = false, .fallback_factor = std::numeric_limits<double>::infinity()};
    CutSums sums;
    CutWorkspace workspace;
    for (int round = 0; round < 2; ++round)
        for (const Case& c : all) {
            const TemplateBlocks blocks(c.templ);
            const Fraction threshold = exact_fraction(c.threshold);
            sums.hold(c.cut);
            const PlacementDecision kept = decide_placements(sums, workspace, blocks, threshold, {}, certificate, {});
            const PlacementDecision fresh = decide_placements(CutSums(c.cut), blocks, threshold, {}, certificate, {});
            const std::string what = c.name + ", round " + std::to_string(round);
            EXPECT_EQ(kept.found, fresh.found) << what;
            EXPECT_EQ(kept.found, expected(c)) << what;
            EXPECT_EQ(kept.at, fresh.at) << what;
            EXPECT_EQ(kept.first_survivors, fresh.first_survivors) << what;
            EXPECT_EQ(kept.block_survivors, fresh.block_survivors) << what;
            EXPECT_EQ(kept.survivors, fresh.survivors) << what;
        }
}

TEST(CertifiedMatch, BlocksTileTheTemplateAtEachLevel) {
    const cv::Mat templ = block_noise({44, 44}, 4, 3);
    const TemplateBlocks b(templ, std::vector<int>{4, 16, 16, 100});
    ASSERT_EQ(b.levels(), 3u);  // the repeated count gives no new level
    EXPECT_EQ(b.grid(0), cv::Size(2, 2));
    // A finer level takes, of the splits near its count, the one that leaves
    // the least of the template outside its block means: for a template
    // drawn in cells of 4 pixels, its cells (and not a finer split that
    // leaves no less).
    EXPECT_EQ(b.grid(2), cv::Size(11, 11));
    const TemplateBlocks finer(templ, std::vector<int>{16, 200});
    EXPECT_EQ(finer.grid(1), cv::Size(11, 11));
    // Blocks about as wide as high: a narrow template is one block across,
    // and a wide one splits where a count divides it.
    EXPECT_EQ(TemplateBlocks(block_noise({3, 40}, 1, 4), std::vector<int>{4}).grid(0), cv::Size(1, 4));
    EXPECT_EQ(TemplateBlocks(block_noise({240, 64}, 4, 5), std::vector<int>{16}).grid(0), cv::Size(8, 2));
}

}  // namespace
}  // namespace wendrel
