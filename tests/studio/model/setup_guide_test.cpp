#include "studio/model/setup_guide.h"

#include "infrastructure/image_recognizer.h"
#include "infrastructure/recognition/run_inputs.h"
#include "studio/model/studio_model.h"
#include "support/faulty_file_ops.h"
#include "support/frames.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"
#include "utils/lazy_frame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace wendrel {
namespace {
namespace fs = std::filesystem;
using testing::GameScreen;
using testing::Mark;
using testing::TempDir;

const cv::Size kFullHd(1920, 1080);

// Where a rendered frame shows a mark: centred in its region of the game.
Coordinate mark_in(const std::string& region, const std::string& templ) {
    const cv::Rect r = testing::mark_place(region, templ);
    return {r.y, r.y + r.height, r.x, r.x + r.width};
}

// Where pick p (0..3) shows its number in slot s.
Coordinate number_in(int pick, int slot) {
    const cv::Rect r = testing::to_rect(testing::game_regions().at("banme" + std::to_string(slot + 1)));
    const int x = r.x + 4 + pick * 48;
    const int y = r.y + (r.height - 44) / 2;
    return {y, y + 44, x, x + 44};
}

cv::Mat screen(const GameScreen& s) { return testing::as_received(testing::render_screen(s)); }

std::size_t index_of(GuideStep step) {
    const auto& steps = SetupGuide::steps();
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i].step == step) return i;
    return steps.size();
}

TEST(SetupGuideShapes, PaddingSpacingAndMirror) {
    const struct {
        const char* what;
        Coordinate got;
        Coordinate want;
    } cases[] = {
        // A quarter of the longer side on every side.
        {"padded", padded_around({58, 122, 840, 1080}, kFullHd), {0, 182, 780, 1140}},
        {"at least 16", padded_around({100, 120, 100, 140}, kFullHd), {84, 136, 84, 156}},
        {"at most 80", padded_around({300, 400, 100, 900}, kFullHd), {220, 480, 20, 980}},
        {"kept inside the frame", padded_around({1000, 1070, 1800, 1910}, kFullHd), {973, 1080, 1773, 1920}},
        {"slot 1 stays", slot_at({170, 271, 60, 521}, {0, 135}, 1), {170, 271, 60, 521}},
        {"slot 6 five steps on", slot_at({170, 271, 60, 521}, {3, 135}, 6), {845, 946, 75, 536}},
        {"mirrored", mirrored({300, 460, 100, 400}, kFullHd), {300, 460, 1520, 1820}},
        {"mirrored as cut", mirrored({300, 460, -400, -100}, kFullHd), {300, 460, 100, 400}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// The steps follow a match's screens, and together they make everything a
// run reads.
TEST(SetupGuideSteps, FollowTheMatchAndCoverTheTable) {
    const auto& steps = SetupGuide::steps();
    for (std::size_t i = 1; i < steps.size() - 1; ++i)
        EXPECT_LE(static_cast<int>(steps[i - 1].screen), static_cast<int>(steps[i].screen)) << steps[i].title;
    std::set<std::string> regions;
    std::set<std::string> templates;
    for (const GuideStepInfo& s : steps) {
        regions.insert(s.regions.begin(), s.regions.end());
        templates.insert(s.templates.begin(), s.templates.end());
    }
    for (const RunInput& input : run_inputs()) {
        const auto& made = input.kind == RunInputKind::region ? regions : templates;
        // win.jpg serves both results; its step is the win's.
        EXPECT_TRUE(made.contains(input.name)) << input.name;
    }
}

class SetupGuideTest : public ::testing::Test {
protected:
    TempDir base_;
    SetupGuide guide_{base_.path(), {}};

    std::string at(GuideStep step, const Coordinate& drawn, const std::string& slot = {}) {
        guide_.go_to(index_of(step));
        return guide_.draw(drawn, slot);
    }
};

// From an empty folder to a saved table: a dry tick goes selection, battle,
// win on the game's frames, and the strip without picks is the null.jpg made.
TEST_F(SetupGuideTest, FromAnEmptyFolderToAWholeMatch) {
    const cv::Mat selection = screen({.selection = Mark::full});
    const cv::Mat picks = screen({.selection = Mark::full, .picks = {0, 1, 2, 3}});
    const cv::Mat battle = screen({.battle = true});
    const cv::Mat win = screen({.win_left = true});
    const cv::Mat loss = screen({.win_right = true});
    const RegionTable game = testing::game_regions();

    guide_.set_frame(GuideScreen::selection, selection);
    at(GuideStep::selection_mark, mark_in("sensyutu", "recogSensyutu.jpg"));
    at(GuideStep::my_party, game.at("myPokemon"));
    at(GuideStep::opponent_party, game.at("opoPokemon"));
    at(GuideStep::slot1_number, game.at("banme1"));
    at(GuideStep::slot1_picture, game.at("pokecrop1"));
    guide_.go_to(index_of(GuideStep::other_slots));
    // Derived at once, stacked; the streamer moves slot 6 onto its place.
    EXPECT_EQ(guide_.regions().at("pokecrop2"), slot_at(game.at("pokecrop1"), {0, 101}, 2));
    guide_.draw(game.at("pokecrop6"), "pokecrop6");
    EXPECT_EQ(guide_.slot_spacing(), cv::Point(0, 135));
    for (int n = 1; n <= 6; ++n) {
        for (const std::string& name : {"banme" + std::to_string(n), "pokecrop" + std::to_string(n)})
            EXPECT_EQ(guide_.regions().at(name), game.at(name)) << name;
    }
    // Slot 1 drawn again: the others follow it.
    at(GuideStep::slot1_picture, slot_at(game.at("pokecrop1"), {0, 4}, 2));
    EXPECT_EQ(guide_.regions().at("pokecrop6"), slot_at(game.at("pokecrop6"), {0, 4}, 2));
    ASSERT_TRUE(guide_.undo());
    EXPECT_EQ(guide_.regions().at("pokecrop6"), game.at("pokecrop6"));
    guide_.go_to(index_of(GuideStep::null_picture));
    guide_.make_plain_null();
    guide_.set_frame(GuideScreen::picks, picks);
    const GuideStep pick_steps[] = {GuideStep::pick1, GuideStep::pick2, GuideStep::pick3, GuideStep::pick4};
    for (int p = 0; p < 4; ++p) at(pick_steps[p], number_in(p, p));
    guide_.set_frame(GuideScreen::battle, battle);
    at(GuideStep::battle_mark, mark_in("battle", "recogBattle.jpg"));
    guide_.set_frame(GuideScreen::win, win);
    at(GuideStep::win_banner, mark_in("winleft", "win.jpg"));
    guide_.set_frame(GuideScreen::loss, loss);
    guide_.go_to(index_of(GuideStep::loss_banner));
    const std::string mirrored_text = guide_.mirror_result();
    EXPECT_NE(mirrored_text.find("合わせました"), std::string::npos) << mirrored_text;
    EXPECT_EQ(guide_.regions().at("winright"), padded_around(mark_in("winright", "win.jpg"), kFullHd));

    // Each mark scores on its own screen and nowhere else.
    for (const SetupGuide::ScreenScore& s : guide_.scores()) {
        ASSERT_TRUE(s.score) << guide_screen_label(s.screen);
        EXPECT_EQ(*s.score >= s.test->threshold, s.expected) << s.test->region << " " << guide_screen_label(s.screen);
    }
    guide_.go_to(index_of(GuideStep::finish));
    EXPECT_EQ(guide_.health(), std::vector<std::string>{});
    for (std::size_t i = 0; i < SetupGuide::steps().size(); ++i) EXPECT_TRUE(guide_.step_done(i)) << i;
    // Nothing written yet.
    EXPECT_FALSE(fs::exists(base_ / "config"));
    EXPECT_FALSE(fs::exists(base_ / "image"));

    StudioModel model(base_.path());
    guide_.save(model);
    EXPECT_FALSE(model.modified());

    StudioModel saved(base_.path());
    saved.evaluate();
    EXPECT_EQ(saved.evaluation().health, std::vector<std::string>{});
    const struct {
        ScreenState from;
        const cv::Mat* frame;
        ScreenState to;
        DryTick::Result result;
    } ticks[] = {
        {ScreenState::OTHER, &selection, ScreenState::SELECT, DryTick::Result::none},
        {ScreenState::SELECT, &battle, ScreenState::BATTLE, DryTick::Result::none},
        {ScreenState::BATTLE, &win, ScreenState::OTHER, DryTick::Result::win},
        {ScreenState::BATTLE, &loss, ScreenState::OTHER, DryTick::Result::loss},
    };
    for (const auto& t : ticks) {
        saved.from = t.from;
        saved.set_frame(*t.frame);
        saved.evaluate();
        ASSERT_TRUE(saved.evaluation().dry) << saved.evaluation().dry_problem;
        EXPECT_EQ(saved.evaluation().dry->state, t.to);
        EXPECT_EQ(saved.evaluation().dry->result, t.result);
    }
    saved.from = ScreenState::OTHER;
    saved.set_frame(picks);
    saved.evaluate();
    ASSERT_TRUE(saved.evaluation().dry && saved.evaluation().dry->picks);
    EXPECT_EQ(*saved.evaluation().dry->picks, (SelectionList{0, 1, 2, 3}));

    // The strip of a selection screen without picks is the null.jpg made.
    ImageRecognizer recognizer(base_.path());
    recognizer.cropSensyutu(LazyFrame(selection), recognizer.recognizeSensyutu(LazyFrame(selection)));
    const cv::Mat strip = testing::read_image(base_ / "output/outputSensyutu.jpg");
    EXPECT_EQ(strip.size(), cv::Size(461, 101));
    EXPECT_TRUE(testing::is_colour(strip, cv::Scalar(32, 32, 32), 3));
}

// Existing regions and templates are replaced, never removed; the guide's
// own undo takes its steps back; a guide left unsaved writes nothing.
// The numbers show only once the streamer picks, so the selection frame taken
// to place slot 1's number box often shows one; without a frame of its own
// the number's step cuts from that frame, and its score counts there as on
// the selection screen with numbers, not as a find on a screen without any.
TEST_F(SetupGuideTest, ANumberCutFromTheOnlySelectionFrameScoresAsOnItsOwnScreen) {
    const RegionTable game = testing::game_regions();
    guide_.set_frame(GuideScreen::selection, screen({.selection = Mark::full, .picks = {0, -1, -1, -1}}));
    at(GuideStep::slot1_number, game.at("banme1"));
    at(GuideStep::pick1, number_in(0, 0));
    const std::vector<SetupGuide::ScreenScore> scores = guide_.scores();
    ASSERT_EQ(scores.size(), 1u);
    EXPECT_EQ(scores[0].screen, GuideScreen::picks);
    EXPECT_TRUE(scores[0].expected);
    ASSERT_TRUE(scores[0].score);
    EXPECT_GE(*scores[0].score, scores[0].test->threshold);

    // With a frame of its own, the selection frame is a screen without numbers.
    guide_.set_frame(GuideScreen::picks, screen({.selection = Mark::full, .picks = {0, -1, -1, -1}}));
    std::vector<GuideScreen> screens;
    for (const SetupGuide::ScreenScore& s : guide_.scores()) {
        screens.push_back(s.screen);
        EXPECT_EQ(s.expected, s.screen == GuideScreen::picks) << guide_screen_label(s.screen);
    }
    EXPECT_EQ(screens, (std::vector<GuideScreen>{GuideScreen::selection, GuideScreen::picks}));
}

TEST_F(SetupGuideTest, EditsExistingFilesOnlyWhenSavedAndNeverRemoves) {
    testing::install_game_files(base_.path());
    RegionTable regions = testing::game_regions();
    regions["mine"] = {1, 2, 3, 4};
    testing::write_coordinate_json(base_.path(), regions);
    // Members the studio does not know: kept by the save.
    std::string json = testing::read_text(base_ / "config/coordinate.json");
    json.insert(json.find('{') + 1, "\"メモ\": \"残す\", \"broken\": {\"top\": \"x\"},");
    testing::write_text(base_ / "config/coordinate.json", json);
    const std::vector<unsigned char> old_battle = testing::read_bytes(base_ / "image/recogBattle.jpg");
    {
        SetupGuide guide(base_.path(), regions);
        for (std::size_t i = 0; i < SetupGuide::steps().size(); ++i) EXPECT_TRUE(guide.step_done(i)) << i;
        guide.set_frame(GuideScreen::battle, screen({.battle = true}));
        guide.go_to(index_of(GuideStep::battle_mark));
        guide.draw({970, 1050, 1540, 1820});
        EXPECT_EQ(guide.regions().at("battle"), (Coordinate{900, 1080, 1470, 1890}));
        guide.draw({978, 1042, 1560, 1800});
        ASSERT_TRUE(guide.undo());
        EXPECT_EQ(guide.regions().at("battle"), (Coordinate{900, 1080, 1470, 1890}));
        ASSERT_TRUE(guide.undo());
        EXPECT_EQ(guide.regions().at("battle"), regions.at("battle"));
        EXPECT_FALSE(guide.undo());
        guide.draw({978, 1042, 1560, 1800});
        // Cancelled: the guide goes without a save.
    }
    EXPECT_EQ(load_coordinates_from_json(base_ / "config/coordinate.json"), regions);
    EXPECT_EQ(testing::read_bytes(base_ / "image/recogBattle.jpg"), old_battle);

    SetupGuide guide(base_.path(), regions);
    guide.set_frame(GuideScreen::battle, screen({.battle = true}));
    guide.go_to(index_of(GuideStep::battle_mark));
    guide.draw({978, 1042, 1560, 1800});
    StudioModel model(base_.path());
    guide.save(model);
    const RegionTable written = load_coordinates_from_json(base_ / "config/coordinate.json");
    EXPECT_EQ(written.at("mine"), (Coordinate{1, 2, 3, 4}));
    EXPECT_EQ(written.at("battle"), (Coordinate{918, 1080, 1500, 1860}));
    EXPECT_EQ(written.size(), regions.size());
    EXPECT_EQ(testing::read_image(base_ / "image/recogBattle.jpg").size(), cv::Size(240, 64));
    const std::string saved_json = testing::read_text(base_ / "config/coordinate.json");
    EXPECT_NE(saved_json.find("\"メモ\""), std::string::npos) << saved_json;
    EXPECT_NE(saved_json.find("\"broken\""), std::string::npos) << saved_json;
    // The studio can take the guide's regions back as one step.
    ASSERT_TRUE(model.undo());
    EXPECT_EQ(model.regions(), regions);
}

TEST_F(SetupGuideTest, RefusesWhatItCannotDoYetAndSaysWhy) {
    const struct {
        const char* what;
        GuideStep step;
        std::function<void(SetupGuide&)> act;
        const char* says;
    } cases[] = {
        {"no frame for the step", GuideStep::battle_mark, [](SetupGuide& g) { g.draw({0, 50, 0, 50}); },
         "対戦画面のフレームが必要です"},
        {"a rectangle outside the frame", GuideStep::selection_mark,
         [](SetupGuide& g) { g.draw({2000, 2100, 0, 50}); }, "フレームの外"},
        {"no slot 1 to derive from", GuideStep::other_slots, [](SetupGuide& g) { g.set_slot_spacing({0, 135}); },
         "1番目の枠"},
        {"no win region to mirror", GuideStep::loss_banner, [](SetupGuide& g) { g.mirror_result(); }, "winleft"},
        {"a slot step without a slot chosen", GuideStep::other_slots,
         [](SetupGuide& g) { g.draw({0, 50, 0, 50}, "myPokemon"); }, "枠"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetupGuide guide(base_.path(), {});
        guide.set_frame(GuideScreen::selection, screen({.selection = Mark::full}));
        guide.go_to(index_of(c.step));
        try {
            c.act(guide);
            ADD_FAILURE() << "not refused";
        } catch (const GuideRefused& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_TRUE(guide.regions().empty());
        EXPECT_FALSE(guide.can_undo());
    }
}

// What the health check of the guide adds: a mark missed on its own screen,
// or found on another.
TEST_F(SetupGuideTest, HealthNamesMarksMissedOrFoundElsewhere) {
    testing::install_game_files(base_.path());
    SetupGuide guide(base_.path(), testing::game_regions());
    guide.set_frame(GuideScreen::win, screen({.win_left = true}));
    guide.set_frame(GuideScreen::loss, screen({.win_left = true}));  // the wrong result's frame
    guide.set_frame(GuideScreen::battle, screen({}));                 // no battle mark
    const std::vector<std::string> lines = guide.health();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("「対戦開始」が対戦画面のフレームで見つかりません (スコア ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("、しきい値 0.900)。目印を囲み直してください")) << lines[0];
    EXPECT_EQ(lines[1], "「勝ち (左)」が負けの結果画面のフレームでも見つかります (スコア 1.000)。"
                        "目印を囲み直すか、領域を狭めてください");
    EXPECT_TRUE(lines[2].starts_with("「負け (右)」が負けの結果画面のフレームで見つかりません (スコア ")) << lines[2];
}

// A failed write leaves the guide's edits for another try and the old
// table in place.
TEST_F(SetupGuideTest, AFailedSaveKeepsTheTable) {
    testing::install_game_files(base_.path());
    const RegionTable regions = testing::game_regions();
    testing::FaultyFileOps files;
    files.add(testing::FileFault(testing::FileOp::rename, std::errc::permission_denied));
    SetupGuide guide(base_.path(), regions);
    guide.set_frame(GuideScreen::selection, screen({.selection = Mark::full}));
    guide.go_to(index_of(GuideStep::my_party));
    guide.draw({100, 900, 50, 700});
    StudioModel model(base_.path(), files);
    EXPECT_THROW(guide.save(model), AppError);
    EXPECT_EQ(load_coordinates_from_json(base_ / "config/coordinate.json"), regions);
    EXPECT_EQ(guide.regions().at("myPokemon"), (Coordinate{100, 900, 50, 700}));
}

}  // namespace
}  // namespace wendrel
