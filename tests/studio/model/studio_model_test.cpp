/*
 * Checks StudioModel against a temporary game folder and rendered screens whose marks sit at known
 * places. A typical test edits regions or template files, hands the model a frame, calls
 * evaluate() and then reads evaluation(), where outcomes, dry tick, proposals and health lines all
 * come from that one pass. Edits change the regions at once, but the results follow only with the
 * next evaluate(). Outcomes, expected boxes and proposals refer to tests by their address in
 * tick_tests(), so the tests compare pointers rather than names. Other tests follow the regions
 * through undo, save, discard and reload.
 */
#include "studio/model/studio_model.h"

#include "Models/coordinate_loader.h"
#include "support/console_capture.h"
#include "support/frames.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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

// Pick and slot count from 0, while the region names count from 1: slot 2 is "banme3".
cv::Rect pick_box(int pick, int slot) {
    const cv::Rect r = testing::to_rect(testing::game_regions().at("banme" + std::to_string(slot + 1)));
    // Each pick has its own 48 px column after a 4 px margin, so pick 2 starts at r.x + 100. The
    // box is 44 px square and centred in the region's height.
    return {r.x + 4 + pick * 48, r.y + (r.height - 44) / 2, 44, 44};
}

// Each test gets its own folder and model, so files removed or regions saved in one test do not
// reach another.
class StudioModelTest : public ::testing::Test {
protected:
    StudioModelTest() {
        testing::install_game_files(base_.path());
        // Built only once the game files are in place, because the model takes its regions from
        // that folder.
        model_ = std::make_unique<StudioModel>(base_.path());
    }

    // Evaluates the model on the screen as OBS would deliver it.
    void look_at(const GameScreen& screen) {
        // The frame goes in before evaluate(). Regions and the from state set before this call
        // count in the same evaluation.
        model_->set_frame(testing::as_received(testing::render_screen(screen)));
        model_->evaluate();
    }

    // Declared before model_, so it is destroyed after it and the folder outlives the model that
    // uses it.
    TempDir base_;
    std::unique_ptr<StudioModel> model_;
};

// Every case checks all tests, not just the expected ones: a test absent from the found list must
// score below its threshold on that screen.
TEST_F(StudioModelTest, EachMarkIsFoundWhereItIsAndNothingElse) {
    const TickTests& t = tick_tests();
    const struct {
        const char* what;
        GameScreen screen;
        Expected found;
        const char* health = "";  // the end of the one health line, if any
    } cases[] = {
        {"blank", {}, {}},
        {"selection with picks in slots 3, 1, 6, 4",
         {.selection = Mark::full, .picks = {2, 0, 5, 3}},
         {{&t.selection_enter, testing::mark_place("sensyutu", "recogSensyutu.jpg")},
          {&t.selection_stay, testing::mark_place("sensyutu", "recogSensyutu.jpg")},
          {&t.picks[0][2], pick_box(0, 2)},
          {&t.picks[1][0], pick_box(1, 0)},
          {&t.picks[2][5], pick_box(2, 5)},
          {&t.picks[3][3], pick_box(3, 3)}}},
        {"weak selection mark: stays but does not enter, just below the threshold",
         {.selection = Mark::weak},
         {{&t.selection_stay, testing::mark_place("sensyutu", "recogSensyutu.jpg")}},
         " はしきい値 0.95 をわずかに下回っています"},
        {"battle", {.battle = true}, {{&t.battle, testing::mark_place("battle", "recogBattle.jpg")}}},
        {"win", {.win_left = true}, {{&t.win_left, testing::mark_place("winleft", "win.jpg")}}},
        {"loss", {.win_right = true}, {{&t.win_right, testing::mark_place("winright", "win.jpg")}}},
    };
    // One model serves all cases, so a result left over from the previous screen would show up
    // here as a wrong outcome.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        look_at(c.screen);
        // Checked before the loop, which would otherwise pass over a test that has no outcome at
        // all.
        ASSERT_EQ(model_->evaluation().outcomes.size(), t.all().size());
        for (const TestOutcome& outcome : model_->evaluation().outcomes) {
            SCOPED_TRACE(outcome.test->label);
            // A mark that is not on the screen still gets a score, only a low one. A missing score
            // means that the test could not be made, and problem says why.
            ASSERT_TRUE(outcome.score) << outcome.problem;
            const auto expected = c.found.find(outcome.test);
            EXPECT_EQ(outcome.score->found, expected != c.found.end()) << outcome.score->best;
            if (expected != c.found.end()) {
                EXPECT_GE(outcome.score->best, outcome.test->threshold);
                // The box must match to the pixel in frame coordinates, so a high score at a
                // neighbouring place does not pass.
                EXPECT_EQ(outcome.score->where, expected->second);
            } else {
                EXPECT_LT(outcome.score->best, outcome.test->threshold);
            }
        }
        // Nothing is proposed where each test finds what the frame shows, not
        // even for a pick number that shows in another slot.
        EXPECT_TRUE(model_->evaluation().proposals.empty());
        if (*c.health == '\0') {
            // The message is built only when the check fails, so front() is not called on an empty
            // list.
            EXPECT_TRUE(model_->evaluation().health.empty()) << model_->evaluation().health.front();
        } else {
            // Exactly one line is expected for the weak mark: its score begins with 0.9 yet lies
            // below the 0.95 needed to enter, while the stay test accepts the same mark.
            ASSERT_EQ(model_->evaluation().health.size(), 1u);
            EXPECT_TRUE(model_->evaluation().health[0].starts_with("テスト「選出画面 (入る・続く)」のスコア 0.9"))
                << model_->evaluation().health[0];
            EXPECT_TRUE(model_->evaluation().health[0].ends_with(c.health)) << model_->evaluation().health[0];
        }
    }
}

// Each case gives a starting state and a screen, and expects the state and result that one tick
// would produce. With the win mark in both places the result is a win, so the left place takes
// precedence.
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
        // Set before look_at(), since the dry tick is worked out inside evaluate() from this
        // state.
        model_->from = c.from;
        look_at(c.screen);
        // The tick is optional and is dereferenced below, so its absence has to end the test here,
        // with the reason in the message.
        ASSERT_TRUE(model_->evaluation().dry) << model_->evaluation().dry_problem;
        EXPECT_EQ(model_->evaluation().dry->state, c.to);
        EXPECT_EQ(model_->evaluation().dry->result, c.result);
    }
    // Nothing was written: a dry tick cuts no party and writes no strip.
    EXPECT_FALSE(fs::exists(base_ / "output"));
}

// Without a state chosen, the dry tick starts where a tick on this frame
// tells something: a result frame counts its result.
TEST_F(StudioModelTest, DryTickStartsFromTheStateTheFrameSuggests) {
    // Here from is an expected value, compared with dry_from, and not an input as in the test
    // above.
    const struct {
        const char* what;
        GameScreen screen;
        ScreenState from;
        ScreenState to;
        DryTick::Result result;
    } cases[] = {
        {"nothing on screen", {}, ScreenState::OTHER, ScreenState::OTHER, DryTick::Result::none},
        {"selection", {.selection = Mark::full}, ScreenState::OTHER, ScreenState::SELECT, DryTick::Result::none},
        {"battle", {.battle = true}, ScreenState::OTHER, ScreenState::BATTLE, DryTick::Result::none},
        {"win", {.win_left = true}, ScreenState::BATTLE, ScreenState::OTHER, DryTick::Result::win},
        {"loss", {.win_right = true}, ScreenState::BATTLE, ScreenState::OTHER, DryTick::Result::loss},
    };
    // Clearing it once is enough: the chosen state is reported in dry_from and from stays empty.
    // The loss case therefore starts from BATTLE although the win before it ended in OTHER.
    model_->from.reset();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        look_at(c.screen);
        ASSERT_TRUE(model_->evaluation().dry) << model_->evaluation().dry_problem;
        EXPECT_EQ(model_->evaluation().dry_from, c.from);
        EXPECT_EQ(model_->evaluation().dry->state, c.to);
        EXPECT_EQ(model_->evaluation().dry->result, c.result);
    }
}

// The strip's stand-in is listed with the tests' templates, made plain at
// the strip's cell size, and one colour is no fault in it.
TEST_F(StudioModelTest, NullPictureIsListedAndMadePlain) {
    // Removed after the model was built, so the next evaluate() has to look at the folder again.
    // No frame is needed for the template states.
    fs::remove(base_ / "image/null.jpg");
    model_->evaluate();
    EXPECT_EQ(model_->evaluation().templates.at("null.jpg"), TemplateState::missing);
    const StudioModel::CutPreview plain = StudioModel::plain_picture("null.jpg");
    EXPECT_EQ(plain.size, cv::Size(461, 101));
    // plain_picture() only prepares the picture; the file appears in the folder with save_cut().
    model_->save_cut(plain);
    model_->evaluate();
    EXPECT_EQ(model_->evaluation().templates.at("null.jpg"), TemplateState::ok);
    EXPECT_EQ(model_->evaluation().health, std::vector<std::string>{});
    EXPECT_EQ(testing::read_image(base_ / "image/null.jpg").size(), cv::Size(461, 101));
    // win.jpg is a mark that tests search for, and a plain picture for it is refused with an
    // exception.
    EXPECT_THROW(StudioModel::plain_picture("win.jpg"), AppError);
}

// Follows a region through two edits, back to the start, and then through a save of a newly added
// region.
TEST_F(StudioModelTest, EditedRegionsCountAtOnceAndUndoStepByStep) {
    look_at({.battle = true});
    // A copy, so the edits below cannot change the value that the last undo is compared with.
    const Coordinate original = model_->regions().at("battle");
    // The battle region moved off its mark: the test no longer finds it.
    model_->set_region("battle", {0, 100, 0, 400});
    // A second edit of the same region is an undo step of its own and is not merged with the
    // first: one undo gives right edge 400, the next the original.
    model_->set_region("battle", {0, 100, 0, 500});
    EXPECT_TRUE(model_->modified());
    model_->evaluate();
    // Index 2 is the battle test, so this line depends on the order of the outcomes. The 100 by
    // 500 region still has room for the template, which is why there is a score to read.
    EXPECT_FALSE(model_->evaluation().outcomes[2].score->found);
    ASSERT_TRUE(model_->undo());
    EXPECT_EQ(model_->regions().at("battle"), (Coordinate{0, 100, 0, 400}));
    ASSERT_TRUE(model_->undo());
    EXPECT_EQ(model_->regions().at("battle"), original);
    EXPECT_FALSE(model_->undo());
    // With all edits undone the regions equal the file again, so the model no longer counts as
    // modified.
    EXPECT_FALSE(model_->modified());

    // A new name outside ASCII must survive the way into the JSON file and back.
    model_->set_region("新しい領域", {1, 2, 3, 4});
    model_->save();
    EXPECT_FALSE(model_->modified());
    EXPECT_EQ(load_coordinates_from_json(base_ / "config/coordinate.json"), model_->regions());
}

// A region deleted while frames keep coming: its console line (which goes
// to the log) comes once, not once per frame.
TEST_F(StudioModelTest, AMissingRegionIsToldOnceNotAtEveryEvaluation) {
    model_->remove_region("sensyutu");
    const std::string out = testing::captured_stdout([&] {
        // Frames with and without the battle mark alternate, so the region is missed on changing
        // screens as well as on repeated ones.
        for (int i = 0; i < 4; ++i) look_at({.battle = i % 2 == 0});
    });
    std::size_t lines = 0;
    // Each search resumes one byte after the last match, so every occurrence is counted once and
    // the loop ends at npos.
    for (std::size_t at = out.find("sensyutuの座標が見つかりません"); at != std::string::npos;
         at = out.find("sensyutuの座標が見つかりません", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << out;
}

// One region is too small and one template is gone. The tests that depend on them carry a problem
// instead of a score, while the selection test still finds its mark.
TEST_F(StudioModelTest, TestsThatCannotBeMadeSayWhyAndTheOthersGoOn) {
    // Only 40 px high, from 960 to 1000, so the template cannot fit at any position.
    model_->set_region("battle", {960, 1000, 1480, 1880});  // lower than its template
    fs::remove(base_ / "image/win.jpg");
    // Console lines of the missing template are not what this test is about.
    testing::captured_stdout([&] { look_at({.selection = Mark::full}); });
    const TickTests& t = tick_tests();
    std::map<const TemplateTest*, std::string> problems;
    for (const TestOutcome& o : model_->evaluation().outcomes) {
        if (!o.score) problems[o.test] = o.problem;
    }
    // Three tests fail: battle, and both result tests because they share win.jpg. Checking the
    // size first matters, as operator[] below would add an empty entry for a missing test.
    EXPECT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[&t.battle], "領域「battle」がテンプレートより小さいです。");
    EXPECT_EQ(problems[&t.win_left], "テンプレート「win.jpg」が見つかりません");
    EXPECT_TRUE(model_->evaluation().outcomes[0].score->found);
    EXPECT_EQ(model_->evaluation().templates.at("win.jpg"), TemplateState::missing);
    // A single test without a score is enough to leave out the dry tick, even though the selection
    // mark was found. The battle problem is the one reported, not that of win.jpg.
    EXPECT_FALSE(model_->evaluation().dry);
    EXPECT_EQ(model_->evaluation().dry_problem, "領域「battle」がテンプレートより小さいです。");
    // Three failed tests but two lines, since both result tests fail over the same file.
    EXPECT_EQ(model_->evaluation().health.size(), 2u);
}

TEST_F(StudioModelTest, ACutTemplateIsFoundOnTheFrameItCameFrom) {
    fs::remove(base_ / "image/recogBattle.jpg");
    look_at({.battle = true});
    EXPECT_FALSE(model_->evaluation().outcomes[2].score);
    model_->set_region("battle", testing::game_regions().at("battle"));
    const cv::Rect mark = testing::mark_place("battle", "recogBattle.jpg");
    // A Rect holds x, y, width and height, whereas a region holds top, bottom, left and right. The
    // extra region "mark" only names the rectangle to cut.
    model_->set_region("mark", {mark.y, mark.y + mark.height, mark.x, mark.x + mark.width});
    model_->cut_template("recogBattle.jpg", "mark");
    // The same model must pick up the new file, although its previous evaluation found the
    // template missing.
    model_->evaluate();
    ASSERT_TRUE(model_->evaluation().outcomes[2].score);
    EXPECT_TRUE(model_->evaluation().outcomes[2].score->found);
    EXPECT_EQ(model_->evaluation().outcomes[2].score->where, mark);
    EXPECT_EQ(model_->evaluation().templates.at("recogBattle.jpg"), TemplateState::ok);
}

// What an evaluation shows, in text: the same for two evaluations that agree.
std::string shown(const Evaluation& e) {
    std::string text;
    for (const TestOutcome& o : e.outcomes) {
        text += o.test->label + ": " + o.problem;
        if (o.score) {
            const cv::Rect& w = o.score->where;
            // std::to_string prints six decimals, so scores that differ by less than that count as
            // equal.
            text += std::to_string(o.score->best) + (o.score->found ? " found at " : " best at ") +
                    std::to_string(w.x) + "," + std::to_string(w.y) + " " + std::to_string(w.width) + "x" +
                    std::to_string(w.height);
        }
        text += "\n";
    }
    if (e.dry) text += "dry: " + state_label(e.dry->state) + (e.dry->entered_selection ? " entered" : "") + "\n";
    text += "dry problem: " + e.dry_problem + "\n";
    for (const auto& [test, p] : e.proposals)
        text += "proposal " + test->label + ": " + shift_text(p.shift) + " " + std::to_string(p.score) + "\n";
    for (const std::string& line : e.health) text += "health: " + line + "\n";
    return text;
}

TEST_F(StudioModelTest, AnEditOfAFrameAlreadyEvaluatedShowsWhatAnEvaluationFromNothingShows) {
    // What the evaluations of a frame keep for the next one must never show
    // through: after each edit, the same as a model that starts afresh.
    const auto moved = [](const std::string& region, int dx, int dy) {
        // Offsets start from the fixture's position, not the current one: the second move of
        // "banme2" ends 90 px down, not 150.
        const Coordinate c = testing::game_regions().at(region);
        return Coordinate{c.top + dy, c.bottom + dy, c.left + dx, c.right + dx};
    };
    // These picks put numbers in slots 2, 5, 1 and 6, so the edits of "banme2" and "banme5" touch
    // slots that show one.
    look_at({.selection = Mark::full, .picks = {1, 4, 0, 5}});
    // The edits build on each other. After five of them, "back step by step" restores "banme5" and
    // the first move of "sensyutu", and "all back" undoes the remaining three until undo() returns
    // false.
    const struct {
        const char* what;
        std::function<void(StudioModel&)> edit;
    } edits[] = {
        {"pick slot moved down by a slot's half", [&](StudioModel& m) { m.set_region("banme2", moved("banme2", 0, 60)); }},
        {"pick slot moved further", [&](StudioModel& m) { m.set_region("banme2", moved("banme2", 30, 90)); }},
        {"selection mark's region moved beside it", [&](StudioModel& m) { m.set_region("sensyutu", moved("sensyutu", 0, 40)); }},
        {"selection mark's region moved further", [&](StudioModel& m) { m.set_region("sensyutu", moved("sensyutu", -80, 50)); }},
        {"a region deleted", [](StudioModel& m) { m.remove_region("banme5"); }},
        {"back step by step", [](StudioModel& m) { m.undo(); m.undo(); }},
        {"all back", [](StudioModel& m) { while (m.undo()) {} }},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        e.edit(*model_);
        model_->evaluate();
        StudioModel afresh(base_.path());
        // The new model starts from the unedited file in the folder, so it is given the edited
        // regions directly, without a save.
        afresh.use_regions(model_->regions());
        afresh.set_frame(model_->frame());
        afresh.evaluate();
        EXPECT_EQ(shown(model_->evaluation()), shown(afresh.evaluation()));
    }
}

TEST_F(StudioModelTest, ARegionBesideItsMarkGetsAProposalAndAHealthLine) {
    const TickTests& t = tick_tests();
    const auto moved = [](const std::string& region, int dx, int dy) {
        const Coordinate c = testing::game_regions().at(region);
        return Coordinate{c.top + dy, c.bottom + dy, c.left + dx, c.right + dx};
    };
    // The shift leads from the misplaced region back to its mark, so it has the opposite sign to
    // the move: 40 px down gives {0, -40}. Negative coordinates count from the bottom or right
    // edge, so on a 1080 px high frame a top of -160 is 920, 40 px above the usual 960.
    const struct {
        const char* what;
        GameScreen screen;
        std::string region;
        Coordinate placed;
        const TemplateTest* test;
        cv::Point shift;
        std::string line;
    } cases[] = {
        {"selection region 40 px down", {.selection = Mark::full}, "sensyutu", moved("sensyutu", 0, 40),
         &t.selection_enter, {0, -40}, "「sensyutu」のテンプレートは領域の40px上で見つかります"},
        {"battle region 100 px left and 25 px up", {.battle = true}, "battle", moved("battle", -100, -25), &t.battle,
         {100, 25}, "「battle」のテンプレートは領域の25px下・100px右で見つかります"},
        // Along an axis where the region still holds its template, it stays.
        {"battle region 30 px left and 25 px up", {.battle = true}, "battle", moved("battle", -30, -25), &t.battle,
         {0, 25}, "「battle」のテンプレートは領域の25px下で見つかります"},
        {"battle region counted from the far edges", {.battle = true}, "battle", {-160, -60, -440, -40}, &t.battle,
         {0, 40}, "「battle」のテンプレートは領域の40px下で見つかります"},
        {"a party slot of four templates 40 px down", {.picks = {2, -1, -1, -1}}, "banme3", moved("banme3", 0, 40),
         &t.picks[0][2], {0, -40}, "「banme3」のテンプレート「num1.jpg」は領域の40px上で見つかります"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new model for each case, so neither the region moved before nor its frame plays a
        // part.
        model_ = std::make_unique<StudioModel>(base_.path());
        model_->set_region(c.region, c.placed);
        look_at(c.screen);
        ASSERT_TRUE(model_->evaluation().outcomes.size() > 0);
        // The enter and stay tests both search "sensyutu", so moving that region gives two
        // proposals, while the other cases give one.
        ASSERT_EQ(model_->evaluation().proposals.size(), c.test == &t.selection_enter ? 2u : 1u);
        ASSERT_TRUE(model_->evaluation().proposals.contains(c.test));
        const RegionProposal& p = model_->evaluation().proposals.at(c.test);
        EXPECT_EQ(p.shift, c.shift);
        // Each line once, even when two tests share the region and template.
        EXPECT_EQ(model_->evaluation().health, std::vector<std::string>{c.line});
        // What 自動調整 applies: one move per region, that of its first test.
        const auto applied = model_->evaluation().proposals_for(nullptr);
        ASSERT_EQ(applied.size(), 1u);
        EXPECT_EQ(applied[0].first, c.test);
        // Asked for one test, proposals_for() returns just that test's move, and nothing for a
        // test without a proposal.
        EXPECT_EQ(model_->evaluation().proposals_for(c.test).size(), 1u);
        EXPECT_TRUE(model_->evaluation().proposals_for(&t.win_left).empty());

        // Applied, the region finds its mark again.
        model_->set_regions({{c.region, p.region}});
        model_->evaluate();
        for (const TestOutcome& o : model_->evaluation().outcomes) {
            if (o.test == c.test) {
                EXPECT_TRUE(o.score && o.score->found);
            }
        }
        EXPECT_TRUE(model_->evaluation().proposals.empty());
        ASSERT_TRUE(model_->undo());
        EXPECT_EQ(model_->regions().at(c.region), c.placed);
    }
}

TEST_F(StudioModelTest, NoSearchWhenItIsLeftOut) {
    // The region lies 40 px above its usual place, a displacement that gets a proposal and a
    // health line when the search is on.
    model_->set_region("battle", {920, 1020, 1480, 1880});
    model_->search_displaced = false;
    look_at({.battle = true});
    EXPECT_TRUE(model_->evaluation().proposals.empty());
    EXPECT_TRUE(model_->evaluation().health.empty());
}

TEST_F(StudioModelTest, ACutPreviewScoresTheFileItWillWrite) {
    look_at({.battle = true});
    const cv::Rect mark = testing::mark_place("battle", "recogBattle.jpg");
    model_->set_region("mark", {mark.y, mark.y + mark.height, mark.x, mark.x + mark.width});
    // The preview holds the encoded picture and its scores, and writes nothing to the folder yet.
    const StudioModel::CutPreview cut = model_->preview_cut("recogBattle.jpg", "mark");
    EXPECT_EQ(cut.size, mark.size());
    // Not compared with exactly 1, since JPEG encoding changes the pixels slightly.
    EXPECT_GT(cut.own_score, 0.99);
    ASSERT_EQ(cut.tests.size(), 1u);
    EXPECT_EQ(cut.tests[0].test, &tick_tests().battle);
    ASSERT_TRUE(cut.tests[0].score);
    EXPECT_GT(*cut.tests[0].score, 0.99);
    // A region too small for the new template has no score.
    model_->set_region("battle", {960, 1000, 1480, 1880});
    // The preview uses the edited region at once, without an evaluate() in between.
    EXPECT_FALSE(model_->preview_cut("recogBattle.jpg", "mark").tests[0].score);

    model_->save_cut(cut);
    // The earlier preview is saved unchanged by the region edit after it: the file holds the very
    // bytes that were scored.
    EXPECT_EQ(testing::read_bytes(base_ / "image/recogBattle.jpg"), cut.bytes);
    EXPECT_THROW(model_->preview_cut("recogBattle.jpg", "none"), AppError);
}

// Replacing all regions, by discard or reload, is itself one step, so a single undo brings back
// everything that was edited before it.
TEST_F(StudioModelTest, RemovingDiscardingAndReloadingAreUndoSteps) {
    const RegionTable file = model_->regions();
    ASSERT_TRUE(model_->remove_region("battle"));
    // A region that is already gone gives false.
    EXPECT_FALSE(model_->remove_region("battle"));
    EXPECT_FALSE(model_->regions().contains("battle"));
    EXPECT_TRUE(model_->modified());
    model_->set_region("winleft", {1, 2, 3, 4});

    model_->discard();
    EXPECT_EQ(model_->regions(), file);
    // Modified means different from the file, not that there is something to undo: here it is
    // false while undo() still succeeds.
    EXPECT_FALSE(model_->modified());
    ASSERT_TRUE(model_->undo());
    EXPECT_EQ(model_->regions().at("winleft"), (Coordinate{1, 2, 3, 4}));

    // The file changed on disk: reloading takes it, and what was edited
    // stays one undo away.
    RegionTable changed = file;
    changed["battle"] = {5, 6, 7, 8};
    // Written past the model, which keeps its own regions until reload().
    testing::write_coordinate_json(base_.path(), changed);
    model_->reload();
    EXPECT_EQ(model_->regions(), changed);
    EXPECT_FALSE(model_->modified());
    ASSERT_TRUE(model_->undo());
    EXPECT_EQ(model_->regions().at("winleft"), (Coordinate{1, 2, 3, 4}));
    // The edited regions are back, but the file they are compared with is now the changed one, so
    // they count as modified.
    EXPECT_TRUE(model_->modified());
}

}  // namespace
}  // namespace wendrel
