#include "infrastructure/recognition/template_matcher.h"

#include "support/console_capture.h"
#include "support/frames.h"
#include "support/match_reference.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace wendrel {
namespace {

using testing::GameScreen;
using testing::Mark;

class TemplateMatcherTest : public ::testing::Test {
protected:
    void SetUp() override { testing::install_game_files(dir.path()); }

    // OpenCV's best score of a test's template over its cut, and how far
    // another best may lie from it: 1e-5, or more where OpenCV's own
    // rounding at its best placement or at ours (`ours`, in the frame) is
    // larger.
    struct Reference {
        double best = 0;
        double tolerance = 0;
    };
    Reference reference(const TemplateTest& test, const RegionTable& regions, const cv::Mat& frame,
                        const cv::Rect& ours) const {
        const cv::Rect rect = region_rect(regions.at(test.region), frame.size());
        const cv::Mat cut = frame(rect);
        const cv::Mat templ = testing::read_image(dir / "image" / test.templ);
        cv::Mat scores;
        cv::matchTemplate(cut, templ, scores, cv::TM_CCOEFF_NORMED);
        Reference r;
        cv::Point at;
        cv::minMaxLoc(scores, nullptr, &r.best, nullptr, &at);
        const cv::Mat rounding = testing::opencv_rounding(cut, templ);
        r.tolerance = 1e-5 + std::max(rounding.at<double>(at), rounding.at<double>(ours.tl() - rect.tl()));
        return r;
    }

    testing::TempDir dir;
};

// Every test of a tick on game frames, with the game's regions and with
// regions drawn generously: the score within rounding of OpenCV's (the game's
// smooth background is where OpenCV's own rounding reaches 4e-5), and the
// same decision.
TEST_F(TemplateMatcherTest, ScoresAndDecisionsAreThoseOfMatchTemplate) {
    TemplateMatcher matcher(dir.path());
    const GameScreen screens[] = {
        GameScreen{},
        GameScreen{.selection = Mark::weak, .picks = {1, 4, 0, 5}},
        GameScreen{.selection = Mark::full, .picks = {3, 3, 2, -1}},
        GameScreen{.battle = true, .win_left = true},
        GameScreen{.selection = Mark::faint, .battle = true, .win_right = true},
    };
    for (const RegionTable& regions : {testing::game_regions(), testing::generous_regions()}) {
        for (const GameScreen& screen : screens) {
            const cv::Mat frame = testing::as_received(testing::render_screen(screen));
            const LazyFrame lazy(frame);
            for (const TemplateTest* test : tick_tests().all()) {
                const TestScore score = matcher.score(*test, regions, lazy);
                const Reference ref = reference(*test, regions, frame, score.where);
                EXPECT_NEAR(score.best, ref.best, ref.tolerance) << test->label;
                // No score lies so near a threshold that rounding could decide.
                ASSERT_GT(std::fabs(ref.best - test->threshold), ref.tolerance) << test->label;
                EXPECT_EQ(score.found, ref.best >= test->threshold) << test->label;
            }
        }
    }
}

TEST_F(TemplateMatcherTest, MissesAreStatusesAndPrintNothing) {
    TemplateMatcher matcher(dir.path());
    const LazyFrame frame(testing::render_screen(GameScreen{.battle = true}));
    struct Case {
        const char* what;
        TemplateTest test;
        TestScore::Status status;
    };
    const Case cases[] = {
        {"no region", {"", "recogBattle.jpg", "nowhere", 0.9}, TestScore::Status::no_region},
        {"no template", {"", "missing.jpg", "battle", 0.9}, TestScore::Status::no_template},
        {"both there", {"", "recogBattle.jpg", "battle", 0.9}, TestScore::Status::scored},
    };
    for (const auto& c : cases) {
        const std::string out = testing::captured_stdout([&] {
            const TestScore score = matcher.score(c.test, testing::game_regions(), frame);
            EXPECT_EQ(score.status, c.status) << c.what;
            EXPECT_EQ(score.found, c.status == TestScore::Status::scored) << c.what;
            if (c.status != TestScore::Status::scored) {
                EXPECT_EQ(score.best, -std::numeric_limits<double>::infinity()) << c.what;
            }
            EXPECT_EQ(matcher.check(c.test, testing::game_regions(), frame.size()), c.status) << c.what;
        });
        EXPECT_EQ(out, "") << c.what;
    }
    EXPECT_THROW(matcher.score(tick_tests().battle, {{"battle", {0, 10, 0, 500}}}, frame), AppError);
}

// A place tested again on a new frame must show the new frame's pixels, not
// what was worked out on the old one.
TEST_F(TemplateMatcherTest, APlaceTestedOnANewFrameShowsThatFrame) {
    TemplateMatcher matcher(dir.path());
    const RegionTable regions = testing::game_regions();
    const cv::Mat shown =
        testing::as_received(testing::render_screen(GameScreen{.selection = Mark::full, .picks = {0, -1, -1, -1}}));
    const cv::Mat gone = testing::as_received(testing::render_screen(GameScreen{}));
    const TemplateTest& pick = tick_tests().picks[0][0];
    const TemplateTest& mark = tick_tests().selection_enter;
    for (const cv::Mat* frame : {&shown, &gone, &shown, &gone}) {
        const LazyFrame lazy(*frame);
        const bool expected = frame == &shown;
        EXPECT_EQ(matcher.score(pick, regions, lazy).found, expected);
        EXPECT_EQ(matcher.score(mark, regions, lazy).found, expected);
        // Another pick number over the same cut: its transforms are shared.
        EXPECT_FALSE(matcher.score(tick_tests().picks[1][0], regions, lazy).found);
    }
}

// The transforms of a frame's cuts are shared by the tests of that frame
// (the pick numbers of a slot) and go with it: between passes a run keeps
// only the templates'.
TEST_F(TemplateMatcherTest, AFramesCutTransformsGoWithTheFrame) {
    TemplateMatcher matcher(dir.path());
    const RegionTable regions = testing::game_regions();
    const cv::Mat frame =
        testing::as_received(testing::render_screen(GameScreen{.selection = Mark::full, .picks = {0, 1, 2, 3}}));
    const LazyFrame first(frame);
    for (const TemplateTest& slot : tick_tests().picks[0]) matcher.score(slot, regions, first);
    const std::size_t six_slots = matcher.kept_cut_bytes();
    ASSERT_GT(six_slots, 0u);
    for (const TemplateTest& slot : tick_tests().picks[1]) matcher.score(slot, regions, first);
    EXPECT_EQ(matcher.kept_cut_bytes(), six_slots);
    const std::size_t templates = matcher.kept_template_bytes();

    const LazyFrame next(frame.clone());
    EXPECT_TRUE(matcher.score(tick_tests().picks[0][0], regions, next).found);
    EXPECT_EQ(matcher.kept_cut_bytes(), six_slots / 6);
    EXPECT_EQ(matcher.kept_template_bytes(), templates);
}

// A region dragged through many sizes (the studio while the user draws):
// the transforms kept stay within their bound, and the scores are those of
// a matcher that kept nothing.
TEST_F(TemplateMatcherTest, KeptTransformsStayWithinTheirBound) {
    const cv::Mat frame = testing::as_received(testing::render_screen(GameScreen{.selection = Mark::full}));
    for (const std::size_t bound : {std::size_t{2} << 20, TemplateMatcher::kDefaultKeptBytes}) {
        TemplateMatcher matcher(dir.path(), real_file_ops(), bound);
        RegionTable regions = testing::game_regions();
        for (int drag = 0; drag < 120; ++drag) {
            regions["sensyutu"] = {40, 140 + drag / 2, 760 - drag, 1160 + drag};
            const LazyFrame lazy(frame);
            const TestScore kept = matcher.score(tick_tests().selection_enter, regions, lazy);
            ASSERT_LE(matcher.kept_template_bytes(), bound) << drag;
            ASSERT_LE(matcher.kept_cut_bytes(), bound) << drag;
            if (drag % 40 == 0) {
                TemplateMatcher fresh(dir.path());
                EXPECT_EQ(kept.best, fresh.score(tick_tests().selection_enter, regions, lazy).best) << drag;
                EXPECT_TRUE(kept.found) << drag;
            }
        }
    }
}


// The decisions of a pass and the scores the studio shows agree: both
// layouts, every test of a tick, frames with and without the marks, a mark
// only weakly or faintly there; each frame decided again (by its witnesses)
// and shifted by one pixel.
TEST_F(TemplateMatcherTest, DecisionsAgreeWithTheScores) {
    const GameScreen screens[] = {
        GameScreen{},
        GameScreen{.selection = Mark::weak, .picks = {1, 4, 0, 5}},
        GameScreen{.selection = Mark::full, .picks = {3, 3, 2, -1}},
        GameScreen{.battle = true, .win_left = true},
        GameScreen{.selection = Mark::faint, .battle = true, .win_right = true},
    };
    for (const RegionTable& regions : {testing::game_regions(), testing::generous_regions()}) {
        TemplateMatcher scores(dir.path());
        TemplateMatcher decisions(dir.path());
        for (const GameScreen& screen : screens) {
            const cv::Mat frame = testing::as_received(testing::render_screen(screen));
            cv::Mat shifted = frame.clone();
            frame(cv::Rect(1, 0, frame.cols - 1, frame.rows)).copyTo(shifted(cv::Rect(0, 0, frame.cols - 1, frame.rows)));
            for (const cv::Mat* picture : std::vector<const cv::Mat*>{&frame, &frame, &shifted}) {
                const LazyFrame lazy(*picture);
                for (const TemplateTest* test : tick_tests().all()) {
                    const TestScore score = scores.score(*test, regions, lazy);
                    const TestDecision d = decisions.decide(*test, regions, lazy);
                    EXPECT_EQ(d.score.found, score.found) << test->label;
                    if (d.score.found) {
                        EXPECT_GE(d.score.best, test->threshold) << test->label;
                    }
                }
            }
        }
    }
}

// One matcher asked for scores and for decisions on the same frames, as the
// run and the studio ask it: a new frame first met by a score leaves nothing
// of the frame before to a decision.
TEST_F(TemplateMatcherTest, AScoreFirstOnANewFrameLeavesNothingOldToADecision) {
    TemplateMatcher matcher(dir.path());
    const RegionTable regions = testing::game_regions();
    const TemplateTest& battle = tick_tests().battle;
    const cv::Mat shown = testing::as_received(testing::render_screen(GameScreen{.battle = true}));
    const cv::Mat gone = testing::as_received(testing::render_screen(GameScreen{}));
    for (const bool on_screen : {true, false, true, false}) {
        const LazyFrame frame((on_screen ? shown : gone).clone());
        EXPECT_EQ(matcher.score(battle, regions, frame).found, on_screen);
        EXPECT_EQ(matcher.decide(battle, regions, frame).score.found, on_screen);
    }
}

TEST_F(TemplateMatcherTest, AFoundPlaceIsTheNextFramesWitness) {
    TemplateMatcher matcher(dir.path());
    const RegionTable regions = testing::game_regions();
    const cv::Mat frame = testing::as_received(testing::render_screen(GameScreen{.battle = true}));
    cv::Mat shifted = frame.clone();
    frame(cv::Rect(0, 1, frame.cols, frame.rows - 1)).copyTo(shifted(cv::Rect(0, 0, frame.cols, frame.rows - 1)));
    const cv::Mat gone = testing::as_received(testing::render_screen(GameScreen{}));
    const TemplateTest& battle = tick_tests().battle;

    const TestDecision first = matcher.decide(battle, regions, LazyFrame(frame));
    EXPECT_TRUE(first.score.found);
    EXPECT_EQ(first.path, DecisionPath::certificate);
    EXPECT_EQ(first.score.where, matcher.score(battle, regions, LazyFrame(frame)).where);
    for (const cv::Mat* next : std::vector<const cv::Mat*>{&frame, &shifted}) {
        const TestDecision again = matcher.decide(battle, regions, LazyFrame(next->clone()));
        EXPECT_TRUE(again.score.found);
        EXPECT_EQ(again.path, DecisionPath::witness);
    }
    // The mark gone: the witness falls short and the bounds rule out every
    // placement.
    const TestDecision none = matcher.decide(battle, regions, LazyFrame(gone));
    EXPECT_FALSE(none.score.found);
    EXPECT_EQ(none.path, DecisionPath::certificate);
    EXPECT_EQ(none.survivors, 0u);
    EXPECT_THROW(matcher.decide(battle, {{"battle", {0, 10, 0, 500}}}, LazyFrame(gone)), AppError);
}

}  // namespace
}  // namespace wendrel
