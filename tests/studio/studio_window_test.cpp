#include "studio/studio_window.h"

#include "Models/coordinate_loader.h"
#include "studio/frame_view.h"
#include "support/frames.h"
#include "support/scripted_obs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace wendrel {
namespace {
namespace fs = std::filesystem;
using testing::GameScreen;
using testing::Mark;
using testing::ScriptedObs;
using testing::TempDir;

std::string text(const QLabel* label) { return label->text().toStdString(); }

class StudioWindowTest : public ::testing::Test {
protected:
    StudioWindowTest() { testing::install_game_files(base_.path()); }

    StudioWindow& open_window() {
        window_ = std::make_unique<StudioWindow>(base_.path(), store_, ScriptedObs::factory(script_));
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return *window_;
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
    std::string cell(int row, int column) { return window_->score_table->item(row, column)->text().toStdString(); }

    // A press, moves and a release of the left button on the frame view, at
    // frame pixels.
    void drag(QPoint from, QPoint to) {
        FrameView* view = window_->frame_view;
        const auto send = [view](QEvent::Type type, QPoint frame_px, Qt::MouseButton button, Qt::MouseButtons held) {
            const QPointF at = view->to_widget(QPointF(frame_px));
            QMouseEvent event(type, at, view->mapToGlobal(at), button, held, Qt::NoModifier);
            QApplication::sendEvent(view, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    void click_at(QPoint frame_px) { drag(frame_px, frame_px); }

    void write_settings(const std::string& port, const std::string& source) {
        testing::write_text(base_ / "config/settings.json",
                            "{\"obs_port\": \"" + port + "\", \"obs_source_name\": \"" + source + "\"}");
    }

    TempDir base_;
    InMemoryCredentialStore store_;
    std::shared_ptr<ScriptedObs::Script> script_ = std::make_shared<ScriptedObs::Script>();
    std::unique_ptr<StudioWindow> window_;
};

TEST_F(StudioWindowTest, AnOpenedPictureShowsScoresTheTickAndTheHealthCheck) {
    StudioWindow& w = open_window();
    ASSERT_TRUE(w.open_image_file(picture_of({.battle = true})));
    const TickTests& t = tick_tests();
    ASSERT_EQ(w.score_table->rowCount(), static_cast<int>(t.all().size()));
    const int battle = row_of(t.battle);
    EXPECT_EQ(cell(battle, 1), "recogBattle.jpg");
    EXPECT_EQ(cell(battle, 2), "battle");
    EXPECT_EQ(cell(battle, 3), "0.90");
    EXPECT_EQ(cell(battle, 4), QString::number(w.model->outcomes[static_cast<std::size_t>(battle)].score->best, 'f', 3)
                                   .toStdString());
    EXPECT_GE(std::stod(cell(battle, 4)), 0.9);
    EXPECT_EQ(cell(battle, 5), "見つかった");
    EXPECT_EQ(cell(row_of(t.win_left), 5), "見つからない");
    EXPECT_NE(text(w.dry_label).find("BATTLE"), std::string::npos) << text(w.dry_label);
    ASSERT_EQ(w.health_list->count(), 1);
    EXPECT_EQ(w.health_list->item(0)->text().toStdString(), "問題は見つかりません。");
}

TEST_F(StudioWindowTest, AFileThatIsNoPictureShowsAMessageAndKeepsTheFrame) {
    StudioWindow& w = open_window();
    ASSERT_TRUE(w.open_image_file(picture_of({.battle = true})));
    testing::write_text(base_ / "screenshot/broken.jpg", "no picture");
    EXPECT_FALSE(w.open_image_file(base_ / "screenshot/broken.jpg"));
    EXPECT_EQ(text(w.message_label), "ファイル「broken.jpg」を画像として開けません。");
    EXPECT_FALSE(w.open_image_file(base_ / "screenshot/none.png"));
    EXPECT_FALSE(w.model->frame().empty());
    EXPECT_TRUE(w.isVisible());
}

TEST_F(StudioWindowTest, DraggingEdgesAndDrawingMakeTheExpectedRectangles) {
    StudioWindow& w = open_window();
    ASSERT_TRUE(w.open_image_file(picture_of({.battle = true})));
    const Coordinate original = w.model->regions().at("battle");  // 960, 1060, 1480, 1880

    click_at({1600, 1000});
    ASSERT_EQ(w.frame_view->selected(), "battle");
    drag({1680, 1060}, {1680, 1000});  // the bottom edge
    EXPECT_EQ(w.model->regions().at("battle"), (Coordinate{960, 1000, 1480, 1880}));
    EXPECT_EQ(w.bottom_spin->value(), 1000);
    drag({1480, 960}, {1400, 900});  // the top left corner
    EXPECT_EQ(w.model->regions().at("battle"), (Coordinate{900, 1000, 1400, 1880}));
    drag({1880, 950}, {1300, 950});  // the right edge past the left one
    EXPECT_EQ(w.model->regions().at("battle"), (Coordinate{900, 1000, 1300, 1400}));

    // A new name, then a rectangle drawn anywhere else.
    w.region_combo->lineEdit()->selectAll();
    QTest::keyClicks(w.region_combo->lineEdit(), "myMark");
    ASSERT_EQ(w.frame_view->selected(), "myMark");
    drag({300, 250}, {100, 100});
    EXPECT_EQ(w.model->regions().at("myMark"), (Coordinate{100, 250, 100, 300}));

    for (int i = 0; i < 4; ++i) QTest::mouseClick(w.undo_button, Qt::LeftButton);
    EXPECT_EQ(w.model->regions().at("battle"), original);
    EXPECT_FALSE(w.model->regions().contains("myMark"));
    EXPECT_FALSE(w.undo_button->isEnabled());
}

TEST_F(StudioWindowTest, TypedNumbersChangeTheSelectedRegion) {
    StudioWindow& w = open_window();
    w.select_region("winleft");
    struct {
        QSpinBox* spin;
        const char* typed;
    } const edits[] = {{w.top_spin, "301"}, {w.bottom_spin, "461"}, {w.left_spin, "779"}, {w.right_spin, "1930"}};
    for (const auto& e : edits) {
        e.spin->selectAll();
        QTest::keyClicks(e.spin, e.typed);
        QTest::keyClick(e.spin, Qt::Key_Return);
    }
    EXPECT_EQ(w.model->regions().at("winleft"), (Coordinate{301, 461, 779, 1930}));
    // The region now leaves the frame: the health check says so.
    ASSERT_EQ(w.health_list->count(), 1);
    EXPECT_NE(w.health_list->item(0)->text().toStdString().find("「winleft」"), std::string::npos);
    w.undo();
    EXPECT_EQ(w.model->regions().at("winleft").right, 1140);
}

TEST_F(StudioWindowTest, SaveWritesTheRegionFileAndAFailedSaveLeavesItAsItWas) {
    StudioWindow& w = open_window();
    const fs::path file = base_ / "config/coordinate.json";
    w.model->set_region("battle", {1, 2, 3, 4});
    QTest::mouseClick(w.save_button, Qt::LeftButton);
    EXPECT_EQ(load_coordinates_from_json(file), w.model->regions());
    EXPECT_FALSE(w.model->modified());

    const std::string before = testing::read_text(file);
    fs::create_directories(base_ / "config/coordinate.json.tmp");  // the write can't go there
    w.model->set_region("battle", {5, 6, 7, 8});
    QTest::mouseClick(w.save_button, Qt::LeftButton);
    EXPECT_TRUE(text(w.message_label).starts_with("ファイル「")) << text(w.message_label);
    EXPECT_TRUE(text(w.message_label).ends_with("coordinate.json」に書き込めません。")) << text(w.message_label);
    EXPECT_EQ(testing::read_text(file), before);
    EXPECT_TRUE(w.model->modified());
}

TEST_F(StudioWindowTest, LiveFramesComeFromTheSavedSourceUntilPaused) {
    write_settings("4455", "capture");
    store_.entry = "secret";
    script_->screenshots.push_back(testing::jpeg_data_url(testing::render_screen({.battle = true})));
    StudioWindow& w = open_window();
    EXPECT_EQ(w.settings().obs_password, "secret");
    QTest::mouseClick(w.live_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.model->frame().empty(); }, 5000));
    EXPECT_EQ(cell(row_of(tick_tests().battle), 5), "見つかった");
    EXPECT_EQ(script_->calls_copy().at(2), "shot:capture");

    QTest::mouseClick(w.pause_button, Qt::LeftButton);
    EXPECT_EQ(w.pause_button->text().toStdString(), "再開");
    {
        std::lock_guard lock(script_->mutex);
        script_->screenshots.clear();
        script_->screenshots.push_back(testing::jpeg_data_url(testing::render_screen({.win_left = true})));
    }
    QTest::qWait(500);
    EXPECT_EQ(cell(row_of(tick_tests().battle), 5), "見つかった");  // frozen

    QTest::mouseClick(w.pause_button, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cell(row_of(tick_tests().win_left), 5) == "見つかった"; }, 5000));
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
        w.start_live();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.message_label->styleSheet().contains("c62828"); }, 5000));
        if (!c.message.empty()) {
            EXPECT_EQ(text(w.message_label), c.message);
        }
        EXPECT_FALSE(text(w.message_label).empty());
        EXPECT_TRUE(w.model->frame().empty());
    }
}

TEST_F(StudioWindowTest, CuttingATemplateAsksBeforeReplacingOne) {
    StudioWindow& w = open_window();
    ASSERT_TRUE(w.open_image_file(picture_of({.battle = true})));
    const fs::path file = base_ / "image/recogBattle.jpg";
    const std::vector<unsigned char> before = testing::read_bytes(file);
    w.select_region("battle");
    w.template_combo->setCurrentText("recogBattle.jpg");

    QString asked;
    w.confirm = [&](const QString& question) {
        asked = question;
        return false;
    };
    QTest::mouseClick(w.cut_button, Qt::LeftButton);
    EXPECT_EQ(asked.toStdString(), "image/recogBattle.jpg を領域「battle」の切り出しで置き換えますか？");
    EXPECT_EQ(testing::read_bytes(file), before);

    w.confirm = [](const QString&) { return true; };
    QTest::mouseClick(w.cut_button, Qt::LeftButton);
    EXPECT_NE(testing::read_bytes(file), before);
    EXPECT_EQ(text(w.message_label), "image/recogBattle.jpg を保存しました。");
    // The whole region is the new template: it matches at one place only.
    EXPECT_EQ(cell(row_of(tick_tests().battle), 5), "見つかった");
}

}  // namespace
}  // namespace wendrel
