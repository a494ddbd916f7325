#include "ui/main_window.h"

#include "app_widgets.h"
#include "control_parts.h"
#include "shell/obs_preparation_dialog.h"
#include "Models/credential_store.h"
#include "Models/settings_file.h"
#include "support/controller_access.h"
#include "support/fake_obs_server.h"
#include "support/frames.h"
#include "support/in_memory_credential_store.h"
#include "support/obs_setup_world.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"
#include "utils/int_text.h"
#include "support/wine.h"
#include "user_input.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QCheckBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wendrel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::TempDir;
using ui_input::click;
using testing::AppWidgets;
using ui_input::type_into;
using Counts = std::pair<std::int64_t, std::int64_t>;
using testing::InMemoryCredentialStore;

// How long a test waits for the worker or a connection, in milliseconds.
constexpr int kWait = 15000;
// How long a test lets the window run on to see that nothing more happens.
constexpr int kSettle = 150;

// The server's screenshots: three frames of a battle, then the won result.
// `shots` counts the screenshots served.
void serve_battle_then_win(testing::FakeObsServer& server, std::atomic<int>& shots) {
    server.on("GetSourceScreenshot", [&shots](const boost::json::object&) {
        const int n = shots++;
        testing::GameScreen screen;
        screen.battle = n < 3;
        screen.win_left = n >= 3;
        return testing::FakeObsReply::screenshot(testing::jpeg_data_url(testing::render_screen(screen)));
    });
}

std::string text_of(const QLineEdit* e) { return e->text().toStdString(); }
std::string text_of(const QLabel* l) { return l->text().toStdString(); }

// An OBS client whose screenshot request is held open until the test
// releases that client; the released request then finds no image data, which
// ends the run with an error. Each run gets its own client.
struct HeldObsState {
    std::mutex mutex;
    std::vector<std::shared_ptr<std::atomic<bool>>> holds;
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::atomic<bool> fail_text{false};
    // While set, a text request waits (OBS stalled).
    std::atomic<bool> stall_text{false};
    std::atomic<bool> hold_connect{false};  // connect waits until cleared
    // When set, connect fails with this error (made on the worker thread).
    std::function<std::exception_ptr()> connect_error;
    // When set, a text request fails with this error (made on the worker thread).
    std::function<std::exception_ptr()> text_error;
    // When set before the run, every screenshot is this data URL at once.
    std::optional<std::string> screenshot;
    std::vector<std::string> texts;

    std::vector<std::string> texts_copy() {
        std::lock_guard<std::mutex> guard(mutex);
        return texts;
    }

    void release(std::size_t client) {
        std::lock_guard<std::mutex> guard(mutex);
        if (client < holds.size()) holds[client]->store(false);
    }
    void release_all() {
        stall_text = false;
        std::lock_guard<std::mutex> guard(mutex);
        for (auto& h : holds) h->store(false);
    }
};

class HeldObs : public ObsApi {
public:
    HeldObs(std::shared_ptr<HeldObsState> state, std::shared_ptr<std::atomic<bool>> hold)
        : state_(std::move(state)), hold_(std::move(hold)) {}

    asio::awaitable<void> connect() override {
        ++state_->connects;
        while (state_->hold_connect.load()) {
            asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
        std::function<std::exception_ptr()> error;
        {
            std::lock_guard<std::mutex> guard(state_->mutex);
            error = state_->connect_error;
        }
        if (error) std::rethrow_exception(error());
        co_return;
    }
    asio::awaitable<void> disconnect() override {
        ++state_->disconnects;
        closed_ = true;
        co_return;
    }
    asio::awaitable<std::optional<std::string>> get_screenshot(std::string, std::string, int, int, int) override {
        if (state_->screenshot) co_return state_->screenshot;
        while (hold_->load()) {
            asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
        co_return std::nullopt;
    }
    asio::awaitable<bool> setText(std::string source, std::string text) override {
        while (state_->stall_text.load()) {
            asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
        if (state_->fail_text) {
            throw ObsError(ErrorKind::connection_lost, "", "the connection to OBS was lost");
        }
        std::function<std::exception_ptr()> error;
        {
            std::lock_guard<std::mutex> guard(state_->mutex);
            error = state_->text_error;
        }
        if (error) std::rethrow_exception(error());
        // Like the real client: a closed connection refuses every request.
        if (closed_) throw ObsError("The connection to OBS has been closed");
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->texts.push_back(source + "=" + text);
        co_return true;
    }
    asio::awaitable<bool> setScene(std::string) override { co_return true; }

    static StateController::ObsFactory factory(std::shared_ptr<HeldObsState> state) {
        return [state](asio::any_io_executor, const std::string&, const std::string&) -> std::shared_ptr<ObsApi> {
            auto hold = std::make_shared<std::atomic<bool>>(true);
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                state->holds.push_back(hold);
            }
            return std::make_shared<HeldObs>(state, hold);
        };
    }

private:
    std::shared_ptr<HeldObsState> state_;
    std::shared_ptr<std::atomic<bool>> hold_;
    bool closed_ = false;  // worker thread only
};

// Closes every modal message box that shows up, noting its title and text.
class ModalWatcher {
public:
    ModalWatcher() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon()});
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start(10);
    }
    struct Box {
        std::string title;
        std::string text;
        QMessageBox::Icon icon;
    };
    std::vector<Box> seen;

private:
    QTimer timer_;
};

class AppTest : public ::testing::Test {
protected:
    void TearDown() override {
        obs->release_all();
        app.reset();
        parts.reset();
    }

    // The window and its widgets, found by their names.
    const AppWidgets& make_app(StateController::ObsFactory factory = {}) {
        if (!bare_folder) ready_for_a_run();
        widgets.reset();
        parts = std::make_unique<testing::ControlParts>(dir.path(), store,
                                                        factory ? std::move(factory) : HeldObs::factory(obs));
        app = std::make_unique<App>(parts->for_window());
        widgets = std::make_unique<AppWidgets>(*app);
        return *widgets;
    }

    // A folder that 起動 starts a run from: the game's regions and
    // templates, and a port, where the test has not written its own.
    void ready_for_a_run() {
        if (!std::filesystem::exists(dir / "config/coordinate.json")) testing::install_game_files(dir.path());
        if (!std::filesystem::exists(dir / "config/settings.json"))
            testing::write_text(dir / "config/settings.json", R"({"obs_port": "4455"})");
    }

    // The window on the screen and active, so that clicks and the keyboard
    // focus work as for the user.
    const AppWidgets& shown_app(StateController::ObsFactory factory = {}) {
        const AppWidgets& a = make_app(std::move(factory));
        a.window->show();
        a.window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(a.window, kWait));
        EXPECT_TRUE(QTest::qWaitForWindowActive(a.window, kWait));
        return a;
    }

    // The window shown on the real client, its port that of `server`; not
    // yet started.
    const AppWidgets& shown_on(const testing::FakeObsServer& server) {
        const AppWidgets& a = shown_app(real_obs_factory());
        type_into(a.port_entry, QString::fromStdString(server.port_text()));
        return a;
    }
    // The same, `server` (its password "pw") showing a battle and then the
    // won result; `shots` counts its screenshots.
    const AppWidgets& shown_on_battle_then_win(testing::FakeObsServer& server, std::atomic<int>& shots) {
        serve_battle_then_win(server, shots);
        store.entry = "pw";
        return shown_on(server);
    }

    // Waits until every task submitted to the worker before this call has
    // finished (tasks start in order; those here never wait).
    void drain_worker() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        parts->loop.submit([]() -> asio::awaitable<void> { co_return; },
                          [done](std::exception_ptr) { done->store(true); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done->load(); }, kWait));
        QTest::qWait(30);  // the refreshes it posted
    }

    // Holds the worker thread itself (as the strip's save retries do) until
    // the returned promise is set.
    std::shared_ptr<std::promise<void>> hold_worker() {
        auto gate = std::make_shared<std::promise<void>>();
        auto started = std::make_shared<std::atomic<bool>>(false);
        parts->loop.submit([gate, started]() -> asio::awaitable<void> {
            started->store(true);
            gate->get_future().wait();
            co_return;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return started->load(); }, kWait));
        return gate;
    }

    // The user tabs out of a field.
    static void leave(QLineEdit* entry) {
        ASSERT_TRUE(entry->hasFocus());
        QTest::keyClick(entry, Qt::Key_Tab);
        ASSERT_FALSE(entry->hasFocus());
    }

    ConfigFields model() const { return parts->config_model->snapshot(); }

    // The counts that a start would load now.
    Counts saved_counts() const {
        const ConfigFields f = ConfigModel::fields_from_dict(load_settings_object(dir.path()));
        return {f.win_count, f.lose_count};
    }

    // The counters in the model, and in their fields as the window shows
    // them again when the user leaves a counter field (one not edited).
    void set_counters(std::int64_t win, std::int64_t lose, std::int64_t minutes) {
        parts->config_model->with_lock([&](ConfigFields& f) {
            f.win_count = win;
            f.lose_count = lose;
            f.battle_time_minutes = minutes;
        });
        ASSERT_FALSE(widgets->time_entry->isModified());
        click(widgets->time_entry);
        leave(widgets->time_entry);
    }

    // What the user sees of the window's running state: 停止 can be
    // pressed, 起動 cannot.
    bool shows_running() const {
        return widgets->stop_button->isEnabled() && !widgets->start_button->isEnabled();
    }

    void expect_idle_buttons() const {
        EXPECT_TRUE(widgets->start_button->isEnabled());
        EXPECT_FALSE(widgets->stop_button->isEnabled());
        EXPECT_FALSE(widgets->screenshot_button->isEnabled());
        expect_always_enabled();
    }
    void expect_running_buttons() const {
        EXPECT_FALSE(widgets->start_button->isEnabled());
        EXPECT_TRUE(widgets->stop_button->isEnabled());
        EXPECT_TRUE(widgets->screenshot_button->isEnabled());
        expect_always_enabled();
    }
    void expect_always_enabled() const {
        for (QPushButton* b : {widgets->save_settings_button, widgets->prepare_obs_button, widgets->win_minus_button,
                               widgets->win_plus_button, widgets->lose_minus_button, widgets->lose_plus_button}) {
            EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        }
    }

    // The folder as the test left it: nothing is added before the window.
    bool bare_folder = false;
    TempDir dir;
    InMemoryCredentialStore store;
    std::shared_ptr<HeldObsState> obs = std::make_shared<HeldObsState>();
    std::unique_ptr<testing::ControlParts> parts;
    std::unique_ptr<App> app;
    std::unique_ptr<AppWidgets> widgets;
};

// ------------------------------------------------------------------ start-up

TEST_F(AppTest, StartsWithDefaultsWithoutSettingsFileOrPassword) {
    bare_folder = true;
    const AppWidgets& a = make_app();
    EXPECT_EQ(a.window->windowTitle().toStdString(), "Wendrel Ver0.1");
    EXPECT_EQ(a.window->size(), QSize(540, 440));
    for (QLineEdit* e : {a.port_entry, a.password_entry, a.source_entry, a.select_scene_entry,
                         a.battle_scene_entry, a.other_scene_entry}) {
        EXPECT_EQ(text_of(e), "") << e->objectName().toStdString();
    }
    EXPECT_EQ(text_of(a.win_entry), "0");
    EXPECT_EQ(text_of(a.lose_entry), "0");
    EXPECT_EQ(text_of(a.time_entry), "20");
    // An empty folder: the status says what is missing and where to make it.
    EXPECT_EQ(text_of(a.label), "領域とテンプレートがありません。WendrelStudio で作成してください。");
    EXPECT_FALSE(a.light_pace_check->isChecked());
    expect_idle_buttons();
    // Nothing is created at start.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config"));
}

// The files made in WendrelStudio while the window stays open: back in the
// window, the status no longer says they are missing (before, it did until
// 起動). Once cleared, the notice does not come back by itself: 起動 names
// what is missing then.
TEST_F(AppTest, BackInTheWindowTheStartNoticeFollowsTheFolder) {
    bare_folder = true;
    const AppWidgets& a = shown_app();
    const std::string nothing = "領域とテンプレートがありません。WendrelStudio で作成してください。";
    EXPECT_EQ(text_of(a.label), nothing);
    const auto away_and_back = [&] {
        QWidget studio;
        studio.show();
        studio.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&studio, kWait));
        a.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(a.window, kWait));
    };
    testing::install_game_files(dir.path());
    away_and_back();
    EXPECT_EQ(text_of(a.label), "起動を押して開始");

    // Missing again: the status stays until 起動.
    std::filesystem::remove_all(dir.path() / "image");
    std::filesystem::remove(dir.path() / "config/coordinate.json");
    away_and_back();
    EXPECT_EQ(text_of(a.label), "起動を押して開始");
}

// An older settings file's password: moved to the store at start, or, when
// the store refuses it, left in the file and named in the status until the
// status changes; the run logs in with it all the same.
TEST_F(AppTest, AnOlderFilePasswordIsMovedAtStartOrNamedInTheStatus) {
    const std::string older = R"({"obs_port": "4455", "obs_password": "hunter2", "win_count": 3})";
    struct Case {
        bool store_refuses;
        const char* status;
        std::string file_after;
    };
    const Case cases[] = {
        {false, "起動を押して開始", R"({"obs_port": "4455", "win_count": 3})"},
        {true, "OBSのパスワードを資格情報に移せません（設定ファイルに残っています）", older},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        testing::write_text(dir / "config/settings.json", older);
        store.entry.reset();
        store.fail_writes = c.store_refuses;
        // The password each run's client is made with (on the worker).
        auto logins = std::make_shared<std::vector<std::string>>();
        const AppWidgets& a = shown_app([made = HeldObs::factory(obs), logins](asio::any_io_executor executor, const std::string& port,
                                                                  const std::string& password) {
            logins->push_back(password);
            return made(std::move(executor), port, password);
        });
        EXPECT_EQ(text_of(a.label), c.status);
        EXPECT_EQ(text_of(a.password_entry), "hunter2");
        EXPECT_EQ(testing::read_text(dir / "config/settings.json"), c.file_after);
        EXPECT_EQ(store.entry, c.store_refuses ? std::nullopt : std::optional<std::string>("hunter2"));
        click(a.start_button);
        EXPECT_EQ(text_of(a.label), "起動中");
        ASSERT_TRUE(QTest::qWaitFor([&] { return obs->connects == 1; }, kWait));
        EXPECT_EQ(*logins, std::vector<std::string>{"hunter2"});
        click(a.stop_button);
        obs->release_all();
        app.reset();
        parts.reset();
        obs = std::make_shared<HeldObsState>();
    }
}

TEST_F(AppTest, ShowsSavedSettingsAndMasksThePassword) {
    testing::write_text(dir / "config/settings.json",
                        R"({"obs_port": 4455, "obs_source_name": "ゲーム画面", "select_scene_source_name": "選出",
                            "battle_scene_source_name": " 対戦 ", "other_scene_source_name": "",
                            "win_count": "００７", "lose_count": 2.9, "battle_time_minutes": -5})");
    store.entry = " pa ss ";
    const AppWidgets& a = make_app();
    EXPECT_EQ(text_of(a.port_entry), "4455");
    EXPECT_EQ(text_of(a.source_entry), "ゲーム画面");
    EXPECT_EQ(text_of(a.select_scene_entry), "選出");
    EXPECT_EQ(text_of(a.battle_scene_entry), " 対戦 ");
    EXPECT_EQ(text_of(a.win_entry), "7");
    EXPECT_EQ(text_of(a.lose_entry), "2");
    EXPECT_EQ(text_of(a.time_entry), "-5");
    EXPECT_EQ(text_of(a.password_entry), " pa ss ");
    EXPECT_EQ(a.password_entry->echoMode(), QLineEdit::Password);
    EXPECT_EQ(a.password_entry->displayText().toStdString(), "*******");
}

TEST_F(AppTest, ExtraSpaceGoesToEntriesRightGapAndStatusRow) {
    const AppWidgets& a = shown_app();
    const int entry_width = a.port_entry->width();
    const QPoint start_at = a.start_button->mapTo(a.window, QPoint(0, 0));
    const QPoint win_at = a.win_entry->mapTo(a.window, QPoint(0, 0));
    const int label_top = a.label->mapTo(a.window, QPoint(0, 0)).y();

    a.window->resize(840, 740);
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.port_entry->width() > entry_width; }, kWait));
    EXPECT_EQ(a.port_entry->width(), entry_width + 300);
    EXPECT_EQ(a.start_button->mapTo(a.window, QPoint(0, 0)), start_at);
    EXPECT_EQ(a.win_entry->mapTo(a.window, QPoint(0, 0)), win_at);
    EXPECT_EQ(a.win_entry->width(), 56);
    EXPECT_EQ(a.time_entry->width(), 64);
    EXPECT_EQ(a.win_plus_button->size(), QSize(28, 26));
    EXPECT_EQ(a.save_settings_button->size(), QSize(90, 28));
    EXPECT_EQ(a.save_settings_button->mapTo(a.window, QPoint(a.save_settings_button->width(), 0)).x(), 840 - 20);
    EXPECT_EQ(a.label->mapTo(a.window, QPoint(0, 0)).y(), label_top);
    const int label_centre = a.label->mapTo(a.window, QPoint(a.label->width() / 2, 0)).x();
    EXPECT_NEAR(label_centre, 420, 1);
}

TEST_F(AppTest, LongStatusTextWrapsInsteadOfWideningTheWindow) {
    const AppWidgets& a = shown_app();
    a.label->setText(QString::fromUtf8("エラー: ") + QString(300, QChar(u'x')) + QString::fromUtf8("接続できません"));
    QTest::qWait(kSettle);
    EXPECT_EQ(a.window->width(), 540);
    EXPECT_LE(a.label->mapTo(a.window, QPoint(a.label->width(), 0)).x(), 540 - 20);
    EXPECT_GE(a.label->mapTo(a.window, QPoint(0, 0)).x(), 20);
}

// The colour of the strongest text pixel of a button as the window shows it:
// the one farthest from the background inside its border.
QColor text_colour(QWidget* window, QWidget* button) {
    const QRect area(button->mapTo(window, QPoint(0, 0)), button->size());
    const QImage image = window->grab(area).toImage();
    const QColor background = image.pixelColor(image.width() / 2, 3);
    QColor best = background;
    int best_distance = -1;
    for (int y = 4; y < image.height() - 4; ++y) {
        for (int x = 4; x < image.width() - 4; ++x) {
            const QColor c = image.pixelColor(x, y);
            const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                          std::abs(c.blue() - background.blue());
            if (d > best_distance) {
                best_distance = d;
                best = c;
            }
        }
    }
    return best;
}

TEST_F(AppTest, OutlinedButtonsUseTheGreyOfTheAppearance) {
    const QPalette original = QApplication::palette();
    struct Appearance {
        const char* name;
        QColor window;
        QColor palette_text;  // what the other widgets write with
        QColor text;          // what the two outlined buttons write with
    };
    const Appearance appearances[] = {
        {"light", QColor(0xF0, 0xF0, 0xF0), Qt::black, QColor(0x4D, 0x4D, 0x4D)},
        {"dark", QColor(0x2B, 0x2B, 0x2B), Qt::white, QColor(0xCC, 0xCC, 0xCC)},
        {"light again", QColor(0xFF, 0xFF, 0xFF), Qt::black, QColor(0x4D, 0x4D, 0x4D)},
    };
    const AppWidgets& a = shown_app();
    for (const Appearance& look : appearances) {
        SCOPED_TRACE(look.name);
        QPalette palette = original;
        palette.setColor(QPalette::Window, look.window);
        palette.setColor(QPalette::WindowText, look.palette_text);
        palette.setColor(QPalette::ButtonText, look.palette_text);
        QApplication::setPalette(palette);  // the window follows a change of appearance
        QTest::qWait(30);
        const QColor seen = text_colour(a.window, a.save_settings_button);
        EXPECT_NEAR(seen.red(), look.text.red(), 24);
        EXPECT_NEAR(seen.green(), look.text.green(), 24);
        EXPECT_NEAR(seen.blue(), look.text.blue(), 24);
    }
    QApplication::setPalette(original);
}

// OBSを準備… works with what the fields say, saved or not; the button waits
// while a preparation is under way.
TEST_F(AppTest, PrepareObsTakesTheFieldsAndMakesWhatLacks) {
    testing::FakeObsServer server;
    const auto world = testing::ObsSetupWorld::served_on(server);
    world->add_scene("main");
    world->add_input("win", "text_ft2_source_v2");
    const AppWidgets& a = shown_app();
    EXPECT_EQ(a.prepare_obs_button->text().toStdString(), "OBSを準備…");
    type_into(a.port_entry, QString::fromStdString(server.port_text()));
    type_into(a.battle_scene_entry, QStringLiteral("対戦"));
    std::vector<std::string> told;
    bool busy_when_asked = false;
    a.obs_preparer->confirm = [&](ObsPreparationDialog& dialog) {
        busy_when_asked = !a.prepare_obs_button->isEnabled();
        dialog.scenes_check->setChecked(true);
        return true;
    };
    a.obs_preparer->tell = [&](const QString& text, bool) { told.push_back(text.toStdString()); };
    click(a.prepare_obs_button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.empty(); }, kWait));
    EXPECT_TRUE(busy_when_asked);
    EXPECT_TRUE(a.prepare_obs_button->isEnabled());
    EXPECT_EQ(told[0].rfind("作成しました:\n・シーン「対戦」\n・テキストソース「lose」（シーン「main」）", 0), 0u) << told[0];
    EXPECT_EQ(world->inputs().size(), 6u);
    EXPECT_EQ(world->scenes().size(), 2u);
    EXPECT_EQ(model().battle_scene_source_name, "対戦");  // taken from the field
}

// ------------------------------------------------------------------ Start / Stop

TEST_F(AppTest, StartAndStopSwitchButtonsAndStatus) {
    const AppWidgets& a = shown_app();
    click(a.start_button);
    EXPECT_EQ(text_of(a.label), "起動中");
    expect_running_buttons();
    ASSERT_TRUE(QTest::qWaitFor([&] { return obs->connects == 1; }, kWait));

    click(a.stop_button);
    EXPECT_EQ(text_of(a.label), "停止しました");
    expect_idle_buttons();

    // The stopped run now ends with an error: the window does not change.
    obs->release(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return obs->disconnects == 1; }, kWait));
    QTest::qWait(kSettle);
    EXPECT_EQ(text_of(a.label), "停止しました");
    expect_idle_buttons();

    // Start again begins a new run.
    click(a.start_button);
    EXPECT_EQ(text_of(a.label), "起動中");
    expect_running_buttons();
    EXPECT_TRUE(QTest::qWaitFor([&] { return obs->connects == 2; }, kWait));
}

TEST_F(AppTest, RunEndingWithErrorShowsItAndReturnsToIdle) {
    const AppWidgets& a = shown_app();
    click(a.start_button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return obs->connects == 1; }, kWait));
    obs->release(0);  // the screenshot has no image data: the run dies
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.start_button->isEnabled(); }, kWait));
    EXPECT_EQ(text_of(a.label).rfind("エラー: ", 0), 0u) << text_of(a.label);
    EXPECT_GT(text_of(a.label).size(), std::string("エラー: ").size());
    expect_idle_buttons();
    EXPECT_FALSE(shows_running());

    click(a.start_button);
    EXPECT_EQ(text_of(a.label), "起動中");
    EXPECT_TRUE(QTest::qWaitFor([&] { return obs->connects == 2; }, kWait));
}

TEST_F(AppTest, LateErrorOfAStoppedRunLeavesTheNewerRunAlone) {
    const AppWidgets& a = shown_app();
    click(a.start_button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return obs->connects == 1; }, kWait));
    click(a.stop_button);
    click(a.start_button);  // waits on the worker until the first run has ended
    obs->release(0);        // the first run now ends with its error
    ASSERT_TRUE(QTest::qWaitFor([&] { return obs->connects == 2; }, kWait));
    QTest::qWait(kSettle);
    EXPECT_EQ(text_of(a.label), "起動中");
    expect_running_buttons();

    obs->release(1);  // and now the newer run dies while it is shown as running
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.start_button->isEnabled(); }, kWait));
    EXPECT_EQ(text_of(a.label).rfind("エラー: ", 0), 0u) << text_of(a.label);
    expect_idle_buttons();
}

// Stop always wins, even when the worker is busy and the run has not begun.
TEST_F(AppTest, StopPressedWhileTheWorkerIsBusyWins) {
    const AppWidgets& a = shown_app();
    auto gate = hold_worker();
    click(a.start_button);
    click(a.stop_button);
    gate->set_value();
    drain_worker();
    QTest::qWait(kSettle);
    EXPECT_EQ(obs->connects, 0);
    EXPECT_EQ(text_of(a.label), "停止しました");
    expect_idle_buttons();

    // Start, Stop, Start while busy: only the last run connects, once.
    gate = hold_worker();
    click(a.start_button);
    click(a.stop_button);
    click(a.start_button);
    gate->set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return obs->connects >= 1; }, kWait));
    QTest::qWait(kSettle);
    EXPECT_EQ(obs->connects, 1);
    EXPECT_EQ(text_of(a.label), "起動中");
    expect_running_buttons();
}

// OBS is not up yet when Start is pressed: the window says that the run
// waits, and the run connects once OBS answers, without a second Start.
TEST_F(AppTest, StartWithObsClosedWaitsAndConnectsWhenItIsUp) {
    testing::install_game_files(dir.path());
    testing::FakeObsServer server;
    server.refuse_connections(1);
    server.on("GetSourceScreenshot", [blank = testing::jpeg_data_url(testing::render_screen({}))](const boost::json::object&) {
        return testing::FakeObsReply::screenshot(blank);
    });
    const AppWidgets& a = shown_on(server);
    click(a.start_button);
    EXPECT_EQ(text_of(a.label), "起動中");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return text_of(a.label) == "OBSに接続できません（ポート" + server.port_text() + "）。1秒後にもう一度試します";
        },
        kWait))
        << text_of(a.label);
    expect_running_buttons();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server.connection_count() == 1 && text_of(a.label) == "起動中 — その他"; }, kWait))
        << text_of(a.label);
    EXPECT_EQ(server.connections_accepted(), 2);
    expect_running_buttons();
    click(a.stop_button);
    EXPECT_EQ(text_of(a.label), "停止しました");
}

// Stop while OBS leaves the connect hanging (it took the connection and says
// nothing, as a frozen OBS does): the window says 停止しました and the
// connect ends at once, well within its time limits (5 s to open, 5 s to
// identify), so that a new Start connects without waiting them out.
TEST_F(AppTest, StopDuringAStalledConnectEndsItAtOnce) {
    testing::install_game_files(dir.path());
    testing::FakeObsServer server;
    server.stall_connections(testing::FakeObsServer::Stall::hello);
    server.on("GetSourceScreenshot", [blank = testing::jpeg_data_url(testing::render_screen({}))](const boost::json::object&) {
        return testing::FakeObsReply::screenshot(blank);
    });
    const AppWidgets& a = shown_on(server);
    click(a.start_button);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server.connection_count() == 1 && text_of(a.label) == "OBSに接続しています…"; }, kWait))
        << text_of(a.label);
    QTest::qWait(100);  // the client now waits for the Hello

    click(a.stop_button);
    EXPECT_EQ(text_of(a.label), "停止しました");
    expect_idle_buttons();
    // A generous bound, still well below the time limits.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.connection_count() == 0; }, 2000));
    QTest::qWait(kSettle);
    EXPECT_EQ(text_of(a.label), "停止しました");
    EXPECT_EQ(server.connections_accepted(), 1);

    server.stall_connections(testing::FakeObsServer::Stall::none);
    click(a.start_button);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !server.requests_of("GetSourceScreenshot").empty(); }, 2000));
    EXPECT_EQ(server.connections_accepted(), 2);
    click(a.stop_button);
    EXPECT_EQ(text_of(a.label), "停止しました");
}

// Every status of a run, in one line of the 540 px window whose status row
// never asks for room.
TEST_F(AppTest, StatusLabelShowsEachPhaseOfTheRunInOneLine) {
    const AppWidgets& a = shown_app();
    // The waits run for an hour here: only Stop ends one.
    testing::ControllerAccess::set_link_retry(
        parts->state_controller, {.wait = ReconnectWaits(), .timer = [](std::chrono::milliseconds) {
                                 return std::chrono::steady_clock::duration(std::chrono::hours(1));
                             }});
    const auto one_line = [&] {
        const QFont font = a.label->shown_font();
        const QFontMetrics metrics(font);
        const QRect room = a.label->contentsRect();
        const QRect wrapped = metrics.boundingRect(room, Qt::TextWordWrap | a.label->alignment(), a.label->text());
        const QRect line = metrics.boundingRect(room, a.label->alignment(), a.label->text());
        if (wrapped.height() == line.height() && line.width() <= room.width() && room.height() >= line.height())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << line.width() << "x" << line.height() << " px in " << room.width()
                                             << "x" << room.height() << " (" << font.family().toStdString() << " "
                                             << font.pixelSize() << " px)";
    };
    std::vector<std::string> shown;
    obs->hold_connect = true;
    obs->connect_error = [] {
        return std::make_exception_ptr(ObsError(ErrorKind::obs_unreachable, "4455", "refused"));
    };
    click(a.start_button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text_of(a.label) == "OBSに接続しています…"; }, kWait)) << text_of(a.label);
    EXPECT_TRUE(one_line()) << text_of(a.label);
    obs->hold_connect = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return text_of(a.label).rfind("OBSに接続できません（ポート4455）。", 0) == 0; },
                                kWait))
        << text_of(a.label);
    EXPECT_EQ(text_of(a.label), "OBSに接続できません（ポート4455）。1秒後にもう一度試します");
    EXPECT_TRUE(one_line()) << text_of(a.label);
    expect_running_buttons();
    EXPECT_EQ(a.window->width(), 540);

    // Stop ends the wait; the next run connects.
    click(a.stop_button);
    EXPECT_EQ(text_of(a.label), "停止しました");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !testing::ControllerAccess::isRunning(parts->state_controller); }, kWait));
    QTest::qWait(kSettle);
    EXPECT_EQ(text_of(a.label), "停止しました");
    obs->connect_error = nullptr;
    click(a.start_button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return obs->connects == 2; }, kWait));
    QTest::qWait(kSettle);
    EXPECT_EQ(text_of(a.label), "起動中");

    // The longest texts the label shows fit one line too: while running,
    // the screen and the last result with their longest times.
    const RunSight longest_battle{RunSight::Screen::battle, "119:59", RunSight::Result::loss, "23:59"};
    const RunSight longest_other{RunSight::Screen::other, {}, RunSight::Result::loss, "23:59"};
    for (const std::string& text :
         {std::string("OBSとの接続が切れました。再接続します（12回目、10秒後）"),
          status_text(RunStatus::unreached("4455", 12, 10000ms)), status_text(RunStatus::unreached("65535", 12, 10000ms)),
          std::string("起動中 — 「recogSensyutu.jpg」が見つかりません"),
          std::string("OBSのパスワードを資格情報に移せません（設定ファイルに残っています）"),
          status_text(RunStatus::running({}, longest_battle)), status_text(RunStatus::running({}, longest_other)),
          status_text(RunStatus::running({}, {RunSight::Screen::selection, {}, RunSight::Result::win, "23:59"}))}) {
        a.label->setText(QString::fromStdString(text));
        EXPECT_TRUE(one_line()) << text;
    }
    // Not one that cannot: an error naming a long path wraps at the label's
    // own size.
    a.label->setText(QString::fromStdString("エラー: ファイル「" + std::string(120, 'x') + "/results.csv」に書き込めません。"));
    EXPECT_EQ(a.label->shown_font(), a.label->font());
}

// ------------------------------------------------------------------ what is missing

// What the window says at start and at 起動 of a folder and a port: a
// folder that lacks a region whose absence would end the run, or a port
// that is no port, starts no run, and the status names what to make and
// where; templates alone missing let the run start. A region that goes from
// the file once 起動 has found it there (the file written again as the run
// begins) ends the run when it is needed, with a line naming it.
struct StartRow {
    const char* name;
    using FolderStep = std::function<void(const std::filesystem::path&)>;
    // The data folder before the window (given the port), and what changes
    // after the window is up and before 起動.
    FolderStep folder;
    std::string port;
    FolderStep before_start;
    std::string at_start;  // the status at start
    // The status after 起動; empty: the run starts and connects.
    std::string at_launch;
    // What changes after 起動 and before the run reads the folder, and the
    // status the run then ends with, at the selection screen with picks.
    FolderStep as_the_run_begins = {};
    std::string run_ends_with = {};
};

void PrintTo(const StartRow& row, std::ostream* out) { *out << row.name; }

void game_files(const std::filesystem::path& base) { testing::install_game_files(base); }

// The game's regions but for these.
void write_regions_without(const std::filesystem::path& base, const std::vector<std::string>& names) {
    RegionTable regions = testing::game_regions();
    for (const std::string& name : names) regions.erase(name);
    testing::write_coordinate_json(base, regions);
}

// The game's files but for these regions.
StartRow::FolderStep game_files_without(std::vector<std::string> names) {
    return [names](const std::filesystem::path& base) {
        testing::install_game_files(base);
        write_regions_without(base, names);
    };
}

StartRow::FolderStep regions_without(std::vector<std::string> names) {
    return [names](const std::filesystem::path& base) { write_regions_without(base, names); };
}

const std::string kNothing = "領域とテンプレートがありません。WendrelStudio で作成してください。";
const std::string kReady = "起動を押して開始";
const std::string kNoPort = "ポートが空です。OBS の WebSocket サーバー設定のポートを入れてください。";

class StartStatusTest : public AppTest, public ::testing::WithParamInterface<StartRow> {};

TEST_P(StartStatusTest, SaysWhatIsMissingAndStartsOnlyARunThatCanGoOn) {
    const StartRow& row = GetParam();
    bare_folder = true;
    row.folder(dir.path());
    if (row.as_the_run_begins)
        obs->screenshot = testing::jpeg_data_url(
            testing::render_screen({.selection = testing::Mark::full, .picks = {2, 0, -1, -1}}));
    const AppWidgets& a = shown_app();
    EXPECT_EQ(text_of(a.label), row.at_start);
    if (row.before_start) row.before_start(dir.path());
    // The port field starts empty (no settings file).
    if (!row.port.empty()) type_into(a.port_entry, QString::fromStdString(row.port));

    if (row.as_the_run_begins) {
        ::testing::internal::CaptureStderr();
        const auto gate = hold_worker();
        click(a.start_button);
        EXPECT_EQ(text_of(a.label), "起動中");
        row.as_the_run_begins(dir.path());
        gate->set_value();
        const bool ended = QTest::qWaitFor([&] { return a.start_button->isEnabled(); }, kWait);
        const std::string console = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended) << text_of(a.label);
        EXPECT_EQ(text_of(a.label), row.run_ends_with);
        expect_idle_buttons();
        // The console keeps the whole English text.
        EXPECT_NE(console.find("not in the region table"), std::string::npos) << console;
        return;
    }

    click(a.start_button);
    if (row.at_launch.empty()) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return obs->connects == 1; }, kWait)) << text_of(a.label);
        ASSERT_TRUE(QTest::qWaitFor([&] { return text_of(a.label) == "起動中"; }, kWait)) << text_of(a.label);
        expect_running_buttons();
        EXPECT_TRUE(shows_running());
        return;
    }
    EXPECT_EQ(text_of(a.label), row.at_launch);
    expect_idle_buttons();
    EXPECT_FALSE(shows_running());
    QTest::qWait(kSettle);
    EXPECT_EQ(obs->connects, 0);
    EXPECT_FALSE(testing::ControllerAccess::isRunning(parts->state_controller));
    EXPECT_EQ(text_of(a.label), row.at_launch);
    // The port reached the model all the same, as at every 起動.
    EXPECT_EQ(model().obs_port, trim_unicode_whitespace(row.port));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StartStatusTest,
    ::testing::Values(
        StartRow{"EmptyFolder", [](const std::filesystem::path&) {}, "4455", {}, kNothing, kNothing},
        StartRow{"EmptyFolderAndPortThePortFirst", [](const std::filesystem::path&) {}, "", {}, kNothing, kNoPort},
        StartRow{"WithoutTheCropAndStripRegions",
                 game_files_without({"myPokemon", "opoPokemon", "pokecrop1", "pokecrop2", "pokecrop3", "pokecrop4",
                                     "pokecrop5", "pokecrop6"}),
                 "4455", {},
                 "領域 myPokemon、opoPokemon、pokecrop1～6 がありません。WendrelStudio で作成してください。",
                 "領域 myPokemon、opoPokemon、pokecrop1～6 がありません。WendrelStudio で作成してください。"},
        StartRow{"WithoutATestsRegionTheRunStarts", game_files_without({"battle"}), "4455", {}, kReady, ""},
        StartRow{"OnlyImageMissingTheRunStarts", regions_without({}), "4455", {},
                 "テンプレートがありません（image/）。WendrelStudio で作成してください。", ""},
        StartRow{"OnlyCoordinateJsonMissing",
                 [](const std::filesystem::path& base) {
                     testing::install_game_files(base);
                     std::filesystem::remove(base / "config" / "coordinate.json");
                 },
                 "4455", {}, "領域がありません（config/coordinate.json）。WendrelStudio で作成してください。",
                 "領域がありません（config/coordinate.json）。WendrelStudio で作成してください。"},
        StartRow{"EmptyPort", game_files, "", {}, kReady, kNoPort},
        StartRow{"BlankPort", game_files, " \u3000", {}, kReady, kNoPort},
        StartRow{"PortNotANumber", game_files, "abc", {}, kReady, "ポート「abc」は 1～65535 の数ではありません。"},
        StartRow{"PortOutOfRange", game_files, "65536", {}, kReady,
                 "ポート「65536」は 1～65535 の数ではありません。"},
        StartRow{"FullWidthPortTheRunStarts", game_files, "\uff14\uff14\uff15\uff15", {}, kReady, ""},
        // Made in the studio while the window stays open: the next 起動
        // reads the folder again.
        StartRow{"FilesMadeAfterTheStartTheRunStarts", [](const std::filesystem::path&) {}, "4455", game_files,
                 kNothing, ""},
        StartRow{"RegionRemovedAfterTheStart", game_files, "4455", regions_without({"opoPokemon"}), kReady,
                 "領域 opoPokemon がありません。WendrelStudio で作成してください。"},
        StartRow{"RegionRemovedAsTheRunBeginsIsNamedWhenNeeded", game_files, "4455", {}, kReady, "起動中",
                 regions_without({"pokecrop3"}),
                 "エラー: 領域「pokecrop3」が coordinate.json にありません。WendrelStudio で作成してください。"}),
    [](const ::testing::TestParamInfo<StartRow>& info) { return std::string(info.param.name); });

// A file that is missing at every pass: the window says so beside the
// running status, instead of only the console. A template of the screen
// tests, and the picture of a selection screen without picks.
TEST_F(AppTest, RepeatingMissShowsInTheStatus) {
    struct Case {
        const char* removed;
        testing::GameScreen screen;
        const char* status;
    };
    const Case cases[] = {
        {"recogBattle.jpg", {}, "起動中 — 「recogBattle.jpg」が見つかりません"},
        {"null.jpg", {.selection = testing::Mark::full}, "起動中 — 「null.jpg」が見つかりません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        testing::install_game_files(dir.path());
        std::filesystem::remove(dir.path() / "image" / c.removed);
        testing::FakeObsServer server;
        server.on("GetSourceScreenshot",
                  [shot = testing::jpeg_data_url(testing::render_screen(c.screen))](const boost::json::object&) {
                      return testing::FakeObsReply::screenshot(shot);
                  });
        const AppWidgets& a = shown_on(server);
        click(a.start_button);
        ASSERT_TRUE(QTest::qWaitFor([&] { return text_of(a.label) == c.status; }, kWait)) << text_of(a.label);
        click(a.stop_button);
        EXPECT_EQ(text_of(a.label), "停止しました");
        app.reset();
        parts.reset();
    }
}

// ------------------------------------------------------------------ counters

struct CounterCase {
    const char* typed;
    std::int64_t value;  // from 9
};

TEST_F(AppTest, CounterTextIsTakenOnFocusOut) {
    const CounterCase cases[] = {
        {"  007  ", 7},
        {"\u3000007\t", 7},
        {"+5", 5},
        {"-3", 0},
        {"-0", 0},
        {"", 0},
        {"   ", 0},
        {"1_000", 1000},
        {"１２", 12},
        // Not whole-number text: the model keeps 9 and the field shows it again.
        {"1.5", 9},
        {"abc", 9},
        {"1 000", 9},
        {"1__0", 9},
        {"_1", 9},
        {"5_", 9},
        {"+", 9},
        {"－5", 9},
        {"99999999999999999999", 9},
    };
    const AppWidgets& a = shown_app();
    for (const CounterCase& c : cases) {
        SCOPED_TRACE(c.typed);
        set_counters(9, 9, 9);
        type_into(a.win_entry, QString::fromUtf8(c.typed));
        leave(a.win_entry);
        EXPECT_EQ(model().win_count, c.value);
        EXPECT_EQ(text_of(a.win_entry), std::to_string(c.value));
        EXPECT_EQ(model().lose_count, 9);
        EXPECT_EQ(model().battle_time_minutes, 9);
    }

    // The other two fields go the same way.
    set_counters(1, 1, 1);
    type_into(a.lose_entry, QStringLiteral(" ４"));
    leave(a.lose_entry);
    type_into(a.time_entry, QStringLiteral("30"));
    leave(a.time_entry);
    EXPECT_EQ(model().lose_count, 4);
    EXPECT_EQ(model().battle_time_minutes, 30);
    EXPECT_EQ(text_of(a.lose_entry), "4");
    EXPECT_EQ(text_of(a.time_entry), "30");
    EXPECT_EQ(text_of(a.label), "起動を押して開始");
}

TEST_F(AppTest, FocusOutOfTheRealKeyboardFocusTakesTheText) {
    const AppWidgets& a = shown_app();
    type_into(a.win_entry, QStringLiteral("3"));
    ASSERT_TRUE(a.win_entry->hasFocus());
    click(a.port_entry);  // the mouse moves the focus
    ASSERT_TRUE(a.port_entry->hasFocus());
    EXPECT_EQ(model().win_count, 3);
    EXPECT_EQ(text_of(a.win_entry), "3");
}

TEST_F(AppTest, OpeningAContextMenuDoesNotLeaveTheField) {
    if (testing::under_wine())
        GTEST_SKIP() << "Wine is not Windows: its pop-up menus never become the focus window";
    const AppWidgets& a = shown_app();
    type_into(a.win_entry, QStringLiteral("abc"));
    // A right click opens the field's menu, which has the focus while it is
    // open; it is closed again as soon as the platform has made it the
    // focus window (closed before that, the late activation of its window
    // would take the focus from the field).
    bool menu_seen = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* menu = QApplication::activePopupWidget();
        if (menu != nullptr && menu->windowHandle() == QGuiApplication::focusWindow()) {
            menu_seen = true;
            menu->close();
        }
    });
    closer.start(10);
    // Through the window, as the platform delivers it: a right click there
    // becomes the context-menu request too.
    QTest::mouseClick(a.window->windowHandle(), Qt::RightButton, {},
                      a.win_entry->mapTo(a.window, a.win_entry->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu_seen && QApplication::activePopupWidget() == nullptr; }, kWait));
    EXPECT_EQ(text_of(a.win_entry), "abc");
    leave(a.win_entry);
    EXPECT_EQ(text_of(a.win_entry), "0");
}

TEST_F(AppTest, CounterButtonsChangeTheModelAndTheField) {
    const AppWidgets& a = shown_app();
    click(a.win_plus_button);
    click(a.win_plus_button);
    click(a.lose_plus_button);
    drain_worker();
    EXPECT_EQ(text_of(a.win_entry), "2");
    EXPECT_EQ(text_of(a.lose_entry), "1");
    click(a.win_minus_button);
    click(a.lose_minus_button);
    drain_worker();
    EXPECT_EQ(model().win_count, 1);
    EXPECT_EQ(model().lose_count, 0);
    EXPECT_EQ(text_of(a.win_entry), "1");
    EXPECT_EQ(text_of(a.lose_entry), "0");
    // "-" at 0 stays at 0.
    click(a.lose_minus_button);
    drain_worker();
    EXPECT_EQ(model().lose_count, 0);
    EXPECT_EQ(text_of(a.lose_entry), "0");
    // A successful task leaves the status text alone.
    EXPECT_EQ(text_of(a.label), "起動を押して開始");
}

// After a run has ended (stopped, or died with an error) the counters are
// fixed by hand: model, field and file agree, and no error shows. The next
// run brings the overlay up to date as soon as it connects.
TEST_F(AppTest, CounterButtonsAfterTheRunEndedKeepModelFieldAndFileTogether) {
    struct Case {
        const char* name;
        bool stop_first;
    };
    const Case cases[] = {{"stopped", true}, {"died", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        obs = std::make_shared<HeldObsState>();
        app.reset();
        std::filesystem::remove_all(dir / "config");
        const AppWidgets& a = shown_app();
        click(a.start_button);
        ASSERT_TRUE(QTest::qWaitFor([&] { return obs->connects == 1; }, kWait));
        if (c.stop_first) click(a.stop_button);
        obs->release(0);  // the run ends (its screenshot has no image data)
        ASSERT_TRUE(QTest::qWaitFor([&] { return obs->disconnects == 1 && a.start_button->isEnabled(); }, kWait));
        QTest::qWait(kSettle);
        const std::string label = text_of(a.label);
        ASSERT_EQ(label.rfind(c.stop_first ? "停止しました" : "エラー: ", 0), 0u) << label;
        const auto texts_of_the_run = obs->texts_copy();

        for (int i = 0; i < 3; ++i) click(a.win_plus_button);
        click(a.lose_plus_button);
        drain_worker();
        EXPECT_EQ(model().win_count, 3);
        EXPECT_EQ(text_of(a.win_entry), "3");
        EXPECT_EQ(text_of(a.lose_entry), "1");
        EXPECT_EQ(text_of(a.label), label);
        EXPECT_EQ(obs->texts_copy(), texts_of_the_run);  // nothing sent over the closed connection

        ModalWatcher boxes;
        click(a.save_settings_button);
        const auto saved = boost::json::parse(testing::read_text(dir / "config/settings.json")).as_object();
        EXPECT_EQ(saved.at("win_count").as_int64(), 3);
        EXPECT_EQ(saved.at("lose_count").as_int64(), 1);

        // The next run sends the current texts once, when it connects.
        click(a.start_button);
        ASSERT_TRUE(QTest::qWaitFor([&] { return obs->connects == 2; }, kWait));
        drain_worker();
        auto expected = texts_of_the_run;
        expected.push_back("win=3");
        expected.push_back("lose=1");
        EXPECT_EQ(obs->texts_copy(), expected);
        click(a.stop_button);
    }
}

// A negative count that a settings file brought in becomes 0 at the first
// synchronisation, as the field's own text would.
TEST_F(AppTest, NegativeCountsFromTheFileBecomeZeroAtTheFirstSync) {
    testing::write_text(dir / "config/settings.json",
                        R"({"win_count": -5, "lose_count": -9223372036854775808, "battle_time_minutes": -2})");
    const AppWidgets& a = shown_app();
    EXPECT_EQ(text_of(a.win_entry), "-5");
    click(a.win_plus_button);
    drain_worker();
    EXPECT_EQ(model().win_count, 1);
    EXPECT_EQ(model().lose_count, 0);
    EXPECT_EQ(model().battle_time_minutes, 0);
    EXPECT_EQ(text_of(a.win_entry), "1");
    EXPECT_EQ(text_of(a.lose_entry), "0");
    EXPECT_EQ(text_of(a.time_entry), "0");
}

TEST_F(AppTest, TypedNumberThenPlusWithoutLeavingTheField) {
    const AppWidgets& a = shown_app();
    type_into(a.win_entry, QStringLiteral("5"));
    // A button that does not take the focus when clicked (as on some
    // platforms): the field is left by the button's own handler, so that
    // the count it makes shows in it.
    a.win_plus_button->setFocusPolicy(Qt::NoFocus);
    click(a.win_plus_button);
    EXPECT_FALSE(a.win_entry->hasFocus());
    drain_worker();
    EXPECT_EQ(model().win_count, 6);
    EXPECT_EQ(text_of(a.win_entry), "6");
}

// The worker counts a win while the field still shows the old count, and a
// synchronisation (the user leaves another counter field) runs before the
// refresh that the count posted.
TEST_F(AppTest, SyncDoesNotOverwriteACountTheWorkerJustChanged) {
    const AppWidgets& a = shown_app();
    ASSERT_EQ(text_of(a.win_entry), "0");
    click(a.lose_entry);
    parts->loop.submit([this] { return parts->state_controller.increment_win(); });
    // Wait without processing UI events, so the refresh is still queued
    // (QTest delivers a widget's key event at once, without the queue).
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (model().win_count != 1 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(model().win_count, 1);
    ASSERT_EQ(text_of(a.win_entry), "0");

    leave(a.lose_entry);
    EXPECT_EQ(model().win_count, 1);
    drain_worker();
    EXPECT_EQ(text_of(a.win_entry), "1");

    // What the user typed still counts.
    type_into(a.win_entry, QStringLiteral("4"));
    leave(a.win_entry);
    EXPECT_EQ(model().win_count, 4);
}

// The streamer types a correction into 勝数 during a run and, before leaving
// the field, the program counts a loss: the correction stays in the field,
// is taken when the field is left, and reaches OBS and the file.
TEST_F(AppTest, ACountDuringATypedCorrectionLeavesTheCorrection) {
    const AppWidgets& a = shown_app();
    click(a.start_button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return obs->connects == 1; }, kWait));
    drain_worker();
    type_into(a.win_entry, QStringLiteral("12"));
    parts->loop.submit([this] { return parts->state_controller.increment_lose(); });
    drain_worker();
    EXPECT_EQ(text_of(a.lose_entry), "1");
    EXPECT_EQ(text_of(a.win_entry), "12");
    EXPECT_EQ(model().win_count, 0);

    leave(a.win_entry);
    EXPECT_EQ(model().win_count, 12);
    EXPECT_EQ(model().lose_count, 1);
    EXPECT_EQ(text_of(a.win_entry), "12");
    drain_worker();
    EXPECT_EQ(obs->texts_copy(), (std::vector<std::string>{"win=0", "lose=0", "lose=1", "win=12"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved_counts() == Counts(12, 1); },
                                kWait));

    // A field the user is in keeps its text too, and shows the count once
    // left; nothing was typed, so nothing is taken from it.
    click(a.lose_entry);
    parts->loop.submit([this] { return parts->state_controller.increment_lose(); });
    drain_worker();
    EXPECT_EQ(text_of(a.lose_entry), "1");
    leave(a.lose_entry);
    EXPECT_EQ(text_of(a.lose_entry), "2");
    EXPECT_EQ(model().lose_count, 2);
    click(a.stop_button);
}

// A count typed and then taken by 設定保存, with the field not left (a
// button that takes no focus, as on macOS, or a shortcut): it reaches OBS at
// once, as leaving the field sends it, not at the next connect or result.
TEST_F(AppTest, ATypedCountTakenBySaveReachesObs) {
    const AppWidgets& a = shown_app();
    click(a.start_button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return obs->connects == 1; }, kWait));
    drain_worker();
    ASSERT_EQ(obs->texts_copy(), (std::vector<std::string>{"win=0", "lose=0"}));
    a.save_settings_button->setFocusPolicy(Qt::NoFocus);
    type_into(a.win_entry, QStringLiteral("7"));
    type_into(a.lose_entry, QStringLiteral("2"));
    ModalWatcher boxes;
    click(a.save_settings_button);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "設定を保存しました。");
    EXPECT_TRUE(QTest::qWaitFor([&] { return obs->texts_copy().size() >= 4; }, kWait));
    EXPECT_EQ(obs->texts_copy(), (std::vector<std::string>{"win=0", "lose=0", "win=7", "lose=2"}));
    // Taken once: leaving the field later sends nothing more.
    // The window active again after the box, as the user's click on it
    // makes it.
    a.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(a.window, kWait));
    click(a.lose_entry);
    leave(a.lose_entry);
    drain_worker();
    EXPECT_EQ(obs->texts_copy().size(), 4u);
    click(a.stop_button);
}

// The same taken by 起動: the run's connect brings it to OBS, once.
TEST_F(AppTest, ATypedCountTakenByStartReachesObs) {
    const AppWidgets& a = shown_app();
    a.start_button->setFocusPolicy(Qt::NoFocus);
    type_into(a.win_entry, QStringLiteral("5"));
    click(a.start_button);
    ASSERT_TRUE(a.win_entry->hasFocus());
    EXPECT_EQ(model().win_count, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return obs->texts_copy().size() >= 2; }, kWait));
    leave(a.win_entry);
    drain_worker();
    EXPECT_EQ(obs->texts_copy(), (std::vector<std::string>{"win=5", "lose=0"}));
    click(a.stop_button);
}

// OBS stalls: the count is made, and the field shows it at once.
TEST_F(AppTest, APlusWhoseTextStallsShowsTheNewCountAtOnce) {
    const AppWidgets& a = shown_app();
    click(a.start_button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return obs->connects == 1; }, kWait));
    drain_worker();
    obs->stall_text = true;
    click(a.win_plus_button);
    EXPECT_TRUE(QTest::qWaitFor([&] { return text_of(a.win_entry) == "1"; }, kWait));
    EXPECT_EQ(model().win_count, 1);
    obs->stall_text = false;
    drain_worker();
    EXPECT_EQ(obs->texts_copy().back(), "win=1");
    click(a.stop_button);
}

// ------------------------------------------------------------------ the saved tally

// Every change of the tally reaches config/settings.json without the save
// button; the rest of the file stays as it was saved, and unsaved edits and
// the password are not written.
TEST_F(AppTest, TheTallyIsSavedWithoutTheSaveButton) {
    testing::write_text(dir / "config/settings.json", R"({"obs_port": "4455", "obs_source_name": "ゲーム"})");
    const AppWidgets& a = shown_app();
    type_into(a.port_entry, QStringLiteral("9999"));
    type_into(a.password_entry, QStringLiteral("secret"));
    click(a.win_plus_button);
    click(a.win_plus_button);
    click(a.lose_plus_button);
    drain_worker();
    ASSERT_EQ(model().obs_port, "9999");  // taken into the model by the buttons
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved_counts() == Counts(2, 1); },
                                kWait));
    ConfigFields expected;
    expected.obs_port = "4455";
    expected.obs_source_name = "ゲーム";
    expected.win_count = 2;
    expected.lose_count = 1;
    EXPECT_EQ(testing::read_text(dir / "config/settings.json"), settings_json_text(fields_to_dict(expected)));
    EXPECT_FALSE(store.entry.has_value());

    // A typed count too.
    type_into(a.lose_entry, QStringLiteral("7"));
    leave(a.lose_entry);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved_counts() == Counts(2, 7); },
                                kWait));
    EXPECT_EQ(text_of(a.label), "起動を押して開始");
}

TEST_F(AppTest, ClosingTheWindowWritesTheTally) {
    const AppWidgets& a = shown_app();
    click(a.win_plus_button);
    drain_worker();
    a.window->close();
    EXPECT_EQ(saved_counts(), (Counts(1, 0)));
}

// A settings file that is no JSON object is never overwritten; the window
// says so and the count stays.
TEST_F(AppTest, ATallyThatCannotBeSavedIsShown) {
    testing::write_text(dir / "config/settings.json", "[1, 2]");
    const AppWidgets& a = shown_app();
    click(a.win_plus_button);
    drain_worker();
    ASSERT_TRUE(QTest::qWaitFor([&] { return text_of(a.label) != "起動を押して開始"; }, kWait));
    EXPECT_EQ(text_of(a.label), "エラー: 勝敗数を保存できません: config/settings.jsonが設定ファイルとして読めません。");
    EXPECT_EQ(testing::read_text(dir / "config/settings.json"), "[1, 2]");
    EXPECT_EQ(model().win_count, 1);
    EXPECT_EQ(text_of(a.win_entry), "1");
}

// The tally writer outlives the window: a change that it can only write
// after the window has gone is reported to no one, and nothing breaks.
TEST_F(AppTest, ATallyNotSavedAfterTheWindowHasGoneIsReportedToNoWindow) {
    testing::write_text(dir / "config/settings.json", "[1, 2]");
    const AppWidgets& a = shown_app();
    std::atomic<bool> reported{false};
    QObject::connect(&parts->tally_reports, &TallyReports::not_saved, [&reported](const QString&) { reported = true; });
    type_into(a.win_entry, QStringLiteral("5"));
    leave(a.win_entry);  // a change of the tally, written only later
    app.reset();
    parts.reset();  // the writer writes it as it goes, and fails
    EXPECT_TRUE(reported);
    EXPECT_EQ(testing::read_text(dir / "config/settings.json"), "[1, 2]");
}

// ------------------------------------------------------------------ settings

TEST_F(AppTest, SynchronisationTrimsAllButThePassword) {
    const AppWidgets& a = shown_app();
    type_into(a.port_entry, QStringLiteral(" \t4455\u3000"));
    type_into(a.password_entry, QStringLiteral("  secret \u00A0"));
    type_into(a.source_entry, QStringLiteral("\u00A0ゲーム 画面 "));
    type_into(a.select_scene_entry, QStringLiteral(" 選出"));
    type_into(a.battle_scene_entry, QStringLiteral("対戦\n"));
    type_into(a.other_scene_entry, QStringLiteral("   "));
    // Leaving a counter field takes every field in.
    click(a.win_entry);
    leave(a.win_entry);
    const ConfigFields f = model();
    EXPECT_EQ(f.obs_port, "4455");
    EXPECT_EQ(f.obs_password, "  secret \u00A0");
    EXPECT_EQ(f.obs_source_name, "ゲーム 画面");
    EXPECT_EQ(f.select_scene_source_name, "選出");
    EXPECT_EQ(f.battle_scene_source_name, "対戦");
    EXPECT_EQ(f.other_scene_source_name, "");
    // The fields themselves keep what was typed.
    EXPECT_EQ(text_of(a.port_entry), " \t4455\u3000");
}

TEST_F(AppTest, SaveWritesTheFileAndConfirms) {
    const AppWidgets& a = shown_app();
    type_into(a.port_entry, QStringLiteral(" 4455 "));
    type_into(a.password_entry, QStringLiteral(" pw "));
    type_into(a.source_entry, QStringLiteral("ゲーム"));
    type_into(a.win_entry, QStringLiteral("3"));
    ModalWatcher boxes;
    click(a.save_settings_button);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, "設定保存");
    EXPECT_EQ(boxes.seen[0].text, "設定を保存しました。");

    const auto saved = boost::json::parse(testing::read_text(dir / "config/settings.json")).as_object();
    EXPECT_EQ(saved.at("obs_port").as_string(), "4455");
    EXPECT_EQ(saved.at("obs_source_name").as_string(), "ゲーム");
    EXPECT_EQ(saved.at("win_count").as_int64(), 3);
    EXPECT_EQ(saved.at("battle_time_minutes").as_int64(), 20);
    EXPECT_FALSE(saved.contains("obs_password"));
    EXPECT_EQ(store.entry, " pw ");
}

// The lighter pace: off by default, shown as the file holds it, in the
// model at once when switched (a run follows it from its next pass), and in
// the file with the save; switched off, the file goes back to the nine
// members.
TEST_F(AppTest, LightPaceCheckboxFollowsTheFileTheModelAndTheSave) {
    testing::write_text(dir / "config/settings.json", R"({"light_pace": true})");
    const AppWidgets& a = shown_app();
    ASSERT_NE(a.light_pace_check, nullptr);
    EXPECT_EQ(a.light_pace_check->text().toStdString(), "負荷を抑える（待機中は 0.5 秒ごと）");
    EXPECT_TRUE(a.light_pace_check->isChecked());
    EXPECT_TRUE(model().light_pace);

    QTest::mouseClick(a.light_pace_check, Qt::LeftButton);
    EXPECT_FALSE(a.light_pace_check->isChecked());
    EXPECT_FALSE(model().light_pace);
    {
        ModalWatcher boxes;
        click(a.save_settings_button);
    }
    EXPECT_FALSE(load_settings_object(dir.path()).contains("light_pace"));

    QTest::mouseClick(a.light_pace_check, Qt::LeftButton);
    EXPECT_TRUE(model().light_pace);
    {
        ModalWatcher boxes;
        click(a.save_settings_button);
    }
    EXPECT_EQ(load_settings_object(dir.path()).at("light_pace"), boost::json::value(true));
    // A tally written meanwhile keeps it.
    click(a.win_plus_button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved_counts() == Counts(1, 0); }, kWait));
    EXPECT_TRUE(ConfigModel::fields_from_dict(load_settings_object(dir.path())).light_pace);
}

TEST_F(AppTest, SaveThatCannotWriteWarnsAndTheWindowGoesOn) {
    testing::write_text(dir / "config", "a file where the folder should be");
    bare_folder = true;
    const AppWidgets& a = shown_app();
    const std::string status = text_of(a.label);
    type_into(a.port_entry, QStringLiteral("4455"));
    ModalWatcher boxes;
    click(a.save_settings_button);
    QTest::qWait(kSettle);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, "設定保存");
    EXPECT_EQ(boxes.seen[0].text, "設定を保存できませんでした: ファイル「config/settings.json」に書き込めません。");
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(model().obs_port, "4455");  // step 1 stays done
    EXPECT_EQ(testing::read_text(dir / "config"), "a file where the folder should be");

    click(a.win_plus_button);
    drain_worker();
    EXPECT_EQ(text_of(a.win_entry), "1");
    EXPECT_EQ(text_of(a.label), status);
    expect_idle_buttons();
}

// ------------------------------------------------------------------ bridged errors

TEST_F(AppTest, FailedBridgedTasksShowOnTheStatusLabel) {
    const AppWidgets& a = shown_app();
    click(a.start_button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return obs->connects == 1; }, kWait));

    // No frame has been fetched yet: the snapshot fails.
    click(a.screenshot_button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text_of(a.label) != "起動中"; }, kWait));
    EXPECT_EQ(text_of(a.label).rfind("エラー: ", 0), 0u) << text_of(a.label);
    EXPECT_GT(text_of(a.label).size(), std::string("エラー: ").size());
    expect_running_buttons();

    // A counter operation whose text is lost with the link while the run
    // goes: the run's status tells of the link, the error does not hide it;
    // the count stands and shows.
    a.label->setText(QStringLiteral("起動中"));
    obs->fail_text = true;
    click(a.win_plus_button);
    drain_worker();
    // The count was made: the field shows it, so that it is not made twice.
    QTest::qWait(kSettle);
    EXPECT_EQ(text_of(a.label), "起動中");
    EXPECT_EQ(text_of(a.win_entry), "1");
    expect_running_buttons();

    // Without a run, the same error shows.
    click(a.stop_button);
    click(a.win_plus_button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text_of(a.label) != "停止しました"; }, kWait));
    EXPECT_EQ(text_of(a.label), "エラー: OBSとの接続が切れました。");
}

// A run that dies shows the sentence of its error's kind, with the detail;
// the English description goes to standard error.
TEST_F(AppTest, RunErrorShowsTheSentenceOfItsKind) {
    obs->connect_error = [] {
        return std::make_exception_ptr(
            AppError(ErrorKind::obs_unreachable, "4455", "cannot connect to OBS at 127.0.0.1:4455: refused"));
    };
    const AppWidgets& a = shown_app();
    ::testing::internal::CaptureStderr();
    click(a.start_button);
    const bool ended = QTest::qWaitFor([&] { return a.start_button->isEnabled(); }, kWait);
    const std::string console = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(text_of(a.label), "エラー: ポート4455のOBSに接続できません。");
    EXPECT_NE(console.find("cannot connect to OBS at 127.0.0.1:4455: refused"), std::string::npos) << console;
}

// A result that cannot go to the match log (here a folder holds its name)
// is shown on the status label, and the run goes on watching.
TEST_F(AppTest, MatchLogThatCannotBeWrittenIsShownAndTheRunGoesOn) {
    testing::install_game_files(dir.path());
    std::filesystem::create_directories(dir.path() / "history" / "results.csv");
    testing::FakeObsServer server("pw");
    std::atomic<int> shots{0};
    const AppWidgets& a = shown_on_battle_then_win(server, shots);
    click(a.start_button);

    // The run's own statuses come first ("OBSに接続しています…", "起動中").
    ASSERT_TRUE(QTest::qWaitFor([&] { return text_of(a.label).starts_with("エラー"); }, 30000)) << text_of(a.label);
    EXPECT_EQ(text_of(a.label), "エラー: ファイル「history/results.csv」に書き込めません。");
    EXPECT_EQ(text_of(a.win_entry), "1");
    const int seen = shots.load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shots.load() > seen + 2; }, kWait)) << "the run stopped";
    expect_running_buttons();
    // What the run sees meanwhile (the screen after the result) does not
    // hide the error.
    QTest::qWait(kSettle);
    EXPECT_EQ(text_of(a.label), "エラー: ファイル「history/results.csv」に書き込めません。");
    click(a.stop_button);
    ASSERT_TRUE(server.wait_for_connection_count(0, 15s));
}

// A match log of the older columns is set aside at the first result, and the
// window says so once, where the status shows.
TEST_F(AppTest, OlderMatchLogSetAsideIsShown) {
    testing::install_game_files(dir.path());
    const std::string older = "date_time,result,battle_length,picks,win_count,lose_count\r\n"
                              "2026-12-16T19:22:05+09:00,win,07:42,3 1 6 2,1,0\r\n";
    testing::write_text(dir / "history/results.csv", older);
    testing::FakeObsServer server("pw");
    std::atomic<int> shots{0};
    const AppWidgets& a = shown_on_battle_then_win(server, shots);
    click(a.start_button);

    ASSERT_TRUE(QTest::qWaitFor([&] { return text_of(a.label).starts_with("以前の"); }, 30000)) << text_of(a.label);
    const std::string kept = "history/results-" + [] {
        const std::time_t now = std::time(nullptr);
        char date[16];
        std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
        return std::string(date);
    }() + ".csv";
    EXPECT_EQ(text_of(a.label), "以前の対戦記録は " + kept + " に残しました");
    EXPECT_EQ(testing::read_text(dir / kept), older);
    click(a.stop_button);
    ASSERT_TRUE(server.wait_for_connection_count(0, 15s));
}

// An error with a long, many-line text (as OpenCV's assertion dumps are):
// the window keeps its width and the settings boxes keep their size.
TEST_F(AppTest, LongErrorLeavesWindowAndSettingsBoxesAlone) {
    const AppWidgets& a = shown_app();
    QTest::qWait(kSettle);
    const QSize window = a.window->size();
    const QRect port = a.port_entry->geometry();
    const QRect other_scene = a.other_scene_entry->geometry();

    std::string dump;
    for (int i = 0; i < 7; ++i) dump += "OpenCV(4.6.0) error: (-215:Assertion failed) _img.size().height <= xx\n";
    dump = dump.substr(0, 300);
    // The text of a count made with the 勝数 + button fails with it, from
    // the client the controller holds outside a run.
    {
        std::lock_guard<std::mutex> guard(obs->mutex);
        obs->text_error = [dump] { return std::make_exception_ptr(std::runtime_error(dump)); };
    }
    testing::ControllerAccess::hold_client(
        parts->state_controller, std::make_shared<HeldObs>(obs, std::make_shared<std::atomic<bool>>(false)));
    click(a.win_plus_button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text_of(a.label) != "起動を押して開始"; }, kWait));
    QTest::qWait(kSettle);
    EXPECT_EQ(text_of(a.label), "エラー: 予期しないエラーが発生しました。");
    EXPECT_EQ(a.window->size(), window);
    EXPECT_EQ(a.port_entry->geometry(), port);
    EXPECT_EQ(a.other_scene_entry->geometry(), other_scene);

    // Even such a text set on the label itself changes neither.
    a.label->setText(QString::fromStdString("エラー: " + dump));
    QTest::qWait(kSettle);
    EXPECT_EQ(a.window->size(), window);
    EXPECT_EQ(a.port_entry->geometry(), port);
    EXPECT_EQ(a.other_scene_entry->geometry(), other_scene);
}

// ------------------------------------------------------------------ with the obs-websocket protocol

// A whole run over the real client and the fake server: a battle and a win
// reach OBS and the counter field.
TEST_F(AppTest, RecognisedWinReachesObsAndTheCounterField) {
    testing::install_game_files(dir.path());
    testing::FakeObsServer server("pw");
    std::atomic<int> shots{0};
    const AppWidgets& a = shown_on_battle_then_win(server, shots);
    type_into(a.source_entry, QStringLiteral("ゲーム"));
    click(a.start_button);

    ASSERT_TRUE(QTest::qWaitFor([&] { return text_of(a.win_entry) == "1"; }, 30000)) << text_of(a.label);
    // The status says what the run saw: the screen after the result, and
    // the result with the local time it was counted at.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text_of(a.label).rfind("起動中 — その他 — 前回: 勝ち ", 0) == 0; }, kWait))
        << text_of(a.label);
    const std::string at = text_of(a.label).substr(std::string("起動中 — その他 — 前回: 勝ち ").size());
    ASSERT_EQ(at.size(), 5u) << at;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(at[0])) && std::isdigit(static_cast<unsigned char>(at[1])) &&
                at[2] == ':' && std::isdigit(static_cast<unsigned char>(at[3])) &&
                std::isdigit(static_cast<unsigned char>(at[4])))
        << at;
    click(a.stop_button);
    ASSERT_TRUE(server.wait_for_connection_count(0, 15s));

    bool win_text = false;
    for (const auto& r : server.requests_of("SetInputSettings")) {
        if (r.data.at("inputName").as_string() == "win") {
            win_text = r.data.at("inputSettings").as_object().at("text").as_string() == "1";
        }
    }
    EXPECT_TRUE(win_text);
    ASSERT_FALSE(server.requests_of("GetSourceScreenshot").empty());
    EXPECT_EQ(server.requests_of("GetSourceScreenshot").front().data.at("sourceName").as_string(), "ゲーム");
    EXPECT_EQ(model().win_count, 1);
}

}  // namespace
}  // namespace wendrel
