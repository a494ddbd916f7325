#include "studio/model/studio_scorer.h"

#include "support/frames.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace wendrel {
namespace {
using namespace std::chrono_literals;
using testing::GameScreen;
using testing::Mark;

// The results a scorer handed over, with a gate that holds its thread in the
// callback until the test opens it.
struct Results {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<StudioScorer::Result> got;
    bool closed = false;  // the callback waits while closed
    int waiting = 0;      // callbacks held at the gate

    StudioScorer::OnResult on_result() {
        return [this](StudioScorer::Result r) {
            std::unique_lock lock(mutex);
            ++waiting;
            changed.notify_all();
            changed.wait(lock, [this] { return !closed; });
            --waiting;
            got.push_back(std::move(r));
            changed.notify_all();
        };
    }
    // Waits (at most a generous while, so that a fault fails instead of
    // hanging) until the condition holds.
    template <class Condition>
    bool wait(Condition condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 120s, [&] { return condition(); });
    }
    void open() {
        std::lock_guard lock(mutex);
        closed = false;
        changed.notify_all();
    }
};

class StudioScorerTest : public ::testing::Test {
protected:
    StudioScorerTest() { testing::install_game_files(base_.path()); }

    static cv::Mat screen(const GameScreen& s) { return testing::as_received(testing::render_screen(s)); }
    static bool found(const StudioScorer::Result& r, const TemplateTest& test) {
        for (const TestOutcome& o : r.evaluation.outcomes)
            if (o.test == &test) return o.score && o.score->found;
        return false;
    }

    testing::TempDir base_;
    Results results_;  // outlives the scorer's thread
};

TEST_F(StudioScorerTest, OnlyTheLatestFrameOfAFollowedSourceIsScored) {
    results_.closed = true;
    StudioScorer scorer(base_.path(), results_.on_result());
    // The evaluation at start is held at the gate; meanwhile three frames come.
    ASSERT_TRUE(results_.wait([&] { return results_.waiting == 1; }));
    EXPECT_FALSE(scorer.offer(7, screen({.battle = true})));  // not followed yet
    scorer.follow(7);
    EXPECT_TRUE(scorer.offer(7, screen({.battle = true})));
    EXPECT_TRUE(scorer.offer(7, screen({.selection = Mark::full})));
    EXPECT_FALSE(scorer.offer(6, screen({.battle = true})));  // a stream left behind
    EXPECT_TRUE(scorer.offer(7, screen({.win_left = true})));
    results_.open();
    ASSERT_TRUE(results_.wait([&] { return results_.got.size() == 2; }));
    std::this_thread::sleep_for(50ms);  // nothing more comes
    std::lock_guard lock(results_.mutex);
    ASSERT_EQ(results_.got.size(), 2u);
    EXPECT_TRUE(results_.got[0].frame.empty());  // the start: no frame
    const StudioScorer::Result& last = results_.got[1];
    EXPECT_EQ(last.source, 7u);
    EXPECT_TRUE(last.live);
    EXPECT_TRUE(found(last, tick_tests().win_left));
    ASSERT_TRUE(last.evaluation.dry);
    EXPECT_TRUE(last.evaluation.proposals.empty());  // not searched on live frames
}

TEST_F(StudioScorerTest, ASetFrameEndsFollowingAndEditsAreScoredOnIt) {
    StudioScorer scorer(base_.path(), results_.on_result());
    scorer.follow(1);
    ASSERT_TRUE(scorer.offer(1, screen({.battle = true})));
    const std::uint64_t frame_revision = scorer.set_frame(2, screen({.battle = true}));
    EXPECT_FALSE(scorer.offer(1, screen({.win_left = true})));

    // The battle region moved off its mark: the test misses it, and the
    // still frame gets a proposal to move it back.
    RegionTable regions = testing::game_regions();
    regions["battle"] = {920, 1020, 1480, 1880};
    const std::uint64_t edit = scorer.set_regions(regions);
    EXPECT_GT(edit, frame_revision);
    ASSERT_TRUE(results_.wait([&] { return !results_.got.empty() && results_.got.back().revision >= edit; }));
    std::lock_guard lock(results_.mutex);
    const StudioScorer::Result& r = results_.got.back();
    EXPECT_EQ(r.source, 2u);
    EXPECT_FALSE(r.live);
    EXPECT_FALSE(found(r, tick_tests().battle));
    ASSERT_TRUE(r.evaluation.proposals.contains(&tick_tests().battle));
    EXPECT_EQ(r.evaluation.proposals.at(&tick_tests().battle).region, testing::game_regions().at("battle"));
}

TEST_F(StudioScorerTest, EndsWhileAnEvaluationIsHeld) {
    results_.closed = true;
    {
        StudioScorer scorer(base_.path(), results_.on_result());
        ASSERT_TRUE(results_.wait([&] { return results_.waiting == 1; }));
        scorer.set_frame(1, screen({.battle = true}));
        results_.open();
    }  // joins: the held evaluation finishes, the next one may or may not run
    std::lock_guard lock(results_.mutex);
    EXPECT_GE(results_.got.size(), 1u);
    EXPECT_EQ(results_.waiting, 0);
}

// A stream's frames come encoded; the scorer decodes the one it evaluates
// on its own thread, and an edit of the same frame does not decode it again.
TEST_F(StudioScorerTest, EncodedFramesAreDecodedWhenEvaluated) {
    StudioScorer scorer(base_.path(), results_.on_result());
    scorer.follow(3);
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", testing::render_screen({.battle = true}), bytes, {cv::IMWRITE_JPEG_QUALITY, 100});
    ASSERT_TRUE(scorer.offer(3, EncodedFrame::from_bytes(bytes)));
    const TickTests& t = tick_tests();
    ASSERT_TRUE(results_.wait([&] { return !results_.got.empty() && results_.got.back().live; }));
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(results_.mutex);
        const StudioScorer::Result& r = results_.got.back();
        EXPECT_EQ(r.frame.size(), cv::Size(1920, 1080));
        EXPECT_TRUE(found(r, t.battle));
        EXPECT_TRUE(r.frame_problem.empty());
        serial = r.frame_serial;
    }
    RegionTable regions = testing::game_regions();
    regions.erase("battle");
    const std::uint64_t revision = scorer.set_regions(regions);
    ASSERT_TRUE(results_.wait([&] { return results_.got.back().revision >= revision; }));
    std::lock_guard lock(results_.mutex);
    EXPECT_EQ(results_.got.back().frame_serial, serial);
    EXPECT_FALSE(found(results_.got.back(), t.battle));
}

}  // namespace
}  // namespace wendrel
