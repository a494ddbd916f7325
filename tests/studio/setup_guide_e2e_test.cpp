// はじめての設定 against the real OBS Studio of the test run: an empty data
// folder, the game shown screen by screen in OBS, each screen taken from the
// studio's live frames, and the table saved: the control program's
// recogniser then reads every screen of a match from OBS's screenshots.
#include "studio/setup_guide_dialog.h"

#include "Models/credential_store.h"
#include "Models/settings_file.h"
#include "infrastructure/image_recognizer.h"
#include "infrastructure/worker_loop.h"
#include "studio/frame_view.h"
#include "studio/model/studio_model.h"
#include "studio/studio_window.h"
#include "studio/studio_user.h"
#include "support/frames.h"
#include "support/in_memory_credential_store.h"
#include "support/obs_game.h"
#include "utils/image_data.h"
#include "utils/lazy_frame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <opencv2/core.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace wendrel {
namespace {
namespace fs = std::filesystem;
using wendrel::testing::GameScreen;
using wendrel::testing::InMemoryCredentialStore;
using wendrel::testing::Mark;
using namespace wendrel::testing::studio;

class SetupGuideE2eTest : public testing::ObsGameTest {
protected:
    SetupGuideE2eTest() : ObsGameTest("wendrel-guide-e2e") {}

    void SetUp() override {
        ObsGameTest::SetUp();
        if (IsSkipped() || HasFailure()) return;
        // The settings only: no regions, no templates.
        fs::remove_all(base / "config");
        fs::remove_all(base / "image");
        write_port_and_source();
        store.entry = settings.password;
    }

    void TearDown() override {
        window.reset();
        ObsGameTest::TearDown();
    }

    void pause(std::chrono::milliseconds time) override { QTest::qWait(static_cast<int>(time.count())); }

    // OBS shows the screen, its mark included (a screen that differs from
    // the one before only in a mark may pass show()'s check early).
    void show_mark(const std::string& name, const GameScreen& screen, QRect mark) {
        show(name, screen);
        const cv::Mat expected = testing::render_screen(screen);
        const cv::Rect at(mark.x(), mark.y(), mark.width(), mark.height());
        ASSERT_TRUE(eventually([&] {
            const cv::Mat shot = decode_image_data(run(obs->get_screenshot(capture)));
            return testing::best_score(shot(at), expected(at)) > 0.9;
        }));
    }

    // OBS shows the screen; the guide takes it from the studio's stream once
    // the stream shows it.
    void take(const std::string& name, const GameScreen& screen, QRect mark) {
        show_mark(name, screen, mark);
        QTest::mouseClick(guide->live_button, Qt::LeftButton);
        const cv::Mat expected = testing::render_screen(screen);
        ASSERT_TRUE(eventually([&] {
            const cv::Mat shown = window->model().frame();
            if (shown.empty() || shown.size() != expected.size()) return false;
            // The screen's own mark stands where it is drawn.
            const cv::Rect at(mark.x(), mark.y(), mark.width(), mark.height());
            return testing::best_score(shown(at), expected(at)) > 0.9;
        })) << label(*window, "message_label")->text().toStdString();
        QTest::mouseClick(guide->use_frame_button, Qt::LeftButton);
        ASSERT_FALSE(window->live_running());
    }

    void drag_around(QRect r) { testing::studio::drag_around(guide->frame_view, r); }
    void next() { QTest::mouseClick(guide->next_button, Qt::LeftButton); }

    // What the control program's recogniser makes of what OBS shows now.
    DryTick tick_on_obs(ScreenState from) {
        const cv::Mat shot = decode_image_data(run(obs->get_screenshot(capture)));
        StudioModel model(base.path());
        model.from = from;
        model.set_frame(shot);
        model.evaluate();
        EXPECT_TRUE(model.evaluation().dry) << model.evaluation().dry_problem;
        return model.evaluation().dry.value_or(DryTick{});
    }

    InMemoryCredentialStore store;
    WorkerLoop loop;
    std::unique_ptr<StudioWindow> window;
    SetupGuideDialog* guide = nullptr;
};

TEST_F(SetupGuideE2eTest, FromAnEmptyFolderToAMatchTheControlProgramFollows) {
    window = std::make_unique<StudioWindow>(base.path(), load_config_model(base.path(), store)->snapshot(), loop);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    click(*window, "setup_button");
    guide = setup_guide(*window);
    ASSERT_NE(guide, nullptr);
    guide->resize(1900, 1000);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(guide));

    take("selection", {.selection = Mark::full}, mark_in("sensyutu", "recogSensyutu.jpg"));
    drag_around(mark_in("sensyutu", "recogSensyutu.jpg"));
    next();
    drag_around(rect_of("myPokemon"));
    next();
    drag_around(rect_of("opoPokemon"));
    next();
    drag_around(rect_of("banme1"));
    next();
    drag_around(rect_of("pokecrop1"));
    next();
    guide->spacing_x_spin->setValue(0);
    guide->spacing_y_spin->setValue(135);
    next();
    QTest::mouseClick(guide->plain_null_button, Qt::LeftButton);
    next();
    const QRect slot1 = rect_of("banme1");
    take("picks", {.selection = Mark::full, .picks = {0, 1, 2, 3}},
         QRect(slot1.x() + 4, slot1.y() + (slot1.height() - 44) / 2, 44, 44));
    for (int p = 0; p < 4; ++p) {
        const QRect slot = rect_of("banme" + std::to_string(p + 1));
        drag_around(QRect(slot.x() + 4 + p * 48, slot.y() + (slot.height() - 44) / 2, 44, 44));
        next();
    }
    take("battle", {.battle = true}, mark_in("battle", "recogBattle.jpg"));
    drag_around(mark_in("battle", "recogBattle.jpg"));
    next();
    take("win", {.win_left = true}, mark_in("winleft", "win.jpg"));
    drag_around(mark_in("winleft", "win.jpg"));
    next();
    take("loss", {.win_right = true}, mark_in("winright", "win.jpg"));
    QTest::mouseClick(guide->mirror_button, Qt::LeftButton);
    next();
    std::string lines;
    for (int i = 0; i < guide->health_list->count(); ++i) lines += guide->health_list->item(i)->text().toStdString() + "\n";
    ASSERT_EQ(guide->health_list->count(), 1) << lines;
    EXPECT_EQ(guide->health_list->item(0)->text().toStdString(), "問題は見つかりません。");
    EXPECT_FALSE(fs::exists(base / "config/coordinate.json"));
    EXPECT_FALSE(fs::exists(base / "image"));
    QTest::mouseClick(guide->save_button, Qt::LeftButton);
    ASSERT_TRUE(fs::exists(base / "config/coordinate.json"));

    // A match as the control program sees it through OBS.
    show_mark("selection", {.selection = Mark::full}, mark_in("sensyutu", "recogSensyutu.jpg"));
    EXPECT_EQ(tick_on_obs(ScreenState::OTHER).state, ScreenState::SELECT);
    show_mark("battle", {.battle = true}, mark_in("battle", "recogBattle.jpg"));
    EXPECT_EQ(tick_on_obs(ScreenState::SELECT).state, ScreenState::BATTLE);
    show_mark("win", {.win_left = true}, mark_in("winleft", "win.jpg"));
    EXPECT_EQ(tick_on_obs(ScreenState::BATTLE).result, DryTick::Result::win);
    show_mark("loss", {.win_right = true}, mark_in("winright", "win.jpg"));
    EXPECT_EQ(tick_on_obs(ScreenState::BATTLE).result, DryTick::Result::loss);

    // The strip without picks is the null.jpg the guide made.
    show_mark("selection", {.selection = Mark::full}, mark_in("sensyutu", "recogSensyutu.jpg"));
    const cv::Mat shot = decode_image_data(run(obs->get_screenshot(capture)));
    ImageRecognizer recognizer(base.path());
    recognizer.cropSensyutu(LazyFrame(shot), recognizer.recognizeSensyutu(LazyFrame(shot)));
    EXPECT_EQ(testing::read_image(base / "output/outputSensyutu.jpg").size(), cv::Size(461, 101));
}

}  // namespace
}  // namespace wendrel
