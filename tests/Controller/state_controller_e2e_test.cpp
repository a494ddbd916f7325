// A whole recognition run against the real OBS Studio of the test run: an
// image input shows the game's screens one after another, the controller
// watches it, and OBS ends up with the scenes and texts of each phase.
#include "Controller/state_controller.h"

#include "support/frames.h"
#include "support/obs_game.h"

#include <opencv2/core.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace wendrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::StartsWith;
using wendrel::testing::GameScreen;
using wendrel::testing::Mark;

const GameScreen kSelection{.selection = Mark::full, .picks = {1, 4, 0, 5}};
const GameScreen kBattle{.battle = true};
// The result screen no longer shows the battle mark, so it is counted once
// however long it stays.
const GameScreen kWin{.win_left = true};
const GameScreen kLoss{.win_right = true};
constexpr int kColourTolerance = 24;  // two JPEG round trips

class RecognitionRunE2eTest : public testing::ObsGameTest {
protected:
    RecognitionRunE2eTest() : ObsGameTest("wendrel-run-e2e") {}

    void SetUp() override {
        ObsGameTest::SetUp();
        if (IsSkipped() || HasFailure()) return;
        model.with_lock([this](ConfigFields& f) {
            f.obs_port = settings.port;
            f.obs_password = settings.password;
            f.obs_source_name = capture;
            f.select_scene_source_name = select_scene;
            f.battle_scene_source_name = battle_scene;
            f.other_scene_source_name = other_scene;
            f.battle_time_minutes = 20;
        });
        controller = std::make_unique<StateController>(base.path());
        controller->set_context(model);
    }

    void TearDown() override {
        if (controller) {
            controller->set_isrunning(false);
            if (run_done.valid()) run_done.wait_for(10s);
        }
        ObsGameTest::TearDown();
        loop.stop();
        controller.reset();
    }

    ConfigModel model;
    std::unique_ptr<StateController> controller;
    std::future<void> run_done;
};

TEST_F(RecognitionRunE2eTest, SelectionBattleWinThenSelectionBattleLoss) {
    auto outcome = std::make_shared<std::promise<void>>();
    run_done = outcome->get_future();
    loop.submit([this] { return controller->startRecognition(); },
                [outcome](std::exception_ptr e) {
                    if (e) outcome->set_exception(e);
                    else outcome->set_value();
                });
    const auto run_failed = [this] { return run_done.wait_for(0s) == std::future_status::ready; };

    // Selection: the select scene, both party crops and the strip of four picks.
    show("selection", kSelection);
    ASSERT_TRUE(eventually([&] { return scene_now() == select_scene || run_failed(); }));
    ASSERT_FALSE(run_failed());
    ASSERT_TRUE(eventually([&] { return fs::exists(base / "output/outputSensyutu.jpg"); }));
    {
        const auto regions = testing::game_regions();
        const cv::Mat my_party = testing::read_image(base / "output/myParty.jpg");
        EXPECT_EQ(my_party.size(), testing::to_rect(regions.at("myPokemon")).size());
        const cv::Mat opo_party = testing::read_image(base / "output/opoParty.jpg");
        EXPECT_EQ(opo_party.size(), testing::to_rect(regions.at("opoPokemon")).size());

        const cv::Mat strip = testing::read_image(base / "output/outputSensyutu.jpg");
        ASSERT_EQ(strip.size(), cv::Size(1845, 101));
        const int slots[4] = {1, 4, 0, 5};
        for (int i = 0; i < 4; ++i) {
            const cv::Scalar mean = cv::mean(strip(cv::Rect(461 * i + 20, 20, 40, 40)));
            const cv::Scalar want = testing::slot_colour(slots[i]);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean[c], want[c], kColourTolerance) << "cell " << i;
        }
    }

    // Battle: the battle scene and a running countdown.
    show("battle", kBattle);
    ASSERT_TRUE(eventually([&] { return text_of("time").rfind("19:5", 0) == 0; }));
    EXPECT_EQ(scene_now(), battle_scene);

    // A win: counted, shown in "win", and the other scene.
    show("win", kWin);
    ASSERT_TRUE(eventually([&] { return model.snapshot().win_count == 1; }));
    EXPECT_TRUE(eventually([&] { return scene_now() == other_scene; }));
    EXPECT_EQ(text_of("win"), "1");

    // Selection, battle and a loss.
    show("selection", kSelection);
    ASSERT_TRUE(eventually([&] { return scene_now() == select_scene; }));
    show("battle", kBattle);
    ASSERT_TRUE(eventually([&] { return scene_now() == battle_scene; }));
    show("loss", kLoss);
    ASSERT_TRUE(eventually([&] { return model.snapshot().lose_count == 1; }));
    EXPECT_TRUE(eventually([&] { return scene_now() == other_scene; }));
    EXPECT_EQ(text_of("lose"), "1");
    EXPECT_EQ(model.snapshot().win_count, 1);

    controller->set_isrunning(false);
    ASSERT_EQ(run_done.wait_for(10s), std::future_status::ready);
    run_done.get();  // no error
}

}  // namespace
}  // namespace wendrel
