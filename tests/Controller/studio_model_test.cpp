/*
 * Checks StudioModel against rendered game screens whose marks sit at known places. Each test gets
 * a fresh game folder in a temporary directory and a model built on it; look_at hands over a frame
 * and evaluates, and the tests then read outcomes, health, templates and the dry tick from the
 * model. After editing regions or templates they call evaluate again before reading outcomes. The
 * later tests cover undo, saving, the texts given for tests that cannot be made, and a template
 * cut from the current frame.
 */
#include "Controller/studio_model.h"

#include "Models/coordinate_loader.h"
#include "support/console_capture.h"
#include "support/frames.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace wendrel {
namespace {
namespace fs = std::filesystem;
using testing::GameScreen;
using testing::Mark;
using testing::TempDir;

// Where a frame of the fixture shows a test's mark (a box of the template's
// size), for every test that should be found on it.
using Expected = std::map<const TemplateTest*, cv::Rect>;

// The halves are integer divisions, so an odd margin puts the box one pixel nearer the top left: a
// margin of 5 gives an offset of 2. Marks are compared by exact position, so this rounding has to
// agree with where the renderer draws them.
cv::Rect centred_in(const std::string& region, const std::string& templ) {
    const cv::Rect r = testing::to_rect(testing::game_regions().at(region));
    const cv::Mat t = testing::template_picture(templ);
    return {r.x + (r.width - t.cols) / 2, r.y + (r.height - t.rows) / 2, t.cols, t.rows};
}

// Both arguments count from zero while the region names count from one: pick 2 in slot 5 looks up
// "banme6" and starts at r.x + 4 + 96. The 44 pixel boxes are 48 apart, so neighbouring picks
// never overlap.
cv::Rect pick_box(int pick, int slot) {
    const cv::Rect r = testing::to_rect(testing::game_regions().at("banme" + std::to_string(slot + 1)));
    return {r.x + 4 + pick * 48, r.y + (r.height - 44) / 2, 44, 44};
}

class StudioModelTest : public ::testing::Test {
protected:
    // The files go in first, so the model is built on a complete game folder.
    StudioModelTest() {
        testing::install_game_files(base_.path());
        model_ = std::make_unique<StudioModel>(base_.path());
    }

    // Evaluates the model on the screen as OBS would deliver it.
    void look_at(const GameScreen& screen) {
        model_->set_frame(testing::as_received(testing::render_screen(screen)));
        model_->evaluate();
    }

    // Members are destroyed in reverse order, so declaring the folder first keeps it in existence
    // until the model is gone.
    TempDir base_;
    std::unique_ptr<StudioModel> model_;
};

TEST_F(StudioModelTest, EachMarkIsFoundWhereItIsAndNothingElse) {
    const TickTests& t = tick_tests();
    // Entry n of picks is the zero-based slot of pick n, and t.picks is indexed by pick, then
    // slot. So picks {2, 0, 5, 3} expects t.picks[0][2], t.picks[1][0], t.picks[2][5] and
    // t.picks[3][3], and the other pick tests must find nothing.
    const struct {
        const char* what;
        GameScreen screen;
        Expected found;
    } cases[] = {
        {"blank", {}, {}},
        {"selection with picks in slots 3, 1, 6, 4",
         {.selection = Mark::full, .picks = {2, 0, 5, 3}},
         {{&t.selection_enter, centred_in("sensyutu", "recogSensyutu.jpg")},
          {&t.selection_stay, centred_in("sensyutu", "recogSensyutu.jpg")},
          {&t.picks[0][2], pick_box(0, 2)},
          {&t.picks[1][0], pick_box(1, 0)},
          {&t.picks[2][5], pick_box(2, 5)},
          {&t.picks[3][3], pick_box(3, 3)}}},
        {"weak selection mark: stays but does not enter",
         {.selection = Mark::weak},
         {{&t.selection_stay, centred_in("sensyutu", "recogSensyutu.jpg")}}},
        {"battle", {.battle = true}, {{&t.battle, centred_in("battle", "recogBattle.jpg")}}},
        {"win", {.win_left = true}, {{&t.win_left, centred_in("winleft", "win.jpg")}}},
        {"loss", {.win_right = true}, {{&t.win_right, centred_in("winright", "win.jpg")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        look_at(c.screen);
        // The loop below checks only outcomes that are present, so a test missing from the list
        // would go unnoticed without this count.
        ASSERT_EQ(model_->outcomes.size(), t.all().size());
        for (const TestOutcome& outcome : model_->outcomes) {
            SCOPED_TRACE(outcome.test->label);
            // This has to stop the test, as the score is dereferenced from here on.
            ASSERT_TRUE(outcome.score) << outcome.problem;
            const auto expected = c.found.find(outcome.test);
            EXPECT_EQ(outcome.score->found, expected != c.found.end()) << outcome.score->best;
            if (expected != c.found.end()) {
                EXPECT_GE(outcome.score->best, outcome.test->threshold);
                EXPECT_EQ(outcome.score->where, expected->second);
            } else {
                // A miss must also score below its own threshold, so found and best cannot
                // disagree.
                EXPECT_LT(outcome.score->best, outcome.test->threshold);
            }
        }
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(model_->health.empty()) << model_->health.front();
    }
}

TEST_F(StudioModelTest, DryTickReachesTheStateOfOneTick) {
    const struct {
        const char* what;
        ScreenState from;
        GameScreen screen;
        ScreenState to;
        DryTick::Result result;
    } cases[] = {
        {"nothing on screen", ScreenState::OTHER, {}, ScreenState::OTHER, DryTick::Result::none},
        {"selection entered", ScreenState::OTHER, {.selection = Mark::full, .picks = {1, -1, -1, -1}},
         ScreenState::SELECT, DryTick::Result::none},
        {"weak mark leaves selection", ScreenState::SELECT, {.selection = Mark::weak}, ScreenState::BEFOREBATTLE,
         DryTick::Result::none},
        {"battle begins", ScreenState::BEFOREBATTLE, {.battle = true}, ScreenState::BATTLE, DryTick::Result::none},
        {"win counted", ScreenState::BATTLE, {.win_left = true}, ScreenState::OTHER, DryTick::Result::win},
        {"win in both places counts a win", ScreenState::BATTLE, {.win_left = true, .win_right = true},
         ScreenState::OTHER, DryTick::Result::win},
        {"loss counted", ScreenState::BATTLE, {.win_right = true}, ScreenState::OTHER, DryTick::Result::loss},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The starting state has to be set before look_at, because the dry tick read below comes
        // from that evaluation. The model is shared by the rows, so each row sets it anew.
        model_->from = c.from;
        look_at(c.screen);
        ASSERT_TRUE(model_->dry) << model_->dry_problem;
        EXPECT_EQ(model_->dry->state, c.to);
        EXPECT_EQ(model_->dry->result, c.result);
    }
    // Nothing was written: a dry tick cuts no party and writes no strip.
    EXPECT_FALSE(fs::exists(base_ / "output"));
}

TEST_F(StudioModelTest, EditedRegionsCountAtOnceAndUndoStepByStep) {
    look_at({.battle = true});
    const Coordinate original = model_->regions().at("battle");
    // The battle region moved off its mark: the test no longer finds it.
    model_->set_region("battle", {0, 100, 0, 400});
    // A second edit of the same region, so that undo has two steps to take back rather than one.
    model_->set_region("battle", {0, 100, 0, 500});
    EXPECT_TRUE(model_->modified());
    model_->evaluate();
    // Outcome 2 is the battle test; the index relies on the order in which the model lists its
    // tests.
    EXPECT_FALSE(model_->outcomes[2].score->found);
    ASSERT_TRUE(model_->undo());
    EXPECT_EQ(model_->regions().at("battle"), (Coordinate{0, 100, 0, 400}));
    ASSERT_TRUE(model_->undo());
    EXPECT_EQ(model_->regions().at("battle"), original);
    // The two edits are used up, so a further undo reports false, and the model counts as
    // unmodified because it is back at its starting regions.
    EXPECT_FALSE(model_->undo());
    EXPECT_FALSE(model_->modified());

    // A name not in the table adds a region. The Japanese name also checks that non-ASCII keys
    // survive being written to JSON and read back.
    model_->set_region("新しい領域", {1, 2, 3, 4});
    model_->save();
    EXPECT_FALSE(model_->modified());
    EXPECT_EQ(load_coordinates_from_json(base_ / "config/coordinate.json"), model_->regions());
}

TEST_F(StudioModelTest, TestsThatCannotBeMadeSayWhyAndTheOthersGoOn) {
    model_->set_region("battle", {960, 1000, 1480, 1880});  // lower than its template
    // The model already exists at this point, so the evaluation has to notice that the file has
    // gone.
    fs::remove(base_ / "image/win.jpg");
    // Console lines of the missing template are not what this test is about.
    testing::captured_stdout([&] { look_at({.selection = Mark::full}); });
    const TickTests& t = tick_tests();
    std::map<const TemplateTest*, std::string> problems;
    for (const TestOutcome& o : model_->outcomes) {
        if (!o.score) problems[o.test] = o.problem;
    }
    // Battle fails through its region, and both win_left and win_right fail because they share
    // win.jpg. The count comes before the lookups below, since operator[] would add an empty entry
    // for an absent test.
    EXPECT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[&t.battle], "領域「battle」がテンプレートより小さいです。");
    EXPECT_EQ(problems[&t.win_left], "テンプレート「win.jpg」を読めません");
    // The entering selection test needs neither the broken region nor the removed template, so it
    // still gets its score.
    EXPECT_TRUE(model_->outcomes[0].score->found);
    EXPECT_EQ(model_->templates.at("win.jpg"), TemplateState::missing);
    // One test that cannot be made is enough to leave no dry tick; of the two causes here, the
    // battle region is the one reported.
    EXPECT_FALSE(model_->dry);
    EXPECT_EQ(model_->dry_problem, "領域「battle」がテンプレートより小さいです。");
    // Three tests failed but two things are broken, one region and one template, and health has an
    // entry count to match.
    EXPECT_EQ(model_->health.size(), 2u);
}

TEST_F(StudioModelTest, ACutTemplateIsFoundOnTheFrameItCameFrom) {
    fs::remove(base_ / "image/recogBattle.jpg");
    look_at({.battle = true});
    EXPECT_FALSE(model_->outcomes[2].score);
    model_->set_region("battle", testing::game_regions().at("battle"));
    const cv::Rect mark = centred_in("battle", "recogBattle.jpg");
    // Coordinate is ordered top, bottom, left, right, unlike cv::Rect's x, y, width, height.
    model_->set_region("mark", {mark.y, mark.y + mark.height, mark.x, mark.x + mark.width});
    // The cut takes the pixels of region "mark" from the frame set by look_at, so no new frame is
    // needed before evaluating again.
    model_->cut_template("recogBattle.jpg", "mark");
    model_->evaluate();
    ASSERT_TRUE(model_->outcomes[2].score);
    EXPECT_TRUE(model_->outcomes[2].score->found);
    EXPECT_EQ(model_->outcomes[2].score->where, mark);
    EXPECT_EQ(model_->templates.at("recogBattle.jpg"), TemplateState::ok);
}

}  // namespace
}  // namespace wendrel
