// The whole program against the real OBS Studio of the test run: the window
// on a temporary base directory with the game's data files, Start, and the
// game walked through selection, battle and a win by changing the file of an
// OBS image input.
#include "ui/main_window.h"

#include "Models/credential_store.h"
#include "support/frames.h"
#include "support/real_obs.h"
#include "support/temp_dir.h"

#include <boost/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wendrel {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wendrel::testing::GameScreen;
using wendrel::testing::Mark;

const GameScreen kSelection{.selection = Mark::full, .picks = {2, 0, 5, 3}};
const GameScreen kBattle{.battle = true};
const GameScreen kWin{.win_left = true};

class WindowE2eTest : public testing::RealObsTest {
protected:
    void SetUp() override {
        RealObsTest::SetUp();
        if (IsSkipped() || HasFailure()) return;
        testing::install_game_files(base.path());
        for (const auto& [name, screen] : std::vector<std::pair<std::string, GameScreen>>{
                 {"blank", GameScreen{}}, {"selection", kSelection}, {"battle", kBattle}, {"win", kWin}}) {
            ASSERT_TRUE(cv::imwrite((pictures.path() / (name + ".png")).string(), testing::render_screen(screen)));
        }
        run(prepare());
        store.entry = settings.password;
        app = std::make_unique<App>(base.path(), store);
    }

    void TearDown() override {
        if (app) {
            app->stop_recognize();
            app.reset();  // stops and joins the window's worker
        }
        RealObsTest::TearDown();
    }

    asio::awaitable<void> prepare() {
        co_await testing::use_cut_transition(*obs);
        for (const auto& scene : {game_scene, select_scene, battle_scene, other_scene})
            co_await testing::ensure_scene(*obs, scene);
        co_await testing::ensure_image_input(*obs, game_scene, capture, pictures.path() / "blank.png");
        for (const char* text : {"win", "lose", "time"}) co_await testing::ensure_text_input(*obs, game_scene, text, "-");
        co_await obs->setScene(game_scene);
    }

    // Shows a screen in the image input and waits until OBS renders it.
    void show(const std::string& name, const GameScreen& screen) {
        const cv::Mat expected = testing::render_screen(screen);
        run(testing::ensure_image_input(*obs, game_scene, capture, pictures.path() / (name + ".png")));
        run(testing::wait_for_screenshot(*obs, capture, [&](const cv::Mat& frame) {
            cv::Mat diff;
            cv::absdiff(frame, expected, diff);
            return cv::mean(diff)[0] < 4.0;
        }));
    }

    std::string obs_text(const std::string& input) {
        const boost::json::object object = run(testing::input_settings(*obs, input));
        const auto* text = object.if_contains("text");
        return text && text->is_string() ? std::string(text->as_string()) : std::string();
    }

    std::string scene_now() { return run(testing::program_scene(*obs)); }

    // Keeps the window's event loop going while it waits.
    static bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            const auto pause_end = std::chrono::steady_clock::now() + 50ms;
            while (std::chrono::steady_clock::now() < pause_end) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                std::this_thread::sleep_for(5ms);
            }
        }
        return condition();
    }

    static std::string text(const QLineEdit* e) { return e->text().toStdString(); }

    testing::TempDir base;
    testing::TempDir pictures;
    InMemoryCredentialStore store;
    std::unique_ptr<App> app;

    static inline const std::string run_name = testing::unique_name("wendrel-window-e2e");
    const std::string game_scene = run_name + " game";
    const std::string select_scene = run_name + " 選出";
    const std::string battle_scene = run_name + " 対戦";
    const std::string other_scene = run_name + " その他";
    const std::string capture = run_name + " capture";
};

TEST_F(WindowE2eTest, StartThenSelectionBattleAndWin) {
    App& a = *app;
    EXPECT_EQ(text(a.password_entry), settings.password);  // from the credential store
    a.port_entry->setText(QString::fromStdString(" " + settings.port + " "));
    a.source_entry->setText(QString::fromStdString(capture));
    a.select_scene_entry->setText(QString::fromStdString(select_scene));
    a.battle_scene_entry->setText(QString::fromStdString(battle_scene));
    a.other_scene_entry->setText(QString::fromStdString(other_scene));
    a.start_button->click();
    ASSERT_EQ(a.label->text().toStdString(), "起動中");
    const auto still_running = [&] { return !a.start_button->isEnabled(); };

    show("selection", kSelection);
    ASSERT_TRUE(eventually([&] { return scene_now() == select_scene || !still_running(); }))
        << a.label->text().toStdString();
    ASSERT_TRUE(still_running()) << a.label->text().toStdString();
    EXPECT_TRUE(eventually([&] { return fs::exists(base / "output/outputSensyutu.jpg"); }));
    EXPECT_TRUE(fs::exists(base / "output/myParty.jpg"));
    EXPECT_TRUE(fs::exists(base / "output/opoParty.jpg"));

    show("battle", kBattle);
    ASSERT_TRUE(eventually([&] { return obs_text("time").rfind("19:5", 0) == 0; }));
    EXPECT_EQ(scene_now(), battle_scene);

    show("win", kWin);
    ASSERT_TRUE(eventually([&] { return text(a.win_entry) == "1"; }));
    EXPECT_EQ(text(a.lose_entry), "0");
    EXPECT_EQ(obs_text("win"), "1");
    EXPECT_TRUE(eventually([&] { return scene_now() == other_scene; }));

    // A counter edit in the window reaches OBS too.
    a.win_plus_button->click();
    EXPECT_TRUE(eventually([&] { return text(a.win_entry) == "2" && obs_text("win") == "2"; }));

    a.stop_button->click();
    EXPECT_EQ(a.label->text().toStdString(), "停止しました");
    EXPECT_TRUE(a.start_button->isEnabled());
}

}  // namespace
}  // namespace wendrel
