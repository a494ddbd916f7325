#include "studio/studio_window.h"

#include "Models/settings_file.h"
#include "infrastructure/worker_loop.h"
#include "Models/coordinate_loader.h"
#include "infrastructure/recognition/image_match.h"
#include "studio/frame_view.h"
#include "shell/qt_japanese.h"
#include "support/fake_obs_server.h"
#include "studio/studio_user.h"
#include "support/frames.h"
#include "support/in_memory_credential_store.h"
#include "support/obs_setup_world.h"
#include "support/scripted_obs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace wendrel {
namespace {
namespace fs = std::filesystem;
using testing::GameScreen;
using testing::Mark;
using testing::ScriptedObs;
using testing::TempDir;
using testing::InMemoryCredentialStore;
using namespace wendrel::testing::studio;

class StudioWindowTest : public ::testing::Test {
protected:
    StudioWindowTest() { testing::install_game_files(base_.path()); }

    StudioWindow& open_window() {
        // A worker for each window, as the entry makes one: the window stops
        // it as it goes.
        window_.reset();
        loop_ = std::make_unique<WorkerLoop>();
        window_ = std::make_unique<StudioWindow>(base_.path(), load_config_model(base_.path(), store_)->snapshot(),
                                                 *loop_, ScriptedObs::factory(script_));
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        settle();
        return *window_;
    }

    // Until the scores shown reflect every change made (they are made on the
    // scorer's thread).
    void settle() { ASSERT_TRUE(QTest::qWaitFor([&] { return window_->scores_current(); }, 10000)); }

    bool health_has(const std::string& line) {
        for (int i = 0; i < list(*window_, "health_list")->count(); ++i)
            if (list(*window_, "health_list")->item(i)->text().toStdString() == line) return true;
        return false;
    }

    // A picture file of the screen, as a snapshot of the program would be.
    fs::path picture_of(const GameScreen& screen, const std::string& name = "shot.png") {
        const fs::path path = base_ / ("screenshot/" + name);
        cv::Mat frame = testing::as_received(testing::render_screen(screen));
        std::vector<unsigned char> bytes;
        cv::imencode(".png", frame, bytes);
        testing::write_bytes(path, bytes);
        return path;
    }

    // The row of the score table for a test.
    int row_of(const TemplateTest& test) {
        const auto all = tick_tests().all();
        return static_cast<int>(std::find(all.begin(), all.end(), &test) - all.begin());
    }
    std::string cell(int row, int column) {
        return score_table(*window_)->model()->index(row, column).data().toString().toStdString();
    }

    // A press, moves and a release of the left button on the frame view, at
    // frame pixels.
    void drag(QPoint from, QPoint to) { testing::studio::drag(frame_view(*window_), from, to); }
    void click_at(QPoint frame_px) { drag(frame_px, frame_px); }

    void write_settings(const std::string& port, const std::string& source) {
        testing::write_text(base_ / "config/settings.json",
                            "{\"obs_port\": \"" + port + "\", \"obs_source_name\": \"" + source + "\"}");
    }

    // A window with the real client, its settings naming this port and
    // source.
    StudioWindow& shown_on(const std::string& port, const std::string& source) {
        write_settings(port, source);
        loop_ = std::make_unique<WorkerLoop>();
        window_ = std::make_unique<StudioWindow>(base_.path(), load_config_model(base_.path(), store_)->snapshot(),
                                                 *loop_);
        window_->show();
        return *window_;
    }

    TempDir base_;
    InMemoryCredentialStore store_;
    std::shared_ptr<ScriptedObs::Script> script_ = std::make_shared<ScriptedObs::Script>();
    std::unique_ptr<WorkerLoop> loop_;
    std::unique_ptr<StudioWindow> window_;
};

// The desktop's credential store runs an event loop while it reads the
// password, as the entry loads the settings for the window: the window
// starts and scores after it.
TEST(StudioWindowStart, AStoreThatRunsTheEventLoopWhileReadingDoesNotCrashTheStart) {
    class EventLoopStore : public InMemoryCredentialStore {
    public:
        std::optional<std::string> read_password() override {
            QTest::qWait(500);  // like a keyring answering over D-Bus
            return InMemoryCredentialStore::read_password();
        }
    };
    TempDir base;
    EventLoopStore store;
    WorkerLoop loop;
    StudioWindow window(base.path(), load_config_model(base.path(), store)->snapshot(), loop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return score_table(window)->model()->rowCount() > 0; }, 15000));
}

TEST_F(StudioWindowTest, AnOpenedPictureShowsScoresTheTickAndTheHealthCheck) {
    StudioWindow& w = open_window();
    ASSERT_TRUE(open_picture(w, picture_of({.battle = true})));
    settle();
    const TickTests& t = tick_tests();
    ASSERT_EQ(score_table(w)->model()->rowCount(), static_cast<int>(t.all().size()));
    const int battle = row_of(t.battle);
    EXPECT_EQ(cell(battle, 1), "recogBattle.jpg");
    EXPECT_EQ(cell(battle, 2), "battle");
    EXPECT_EQ(cell(battle, 3), "0.90");
    EXPECT_EQ(cell(battle, 4), QString::number(w.model().evaluation().outcomes[static_cast<std::size_t>(battle)].score->best, 'f', 3)
                                   .toStdString());
    EXPECT_GE(std::stod(cell(battle, 4)), 0.9);
    EXPECT_EQ(cell(battle, 5), "見つかった");
    EXPECT_EQ(cell(row_of(t.win_left), 5), "見つからない");
    EXPECT_EQ(text(label(w, "dry_label")), "→ このフレームで: 対戦中、対戦開始、残り時間を送る");
    ASSERT_EQ(list(w, "health_list")->count(), 1);
    EXPECT_EQ(list(w, "health_list")->item(0)->text().toStdString(), "問題は見つかりません。");
}

// The frame shows where each test of the screen matched best, found or not;
// a pick number only where it is found or when its row is chosen.
TEST_F(StudioWindowTest, MatchBoxesShowTheScreenTestsAndOnlyFoundOrChosenPickNumbers) {
    StudioWindow& w = open_window();
    ASSERT_TRUE(open_picture(w, picture_of({.selection = Mark::full, .picks = {1, -1, -1, -1}})));
    settle();
    const TickTests& t = tick_tests();
    const auto captions = [&](const char* templ) {
        int n = 0;
        for (const FrameView::MatchBox& box : frame_view(w)->match_boxes())
            n += box.caption.startsWith(QString::fromUtf8(templ) + QStringLiteral(" ")) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(captions("recogSensyutu.jpg"), 2);
    EXPECT_EQ(captions("recogBattle.jpg"), 1);
    EXPECT_EQ(captions("win.jpg"), 2);
    EXPECT_EQ(captions("num1.jpg"), 1);  // found in slot 2
    EXPECT_EQ(captions("num2.jpg"), 0);
    score_table(w)->selectRow(row_of(t.picks[1][4]));
    EXPECT_EQ(captions("num2.jpg"), 1);
    EXPECT_EQ(captions("num1.jpg"), 1);
    EXPECT_EQ(frame_view(w)->match_boxes().size(), 7u);
    // Time for a person to take a picture of the screen.
    if (const QString hold = qEnvironmentVariable("WENDREL_STUDIO_HOLD_MS"); !hold.isEmpty()) {
        QTest::qWait(hold.toInt());
    }
}

TEST_F(StudioWindowTest, AFileThatIsNoPictureShowsAMessageAndKeepsTheFrame) {
    StudioWindow& w = open_window();
    ASSERT_TRUE(open_picture(w, picture_of({.battle = true})));
    settle();
    testing::write_text(base_ / "screenshot/broken.jpg", "no picture");
    EXPECT_FALSE(open_picture(w, base_ / "screenshot/broken.jpg"));
    EXPECT_EQ(message(w), "ファイル「broken.jpg」を画像として開けません。");
    EXPECT_FALSE(open_picture(w, base_ / "screenshot/none.png"));
    settle();
    EXPECT_FALSE(w.model().frame().empty());
    EXPECT_TRUE(w.isVisible());
}

TEST_F(StudioWindowTest, DraggingEdgesAndDrawingMakeTheExpectedRectangles) {
    StudioWindow& w = open_window();
    ASSERT_TRUE(open_picture(w, picture_of({.battle = true})));
    settle();
    const Coordinate original = w.model().regions().at("battle");  // 960, 1060, 1480, 1880

    click_at({1600, 1000});
    ASSERT_EQ(frame_view(w)->selected(), "battle");
    drag({1680, 1060}, {1680, 1000});  // the bottom edge
    EXPECT_EQ(w.model().regions().at("battle"), (Coordinate{960, 1000, 1480, 1880}));
    EXPECT_EQ(spin(w, "bottom_spin")->value(), 1000);
    drag({1480, 960}, {1400, 900});  // the top left corner
    EXPECT_EQ(w.model().regions().at("battle"), (Coordinate{900, 1000, 1400, 1880}));
    drag({1880, 950}, {1300, 950});  // the right edge past the left one
    EXPECT_EQ(w.model().regions().at("battle"), (Coordinate{900, 1000, 1300, 1400}));
    drag({1350, 950}, {1400, 930});  // the inside: the whole region moves
    EXPECT_EQ(w.model().regions().at("battle"), (Coordinate{880, 980, 1350, 1450}));

    // A new name, then a rectangle drawn anywhere else.
    combo(w, "region_combo")->lineEdit()->selectAll();
    QTest::keyClicks(combo(w, "region_combo")->lineEdit(), "myMark");
    ASSERT_EQ(frame_view(w)->selected(), "myMark");
    drag({300, 250}, {100, 100});
    EXPECT_EQ(w.model().regions().at("myMark"), (Coordinate{100, 250, 100, 300}));

    for (int i = 0; i < 5; ++i) click(w, "undo_button");
    EXPECT_EQ(w.model().regions().at("battle"), original);
    EXPECT_FALSE(w.model().regions().contains("myMark"));
    EXPECT_FALSE(button(w, "undo_button")->isEnabled());
}

TEST_F(StudioWindowTest, TypedNumbersChangeTheSelectedRegion) {
    StudioWindow& w = open_window();
    choose_region(w, "winleft");
    struct {
        QSpinBox* spin;
        const char* typed;
    } const edits[] = {{spin(w, "top_spin"), "301"},
                       {spin(w, "bottom_spin"), "461"},
                       {spin(w, "left_spin"), "779"},
                       {spin(w, "right_spin"), "1930"}};
    for (const auto& e : edits) {
        e.spin->selectAll();
        QTest::keyClicks(e.spin, e.typed);
        QTest::keyClick(e.spin, Qt::Key_Return);
    }
    EXPECT_EQ(w.model().regions().at("winleft"), (Coordinate{301, 461, 779, 1930}));
    // The region now leaves the frame: the health check says so, the whole
    // line in a tooltip too.
    settle();
    ASSERT_EQ(list(w, "health_list")->count(), 1);
    EXPECT_NE(list(w, "health_list")->item(0)->text().toStdString().find("「winleft」"), std::string::npos);
    EXPECT_EQ(list(w, "health_list")->item(0)->toolTip(), list(w, "health_list")->item(0)->text());
    click(w, "undo_button");
    EXPECT_EQ(w.model().regions().at("winleft").right, 1140);
}

TEST_F(StudioWindowTest, SaveWritesTheRegionFileAndAFailedSaveLeavesItAsItWas) {
    StudioWindow& w = open_window();
    const fs::path file = base_ / "config/coordinate.json";
    set_numbers(w, "battle", {1, 2, 3, 4});
    click(w, "save_button");
    EXPECT_EQ(load_coordinates_from_json(file), w.model().regions());
    EXPECT_FALSE(w.model().modified());

    const std::string before = testing::read_text(file);
    fs::create_directories(base_ / "config/coordinate.json.tmp");  // the write can't go there
    set_numbers(w, "battle", {5, 6, 7, 8});
    click(w, "save_button");
    EXPECT_TRUE(message(w).starts_with("ファイル「")) << message(w);
    EXPECT_TRUE(message(w).ends_with("coordinate.json」に書き込めません。")) << message(w);
    EXPECT_EQ(testing::read_text(file), before);
    EXPECT_TRUE(w.model().modified());
}

TEST_F(StudioWindowTest, LiveFramesComeFromTheSavedSourceUntilPaused) {
    write_settings("4455", "capture");
    store_.entry = "secret";
    script_->screenshots.push_back(testing::jpeg_data_url(testing::render_screen({.battle = true})));
    StudioWindow& w = open_window();
    EXPECT_EQ(w.settings().obs_password, "secret");
    click(w, "live_button");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.model().frame().empty(); }, 60000));
    EXPECT_EQ(cell(row_of(tick_tests().battle), 5), "見つかった");
    EXPECT_EQ(script_->calls_copy().at(2), "shot:capture");
    // The indicator: frames per second once two came, and the last one's time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return label(w, "live_label")->text().contains("fps"); }, 60000));
    EXPECT_TRUE(label(w, "live_label")->text().contains("最後のフレーム"))
        << label(w, "live_label")->text().toStdString();

    click(w, "pause_button");
    EXPECT_EQ(button(w, "pause_button")->text().toStdString(), "再開");
    EXPECT_TRUE(label(w, "live_label")->text().startsWith("最後のフレーム"))
        << label(w, "live_label")->text().toStdString();
    {
        std::lock_guard lock(script_->mutex);
        script_->screenshots.clear();
        script_->screenshots.push_back(testing::jpeg_data_url(testing::render_screen({.win_left = true})));
    }
    QTest::qWait(500);
    EXPECT_EQ(cell(row_of(tick_tests().battle), 5), "見つかった");  // frozen

    click(w, "pause_button");
    EXPECT_TRUE(QTest::qWaitFor([&] { return cell(row_of(tick_tests().win_left), 5) == "見つかった"; }, 60000));
}

TEST_F(StudioWindowTest, LiveErrorsShowAsMessages) {
    const struct {
        const char* what;
        std::string port;
        std::function<void(ScriptedObs::Script&)> set_up;
        std::string message;
    } cases[] = {
        {"no settings", "", [](ScriptedObs::Script&) {},
         "設定にポートか認識ソースがありません。Wendrel で設定を保存してください。"},
        {"source unknown to OBS", "4455", [](ScriptedObs::Script& s) { s.screenshots.push_back(std::nullopt); },
         "OBSがソース「capture」の画像を返しません。認識ソースの名前を確かめてください。"},
        {"nothing on the port", "4455", [](ScriptedObs::Script& s) { s.fail_connect = true; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_settings(c.port, "capture");
        script_ = std::make_shared<ScriptedObs::Script>();
        c.set_up(*script_);
        StudioWindow& w = open_window();
        click(w, "live_button");
        ASSERT_TRUE(QTest::qWaitFor([&] { return label(w, "message_label")->styleSheet().contains("c62828"); }, 60000));
        if (!c.message.empty()) {
            EXPECT_EQ(message(w), c.message);
        }
        EXPECT_FALSE(message(w).empty());
        EXPECT_TRUE(w.model().frame().empty());
    }
}

// OBS not up yet when the live frames start, then restarted under them: the
// studio waits as a run waits, says so as a run says it, and its frames come
// again without a press.
TEST_F(StudioWindowTest, LiveFramesResumeWhenObsComesBack) {
    testing::FakeObsServer server;
    const std::string shot = testing::jpeg_data_url(testing::render_screen({.battle = true}));
    server.on("GetSourceScreenshot", [&](const boost::json::object&) { return testing::FakeObsReply::screenshot(shot); });
    StudioWindow& w = shown_on(server.port_text(), "capture");
    const auto message_is = [&](const std::string& start) {
        return QTest::qWaitFor([&] { return message(w).starts_with(start); }, 15000);
    };
    const auto frames_come = [&] {
        const std::size_t before = server.requests_of("GetSourceScreenshot").size();
        return QTest::qWaitFor([&] { return server.requests_of("GetSourceScreenshot").size() >= before + 2; }, 5000);
    };

    server.refuse_connections(1);
    click(w, "live_button");
    ASSERT_TRUE(message_is("OBSに接続できません（ポート" + server.port_text() + "）。1秒後にもう一度試します"))
        << message(w);
    EXPECT_EQ(text(label(w, "live_label")), "○ 再接続を待っています");
    ASSERT_TRUE(message_is("OBSにつながりました。")) << message(w);
    ASSERT_TRUE(frames_come());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.model().frame().empty(); }, 5000));

    server.refuse_connections(1);
    server.drop_all_connections();
    ASSERT_TRUE(message_is("OBSとの接続が切れました。再接続します（1回目、1秒後）")) << message(w);
    ASSERT_TRUE(message_is("OBSとの接続が切れました。再接続します（2回目、2秒後）")) << message(w);
    ASSERT_TRUE(message_is("OBSにつながりました。")) << message(w);
    ASSERT_TRUE(frames_come());
    EXPECT_TRUE(w.live_running());
    EXPECT_TRUE(text(label(w, "live_label")).starts_with("● ライブ")) << text(label(w, "live_label"));
}

// Taking frames from OBS, the studio also looks at what OBS has for the
// overlay and says what lacks; the frames come all the same. Resuming
// after a pause does not look again.
TEST_F(StudioWindowTest, TakingFramesTellsWhatObsLacksForTheOverlay) {
    testing::FakeObsServer server;
    const auto world = testing::ObsSetupWorld::served_on(server);
    world->add_scene("main");
    world->add_input("capture", "v4l2_input");
    world->add_input("lose", "text_ft2_source_v2");
    world->add_input("time", "text_ft2_source_v2");
    const std::string shot = testing::jpeg_data_url(testing::render_screen({.battle = true}));
    server.on("GetSourceScreenshot", [&](const boost::json::object&) { return testing::FakeObsReply::screenshot(shot); });
    StudioWindow& w = shown_on(server.port_text(), "capture");
    click(w, "live_button");
    ASSERT_TRUE(QTest::qWaitFor([&] { return message(w) == "OBSにテキストソース「win」がありません"; }, 15000))
        << message(w);
    EXPECT_TRUE(label(w, "message_label")->styleSheet().contains("c62828"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.model().frame().empty(); }, 15000));
    EXPECT_EQ(server.requests_of("GetInputList").size(), 1u);

    click(w, "pause_button");
    click(w, "pause_button");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.live_running(); }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(server.requests_of("GetInputList").size(), 1u);
}

TEST_F(StudioWindowTest, CuttingATemplateAsksBeforeReplacingOne) {
    StudioWindow& w = open_window();
    ASSERT_TRUE(open_picture(w, picture_of({.battle = true})));
    settle();
    const fs::path file = base_ / "image/recogBattle.jpg";
    const std::vector<unsigned char> before = testing::read_bytes(file);
    choose_region(w, "battle");
    combo(w, "template_combo")->setCurrentText("recogBattle.jpg");

    QString asked;
    w.confirm = [&](const QString& question) {
        asked = question;
        return false;
    };
    click(w, "cut_button");
    // The question shows how the new template scores, on the place it is cut
    // from and in the region of its test.
    const std::string question = asked.toStdString();
    EXPECT_TRUE(question.starts_with("image/recogBattle.jpg を領域「battle」の切り出しで置き換えますか？\n\n"
                                     "新しいテンプレート (400×100) のスコア:\n切り出した場所: 1.000\n"
                                     "対戦開始 (領域「battle」): "))
        << question;
    EXPECT_TRUE(question.ends_with(" ≥ しきい値 0.90")) << question;
    EXPECT_EQ(testing::read_bytes(file), before);

    w.confirm = [](const QString&) { return true; };
    click(w, "cut_button");
    EXPECT_NE(testing::read_bytes(file), before);
    EXPECT_EQ(message(w), "image/recogBattle.jpg を保存しました。");
    // The whole region is the new template: it matches at one place only.
    settle();
    EXPECT_EQ(cell(row_of(tick_tests().battle), 5), "見つかった");
    EXPECT_EQ(std::stod(cell(row_of(tick_tests().battle), 4)), 1.0);

    // A file that can't even be looked at (a link to itself) is asked about
    // like one to replace; nothing escapes the action.
    fs::remove(file);
    std::error_code no_link;
    fs::create_symlink("recogBattle.jpg", file, no_link);
    if (no_link) GTEST_SKIP() << "no symbolic links here (Windows without the privilege, or Wine): " << no_link.message();
    asked.clear();
    w.confirm = [&](const QString& q) {
        asked = q;
        return false;
    };
    EXPECT_NO_THROW(click(w, "cut_button"));
    EXPECT_TRUE(asked.startsWith("image/recogBattle.jpg を領域「battle」の切り出しで置き換えますか？"))
        << asked.toStdString();
}

// A frame that a live stream delivered before the user opened a picture or
// paused, but that the window had not taken yet, never replaces the frame the
// user chose.
TEST_F(StudioWindowTest, ALateLiveFrameNeverReplacesTheFrameChosen) {
    write_settings("4455", "capture");
    const std::string battle = testing::jpeg_data_url(testing::render_screen({.battle = true}));
    const std::string win = testing::jpeg_data_url(testing::render_screen({.win_left = true}));
    // The stream's first frame shows a battle, every later one a win; the
    // second request waits for the gate.
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0;
    bool gate_open = false;
    script_->screenshot_provider = [&]() -> std::optional<std::string> {
        std::unique_lock lock(mutex);
        const int n = ++asked;
        changed.notify_all();
        if (n == 2) changed.wait(lock, [&] { return gate_open; });
        return n == 1 ? battle : win;
    };
    StudioWindow& w = open_window();
    const TickTests& t = tick_tests();
    for (const std::string action : {"open a picture", "pause"}) {
        SCOPED_TRACE(action);
        {
            std::lock_guard lock(mutex);
            asked = 0;
            gate_open = false;
        }
        click(w, "live_button");
        ASSERT_TRUE(QTest::qWaitFor([&] { return cell(row_of(t.battle), 5) == "見つかった"; }, 60000));
        // The win frame is handed over, and the window does not run meanwhile.
        {
            std::unique_lock lock(mutex);
            gate_open = true;
            changed.notify_all();
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return asked >= 3; }));
        }
        if (action == "pause") {
            click(w, "pause_button");
        } else {
            ASSERT_TRUE(open_picture(w, picture_of({.selection = Mark::full})));
        }
        QCoreApplication::processEvents();  // a result of the win frame, if one waits
        EXPECT_NE(cell(row_of(t.win_left), 5), "見つかった");
        settle();
        QTest::qWait(300);  // a late frame would show by now
        EXPECT_NE(cell(row_of(t.win_left), 5), "見つかった");
        EXPECT_EQ(cell(row_of(t.battle), 5), action == "pause" ? "見つかった" : "見つからない");
        EXPECT_EQ(cell(row_of(t.selection_enter), 5), action == "pause" ? "見つからない" : "見つかった");
        EXPECT_FALSE(w.live_running());
    }
}

TEST_F(StudioWindowTest, AutoAdjustShowsWhereARegionGoesAndMovesItThere) {
    StudioWindow& w = open_window();
    ASSERT_TRUE(open_picture(w, picture_of({.selection = Mark::full})));
    settle();
    const Coordinate original = w.model().regions().at("sensyutu");  // 40, 140, 760, 1160
    choose_region(w, "sensyutu");
    drag({960, 90}, {960, 130});  // moved whole, 40 px down
    ASSERT_EQ(w.model().regions().at("sensyutu"), (Coordinate{80, 180, 760, 1160}));
    settle();
    const TickTests& t = tick_tests();
    EXPECT_EQ(cell(row_of(t.selection_enter), 5), "見つからない");
    EXPECT_TRUE(health_has("「sensyutu」のテンプレートは領域の40px上で見つかります"));
    // Shown before it is applied.
    ASSERT_EQ(frame_view(w)->proposals().size(), 1u);
    EXPECT_EQ(frame_view(w)->proposals()[0].rect, QRect(760, 40, 400, 100));
    EXPECT_TRUE(button(w, "adjust_button")->isEnabled());
    // A picture of the window at this moment, for a person to look at.
    if (const QString grab = qEnvironmentVariable("WENDREL_STUDIO_GRAB"); !grab.isEmpty()) {
        w.grab().save(grab);
    }
    // A chosen test that has no proposal: nothing to apply.
    score_table(w)->selectRow(row_of(t.battle));
    EXPECT_TRUE(frame_view(w)->proposals().empty());
    EXPECT_FALSE(button(w, "adjust_button")->isEnabled());
    score_table(w)->selectRow(row_of(t.selection_stay));
    ASSERT_TRUE(button(w, "adjust_button")->isEnabled());

    click(w, "adjust_button");
    EXPECT_EQ(w.model().regions().at("sensyutu"), original);
    EXPECT_EQ(spin(w, "top_spin")->value(), 40);
    EXPECT_EQ(message(w), "領域「sensyutu」を40px上へ動かしました。保存すると Wendrel も新しい領域を使います。");
    settle();
    EXPECT_EQ(cell(row_of(t.selection_enter), 5), "見つかった");
    EXPECT_TRUE(frame_view(w)->proposals().empty());
    click(w, "undo_button");
    EXPECT_EQ(w.model().regions().at("sensyutu"), (Coordinate{80, 180, 760, 1160}));
    EXPECT_EQ(message(w), "ひとつ前の領域に戻しました。");
}

// Closing with regions edited and not saved: saved, left, or not closed.
TEST_F(StudioWindowTest, ClosingWithUnsavedRegionsSavesDiscardsOrStays) {
    const struct {
        StudioWindow::CloseAnswer answer;
        bool closed;
        bool saved;
    } cases[] = {
        {StudioWindow::CloseAnswer::save, true, true},
        {StudioWindow::CloseAnswer::discard, true, false},
        {StudioWindow::CloseAnswer::stay, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        testing::install_game_files(base_.path());
        StudioWindow& w = open_window();
        w.ask_on_close = [&] { return c.answer; };
        choose_region(w, "battle");
        spin(w, "top_spin")->setValue(900);
        EXPECT_EQ(w.close(), c.closed);
        EXPECT_EQ(load_coordinates_from_json(base_ / "config/coordinate.json").at("battle").top == 900, c.saved);
    }
}

TEST_F(StudioWindowTest, RegionsCountedFromTheFarEdgeAreJudgedAndEditedAsTheirCut) {
    StudioWindow& w = open_window();
    ASSERT_TRUE(open_picture(w, picture_of({.battle = true})));
    choose_region(w, "battle");
    for (const auto& [spin, typed] : {std::pair{spin(w, "top_spin"), "-120"}, std::pair{spin(w, "bottom_spin"), "-20"}}) {
        spin->selectAll();
        QTest::keyClicks(spin, typed);
        QTest::keyClick(spin, Qt::Key_Return);
    }
    ASSERT_EQ(w.model().regions().at("battle"), (Coordinate{-120, -20, 1480, 1880}));
    settle();
    EXPECT_EQ(cell(row_of(tick_tests().battle), 5), "見つかった");
    ASSERT_EQ(list(w, "health_list")->count(), 1);
    EXPECT_EQ(list(w, "health_list")->item(0)->text().toStdString(), "問題は見つかりません。");

    // Selected by a click into its cut, its bottom edge dragged where it is
    // drawn: the end keeps counting from the bottom.
    choose_region(w, "winleft");
    click_at({1600, 1000});
    ASSERT_EQ(frame_view(w)->selected(), "battle");
    drag({1680, 1060}, {1680, 1040});
    EXPECT_EQ(w.model().regions().at("battle"), (Coordinate{-120, -40, 1480, 1880}));
    EXPECT_EQ(spin(w, "bottom_spin")->value(), -40);
}

// An edit's rows say they are being recomputed from the moment of the edit
// until the scores that reflect it come; the rows it leaves keep theirs.
TEST_F(StudioWindowTest, AnEditMarksWhatItChangesUntilTheNewScoresCome) {
    StudioWindow& w = open_window();
    const TickTests& t = tick_tests();
    ASSERT_TRUE(open_picture(w, picture_of({.battle = true})));
    // An opened picture: every row until its scores come.
    EXPECT_EQ(cell(row_of(t.battle), 5), "計算中…");
    EXPECT_EQ(cell(row_of(t.win_left), 5), "計算中…");
    settle();
    ASSERT_EQ(cell(row_of(t.battle), 5), "見つかった");

    // Nothing drawn here runs the scorer's answer: it waits in the queue.
    choose_region(w, "battle");
    click(w, "delete_button");
    EXPECT_EQ(cell(row_of(t.battle), 4), "");
    EXPECT_EQ(cell(row_of(t.battle), 5), "計算中…");
    EXPECT_EQ(cell(row_of(t.win_left), 5), "見つからない");
    EXPECT_EQ(text(label(w, "dry_label")), "→ 計算中…");
    ASSERT_EQ(list(w, "health_list")->count(), 1);
    EXPECT_EQ(list(w, "health_list")->item(0)->text().toStdString(), "計算中…");
    settle();
    EXPECT_EQ(cell(row_of(t.battle), 5), "領域「battle」がありません");
    // The verdict column takes the width the others leave: the text is whole.
    EXPECT_GT(score_table(w)->columnWidth(5), score_table(w)->fontMetrics().horizontalAdvance(
                                                 QString::fromStdString(cell(row_of(t.battle), 5))) + 8);
    EXPECT_TRUE(health_has("領域「battle」は削除されています (まだ保存していないので coordinate.json にはあります) "
                           "(「recogBattle.jpg」の判定に必要です)"));
    EXPECT_EQ(text(label(w, "dry_label")).find("計算中"), std::string::npos);
}

TEST_F(StudioWindowTest, DeletedRegionsComeBackAndUnsavedChangesShow) {
    StudioWindow& w = open_window();
    const RegionTable file = w.model().regions();
    EXPECT_FALSE(w.isWindowModified());
    EXPECT_FALSE(button(w, "discard_button")->isEnabled());
    choose_region(w, "battle");
    click(w, "delete_button");
    EXPECT_FALSE(w.model().regions().contains("battle"));
    EXPECT_TRUE(w.isWindowModified());
    settle();
    EXPECT_TRUE(health_has("領域「battle」は削除されています (まだ保存していないので coordinate.json にはあります) "
                           "(「recogBattle.jpg」の判定に必要です)"));
    click(w, "undo_button");
    EXPECT_EQ(w.model().regions(), file);
    EXPECT_FALSE(w.isWindowModified());

    choose_region(w, "battle");
    click(w, "delete_button");
    w.confirm = [](const QString&) { return false; };
    click(w, "discard_button");
    EXPECT_FALSE(w.model().regions().contains("battle"));
    w.confirm = [](const QString&) { return true; };
    click(w, "discard_button");
    EXPECT_EQ(w.model().regions(), file);
    EXPECT_FALSE(w.isWindowModified());

    // Files changed by another hand: read again on 再読み込み.
    RegionTable changed = file;
    changed["battle"] = {900, 1000, 1480, 1880};
    testing::write_coordinate_json(base_.path(), changed);
    fs::remove(base_ / "image/win.jpg");
    click(w, "reload_button");
    EXPECT_EQ(w.model().regions(), changed);
    EXPECT_EQ(spin(w, "top_spin")->value(), 900);
    EXPECT_FALSE(w.isWindowModified());
    settle();
    const auto win = list(w, "template_list")->findItems("win.jpg: 見つかりません", Qt::MatchExactly);
    EXPECT_EQ(win.size(), 1);
}

TEST_F(StudioWindowTest, TheCutFrameCutsATemplateAndIsNeverSaved) {
    StudioWindow& w = open_window();
    ASSERT_TRUE(open_picture(w, picture_of({.battle = true})));
    settle();
    // Drawn tightly around the battle mark (240x64, centred in its region).
    choose_region(w, StudioWindow::cut_frame_name);
    drag({1560, 978}, {1800, 1042});
    EXPECT_EQ(spin(w, "top_spin")->value(), 978);
    EXPECT_FALSE(w.model().regions().contains(StudioWindow::cut_frame_name));
    EXPECT_FALSE(w.isWindowModified());

    combo(w, "template_combo")->setCurrentText("recogBattle.jpg");
    QString asked;
    w.confirm = [&](const QString& q) {
        asked = q;
        return true;
    };
    click(w, "cut_button");
    EXPECT_TRUE(asked.contains("新しいテンプレート (240×64)")) << asked.toStdString();
    EXPECT_EQ(message(w), "image/recogBattle.jpg を保存しました。");
    click(w, "save_button");
    EXPECT_FALSE(load_coordinates_from_json(base_ / "config/coordinate.json").contains(StudioWindow::cut_frame_name));
    settle();
    EXPECT_EQ(cell(row_of(tick_tests().battle), 5), "見つかった");

    // Deleted like a region, but no undo step of the table.
    click(w, "delete_button");
    EXPECT_FALSE(w.model().can_undo());
    EXPECT_EQ(combo(w, "region_combo")->findText(QString::fromUtf8(StudioWindow::cut_frame_name) + " (未設定)"),
              combo(w, "region_combo")->count() - 1);
}

TEST_F(StudioWindowTest, ZoomingToTheSelectedRegionShowsItLarger) {
    StudioWindow& w = open_window();
    choose_region(w, "battle");  // the bottom right corner
    click(w, "zoom_region_button");
    QCoreApplication::processEvents();
    EXPECT_GE(frame_view(w)->zoom(), 1.0);
    const QPointF centre = frame_view(w)->to_widget(QPointF(1680, 1010));
    EXPECT_TRUE(frame_view(w)->visibleRegion().boundingRect().contains(centre.toPoint()));
}

TEST(QtJapanese, TheToolkitsOwnButtonsSpeakJapanese) {
    ASSERT_TRUE(install_qt_japanese(*QCoreApplication::instance()));
    QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().contains("はい")) << box.button(QMessageBox::Yes)->text().toStdString();
    EXPECT_TRUE(box.button(QMessageBox::No)->text().contains("いいえ"));
}

}  // namespace
}  // namespace wendrel
