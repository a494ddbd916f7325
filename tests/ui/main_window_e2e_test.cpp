// The whole program against the real OBS Studio of the test run: the window
// on a temporary base directory with the game's data files, Start, and the
// game walked through selection, battle and a win by changing the file of an
// OBS image input.
#include "ui/main_window.h"

#include "app_widgets.h"
#include "control_parts.h"
#include "support/controller_access.h"
#include "support/frames.h"
#include "support/in_memory_credential_store.h"
#include "support/obs_game.h"
#include "user_input.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace wendrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wendrel::testing::GameScreen;
using wendrel::testing::Mark;
using ui_input::click;
using ui_input::type_into;
using wendrel::testing::InMemoryCredentialStore;

const GameScreen kSelection{.selection = Mark::full, .picks = {2, 0, 5, 3}};
const GameScreen kBattle{.battle = true};
const GameScreen kWin{.win_left = true};

class WindowE2eTest : public testing::ObsGameTest {
protected:
    WindowE2eTest() : ObsGameTest("wendrel-window-e2e") {}

    void SetUp() override {
        ObsGameTest::SetUp();
        if (IsSkipped() || HasFailure()) return;
        store.entry = settings.password;
        parts = std::make_unique<testing::ControlParts>(base.path(), store);
        app = std::make_unique<App>(parts->for_window());
        widgets = std::make_unique<testing::AppWidgets>(*app);
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get(), 15000));
    }

    void TearDown() override {
        if (app) {
            // Ends a run still going; a click on 停止 disabled does nothing.
            if (widgets) click(widgets->stop_button);
            widgets.reset();
            app.reset();  // stops and joins the worker
        }
        parts.reset();
        ObsGameTest::TearDown();
    }

    // The window's event loop keeps going while a test waits.
    void pause(std::chrono::milliseconds time) override { QTest::qWait(static_cast<int>(time.count())); }

    static std::string text(const QLineEdit* e) { return e->text().toStdString(); }

    InMemoryCredentialStore store;
    std::unique_ptr<testing::ControlParts> parts;
    std::unique_ptr<App> app;
    std::unique_ptr<testing::AppWidgets> widgets;
};

TEST_F(WindowE2eTest, StartThenSelectionBattleAndWin) {
    const testing::AppWidgets& a = *widgets;
    EXPECT_EQ(text(a.password_entry), settings.password);  // from the credential store
    type_into(a.port_entry, QString::fromStdString(" " + settings.port + " "));
    type_into(a.source_entry, QString::fromStdString(capture));
    type_into(a.select_scene_entry, QString::fromStdString(select_scene));
    type_into(a.battle_scene_entry, QString::fromStdString(battle_scene));
    type_into(a.other_scene_entry, QString::fromStdString(other_scene));
    click(a.start_button);
    ASSERT_EQ(a.label->text().toStdString(), "起動中");
    const auto still_running = [&] { return !a.start_button->isEnabled(); };

    show("selection", kSelection);
    ASSERT_TRUE(eventually([&] { return scene_now() == select_scene || !still_running(); }))
        << a.label->text().toStdString();
    ASSERT_TRUE(still_running()) << a.label->text().toStdString();
    EXPECT_TRUE(eventually([&] { return fs::exists(base / "output/outputSensyutu.jpg"); }));
    EXPECT_TRUE(fs::exists(base / "output/myParty.jpg"));
    EXPECT_TRUE(fs::exists(base / "output/opoParty.jpg"));
    // The status says what the run sees.
    EXPECT_TRUE(eventually([&] { return a.label->text().toStdString() == "起動中 — 選出画面"; }))
        << a.label->text().toStdString();

    show("battle", kBattle);
    ASSERT_TRUE(eventually([&] { return text_of("time").rfind("19:5", 0) == 0; }));
    EXPECT_EQ(scene_now(), battle_scene);
    EXPECT_TRUE(eventually([&] { return a.label->text().toStdString().rfind("起動中 — 対戦中 19:5", 0) == 0; }))
        << a.label->text().toStdString();

    show("win", kWin);
    ASSERT_TRUE(eventually([&] { return text(a.win_entry) == "1"; }));
    EXPECT_EQ(text(a.lose_entry), "0");
    // The field follows the count at once; the text follows its request.
    EXPECT_TRUE(eventually([&] { return text_of("win") == "1"; }));
    EXPECT_TRUE(eventually([&] { return scene_now() == other_scene; }));
    EXPECT_TRUE(eventually(
        [&] { return a.label->text().toStdString().rfind("起動中 — その他 — 前回: 勝ち ", 0) == 0; }))
        << a.label->text().toStdString();

    // A counter edit in the window reaches OBS too.
    click(a.win_plus_button);
    EXPECT_TRUE(eventually([&] { return text(a.win_entry) == "2" && text_of("win") == "2"; }));
    // And so does a count typed into its field.
    type_into(a.lose_entry, QStringLiteral("7"));
    QTest::keyClick(a.lose_entry, Qt::Key_Tab);
    EXPECT_TRUE(eventually([&] { return text_of("lose") == "7"; }));

    click(a.stop_button);
    EXPECT_EQ(a.label->text().toStdString(), "停止しました");
    EXPECT_TRUE(a.start_button->isEnabled());
}

// A wrong password is no fault of the link: the run ends with its message
// at once instead of trying again, and the window is idle.
TEST_F(WindowE2eTest, WrongPasswordEndsTheRunWithItsMessage) {
    const testing::AppWidgets& a = *widgets;
    type_into(a.port_entry, QString::fromStdString(settings.port));
    type_into(a.password_entry, QStringLiteral("not the password"));
    click(a.start_button);
    ASSERT_TRUE(eventually([&] { return a.start_button->isEnabled(); }, 15s)) << a.label->text().toStdString();
    EXPECT_EQ(a.label->text().toStdString(), "エラー: OBSのパスワードが違います。");
    pause(1500ms);  // longer than the first wait before a reconnect
    EXPECT_EQ(a.label->text().toStdString(), "エラー: OBSのパスワードが違います。");
    EXPECT_FALSE(testing::ControllerAccess::isRunning(parts->state_controller));
}

}  // namespace
}  // namespace wendrel
