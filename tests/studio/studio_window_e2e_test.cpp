// The studio against the real OBS Studio of the test run: live frames of the
// game's capture source, scored in the window, compared with the scores of a
// screenshot of the same source taken directly.
#include "studio/studio_window.h"

#include "Models/settings_file.h"
#include "infrastructure/worker_loop.h"
#include "infrastructure/image_recognizer.h"
#include "studio/studio_user.h"
#include "support/frames.h"
#include "support/in_memory_credential_store.h"
#include "support/obs_game.h"
#include "utils/image_data.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace wendrel {
namespace {
using namespace std::chrono_literals;
using wendrel::testing::GameScreen;
using wendrel::testing::Mark;
using wendrel::testing::InMemoryCredentialStore;
using namespace wendrel::testing::studio;

// Runs a studio window against a live OBS source and checks its scores with a separate recogniser.
// A test puts a rendered screen on the source with show(), opens the window with a password and
// clicks its live button; frames are scored on the worker loop, so results are polled for with
// eventually(). The window and the recognisers read the same base folder, which is how a saved
// region reaches both. The settings are written in SetUp, before open_window() loads them.
class StudioE2eTest : public testing::ObsGameTest {
protected:
    StudioE2eTest() : ObsGameTest("wendrel-studio-e2e") {}

    void SetUp() override {
        ObsGameTest::SetUp();
        // A skip or a fatal failure only leaves the base SetUp, so control comes back here and has
        // to be stopped by hand.
        if (IsSkipped() || HasFailure()) return;
        write_port_and_source();
    }

    void open_window(const std::string& password) {
        // The password goes in first: the window gets a snapshot of the settings, loaded from the
        // store on the next line.
        store.entry = password;
        window = std::make_unique<StudioWindow>(base.path(), load_config_model(base.path(), store)->snapshot(), loop);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override {
        window.reset();  // stops the live frames and joins the worker
        ObsGameTest::TearDown();
    }

    // Waits by running Qt's event loop, so queued results and timers still reach the window; a
    // plain sleep on this thread would hold them up.
    void pause(std::chrono::milliseconds time) override { QTest::qWait(static_cast<int>(time.count())); }

    bool found(const TemplateTest& test) {
        for (const TestOutcome& o : window->model().evaluation().outcomes) {
            // Tests are told apart by address, so pass the object from tick_tests(), not a copy.
            // An outcome without a score counts as not found.
            if (o.test == &test) return o.score && o.score->found;
        }
        return false;
    }

    // What the control program makes of what OBS shows now, with the files
    // as saved.
    bool recognised(const TemplateTest& test) {
        const cv::Mat shot = decode_image_data(run(obs->get_screenshot(capture)));
        // Built anew for each call, so that regions saved between two calls count in the second.
        ImageRecognizer recognizer(base.path());
        return recognizer.score(test, shot).found;
    }

    bool settled() {
        return eventually([&] { return window->scores_current(); });
    }

    InMemoryCredentialStore store;
    WorkerLoop loop;
    // Declared after the loop it uses, so it is destroyed first even if TearDown has not reset it.
    std::unique_ptr<StudioWindow> window;
};

TEST_F(StudioE2eTest, LiveScoresMatchThoseOfAScreenshotOfTheSameSource) {
    show("selection", {.selection = Mark::full, .picks = {2, 0, 5, 3}});
    open_window(settings.password);
    click(*window, "live_button");
    ASSERT_TRUE(eventually([&] { return found(tick_tests().selection_enter); }))
        << label(*window, "message_label")->text().toStdString();
    // Pausing holds the frame still, so the outcomes referred to below do not change while they
    // are compared.
    click(*window, "pause_button");
    ASSERT_FALSE(window->live_running());

    // The same source, asked for directly, scored by the recogniser.
    const cv::Mat shot = decode_image_data(run(obs->get_screenshot(capture)));
    ImageRecognizer recognizer(base.path());
    const auto& outcomes = window->model().evaluation().outcomes;
    // The loop visits only the outcomes present, so a test left out would go unnoticed without
    // this count.
    ASSERT_EQ(outcomes.size(), tick_tests().all().size());
    for (const TestOutcome& live : outcomes) {
        SCOPED_TRACE(live.test->label);
        ASSERT_TRUE(live.score) << live.problem;
        const TestScore direct = recognizer.score(*live.test, shot);
        // The scores come from two separate screenshots and may differ slightly: 0.9504 against
        // 0.9500 passes, 0.9520 does not. The verdict and the place must be equal.
        EXPECT_NEAR(live.score->best, direct.best, 1e-3);
        EXPECT_EQ(live.score->found, direct.found);
        EXPECT_EQ(live.score->where, direct.where);
    }
    EXPECT_EQ(window->model().evaluation().dry->state, ScreenState::SELECT);

    // Going on after the pause follows what OBS shows now.
    show("battle", {.battle = true});
    // The same button pauses and resumes. The battle screen came up during the pause, so finding
    // it proves that new frames arrive.
    click(*window, "pause_button");
    EXPECT_TRUE(eventually([&] { return found(tick_tests().battle); }));
}

TEST_F(StudioE2eTest, APictureOpenedWhileLiveStaysShown) {
    show("battle", {.battle = true});
    open_window(settings.password);
    click(*window, "live_button");
    ASSERT_TRUE(eventually([&] { return found(tick_tests().battle); }));
    const std::filesystem::path file = base / "screenshot/selection.png";
    std::vector<unsigned char> bytes;
    // The file shows a different screen from the live source, so a late live frame would upset
    // both checks in the loop below.
    cv::imencode(".png", testing::render_screen({.selection = Mark::full}), bytes);
    testing::write_bytes(file, bytes);
    ASSERT_TRUE(open_picture(*window, file));
    ASSERT_TRUE(settled());
    // Several of the stream's intervals: the picture stays.
    for (int i = 0; i < 10; ++i) {
        // Ten waits of 150 ms give 1.5 s in which the event loop could deliver a late frame.
        QTest::qWait(150);
        ASSERT_TRUE(found(tick_tests().selection_enter)) << i;
        ASSERT_FALSE(found(tick_tests().battle)) << i;
    }
    EXPECT_FALSE(window->live_running());
}

TEST_F(StudioE2eTest, AutoAdjustMakesTheControlProgramRecogniseTheScreenAgain) {
    show("selection", {.selection = Mark::full});
    open_window(settings.password);
    click(*window, "live_button");
    ASSERT_TRUE(eventually([&] { return found(tick_tests().selection_enter); }));
    click(*window, "pause_button");

    // The selection region moved 40 px down and saved: the screen is lost.
    Coordinate moved = window->model().regions().at("sensyutu");
    moved.top += 40;
    moved.bottom += 40;
    choose_region(*window, "sensyutu");
    // Bottom before top keeps the top above the bottom at each step: a region from 40 to 140
    // becomes 40 to 180, then 80 to 180.
    spin(*window, "bottom_spin")->setValue(static_cast<int>(moved.bottom));
    spin(*window, "top_spin")->setValue(static_cast<int>(moved.top));
    click(*window, "save_button");
    ASSERT_FALSE(recognised(tick_tests().selection_enter));

    // The adjustment rests on the scores of the moved region, so these must be current before the
    // button is checked.
    ASSERT_TRUE(settled());
    ASSERT_TRUE(button(*window, "adjust_button")->isEnabled());
    click(*window, "adjust_button");
    // Adjusting changes only the window's regions; recognised() reads the files, so a second save
    // is needed.
    click(*window, "save_button");
    EXPECT_FALSE(window->model().modified());
    EXPECT_TRUE(recognised(tick_tests().selection_enter));
}

TEST_F(StudioE2eTest, AWrongPasswordShowsAMessageAndTheWindowGoesOn) {
    open_window(settings.password + "-wrong");
    click(*window, "live_button");
    // Waits for the error colour instead of a certain text, so the check does not depend on the
    // wording.
    ASSERT_TRUE(eventually([&] { return label(*window, "message_label")->styleSheet().contains("c62828"); }));
    EXPECT_FALSE(label(*window, "message_label")->text().isEmpty());
    EXPECT_TRUE(window->model().frame().empty());
    EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace wendrel
