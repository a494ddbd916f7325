/*
 * Drives the studio window and its setup guide through their widgets and checks what they show and
 * what lands on disk. The fixture starts from an empty data folder; a test puts settings, game
 * files or pictures there or beside it, opens the window, and waits for the scores to catch up
 * before reading a list or label. Frames reach the guide in two steps: the studio shows one, from
 * a picture or from OBS, and the guide's button then takes it. OBS is a script in most places, and
 * a fake server where the preparation of OBS is tested. Settings have to be written before the
 * window is made, as it is built from a snapshot of them.
 */
#include "studio/setup_guide_dialog.h"

#include "Models/coordinate_loader.h"
#include "Models/settings_file.h"
#include "infrastructure/image_recognizer.h"
#include "infrastructure/recognition/run_inputs.h"
#include "infrastructure/worker_loop.h"
#include "studio/frame_view.h"
#include "shell/obs_preparation_dialog.h"
#include "studio/studio_window.h"
#include "studio/studio_user.h"
#include "support/fake_obs_server.h"
#include "support/frames.h"
#include "support/in_memory_credential_store.h"
#include "support/obs_setup_world.h"
#include "support/scripted_obs.h"
#include "support/temp_dir.h"
#include "utils/base_path.h"
#include "utils/lazy_frame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

namespace wendrel {
namespace {
namespace fs = std::filesystem;
using testing::find_widget;
using testing::GameScreen;
using testing::InMemoryCredentialStore;
using testing::Mark;
using testing::ScriptedObs;
using testing::TempDir;
using namespace wendrel::testing::studio;

// Copies the row texts in list order as UTF-8, so that they compare with the literals here and
// stay valid when the list is filled anew.
std::vector<std::string> lines_of(const QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

// The data folder is a subfolder of the temporary one, so pictures can be stored beside it without
// the studio's folder ceasing to be empty.
class StudioSetUpTest : public ::testing::Test {
protected:
    // A folder named with Japanese and a character outside the BMP, empty.
    StudioSetUpTest() : base_(tmp_.path() / path_from_utf8("配信の設定 🎮")) { fs::create_directories(base_); }

    // Call this once in a test, after the files it needs are written: the settings are loaded
    // here, and a second call would destroy the loop while the first window still exists.
    StudioWindow& open_window() {
        loop_ = std::make_unique<WorkerLoop>();
        window_ = std::make_unique<StudioWindow>(base_, load_config_model(base_, store_)->snapshot(), *loop_,
                                                 ScriptedObs::factory(script_));
        // Says yes to the window's questions, so that no test waits for an answer.
        window_->confirm = [](const QString&) { return true; };
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        settle();
        return *window_;
    }
    // Runs the event loop until the scores belong to the current frame and edits, for at most 10
    // s. On a timeout the assertion leaves only this method: the test is marked failed but carries
    // on.
    void settle() { ASSERT_TRUE(QTest::qWaitFor([&] { return window_->scores_current(); }, 10000)); }

    // PNG keeps the pixels exactly as as_received() gave them, so scores do not suffer from a
    // second lossy encoding. A name used again overwrites the earlier picture.
    fs::path picture_of(const GameScreen& screen, const std::string& name) {
        const fs::path path = tmp_.path() / name;
        std::vector<unsigned char> bytes;
        cv::imencode(".png", testing::as_received(testing::render_screen(screen)), bytes);
        testing::write_bytes(path, bytes);
        return path;
    }

    // The order of the members matters. base_ is built from tmp_, and destruction runs backwards:
    // the window goes first, then the loop it was given, and the folder last, when nothing here
    // uses it any more.
    TempDir tmp_;
    fs::path base_;
    InMemoryCredentialStore store_;
    std::shared_ptr<ScriptedObs::Script> script_ = std::make_shared<ScriptedObs::Script>();
    std::unique_ptr<WorkerLoop> loop_;
    std::unique_ptr<StudioWindow> window_;
};

// An empty folder: the lists name everything a run reads, unset, with what
// each frames; choosing one says how to draw it; null.jpg is made in one
// click.
TEST_F(StudioSetUpTest, TheListsHoldEverythingARunReads) {
    StudioWindow& w = open_window();
    // The expected names come from the table of run inputs itself, so an input added there but not
    // offered by the window fails with its name.
    for (const RunInput* input : run_regions()) {
        const int row = combo(w, "region_combo")->findData(QString::fromStdString(input->name));
        // findData() gives -1 for a name that is not listed; stopping here keeps the next lines
        // from reading a row that does not exist.
        ASSERT_GE(row, 0) << input->name;
        EXPECT_EQ(combo(w, "region_combo")->itemText(row).toStdString(), input->name + " (未設定)");
        EXPECT_EQ(combo(w, "region_combo")->itemData(row, Qt::ToolTipRole).toString().toStdString(), input->description);
    }
    for (const RunInput* input : run_templates()) {
        EXPECT_GE(combo(w, "template_combo")->findText(QString::fromStdString(input->name)), 0) << input->name;
        const QString missing = QString::fromStdString(input->name) + ": 見つかりません";
        // Exactly one row: a template listed twice fails as well as one left out.
        EXPECT_EQ(list(w, "template_list")->findItems(missing, Qt::MatchExactly).size(), 1)
            << input->name;
    }
    choose_region(w, "pokecrop2");
    const std::string hint = text(label(w, "region_hint_label"));
    EXPECT_NE(hint.find("ドラッグして描いてください"), std::string::npos) << hint;
    // The hint gives the size to draw, the same 461×101 that null.jpg has below.
    EXPECT_NE(hint.find("461×101"), std::string::npos);
    // An unset region has no coordinates to edit, so its spin boxes stay off until it is drawn.
    EXPECT_FALSE(spin(w, "top_spin")->isEnabled());

    combo(w, "template_combo")->setCurrentText("win.jpg");
    // A plain picture is offered for null.jpg but not for win.jpg, which has to be cut from a real
    // frame.
    EXPECT_FALSE(button(w, "plain_button")->isEnabled());
    combo(w, "template_combo")->setCurrentText("null.jpg");
    ASSERT_TRUE(button(w, "plain_button")->isEnabled());
    click(w, "plain_button");
    // Read straight after the click, before settle() and without a save: the button itself writes
    // the file.
    EXPECT_EQ(testing::read_image(base_ / "image/null.jpg").size(), cv::Size(461, 101));
    settle();
    EXPECT_EQ(list(w, "template_list")->findItems("null.jpg: OK", Qt::MatchExactly).size(), 1);
    // The other inputs are still missing and may be listed; just null.jpg must be gone.
    for (const std::string& line : lines_of(list(w, "health_list")))
        EXPECT_EQ(line.find("null.jpg"), std::string::npos) << line;
}

// A region drawn in the studio is there for a run only once saved: the
// health check says so until then, and not after.
TEST_F(StudioSetUpTest, DrawnRegionsAreUnsavedUntilSaved) {
    testing::install_game_files(base_);
    // The full table is written again without one region, before the window opens, so that the gap
    // is there when the folder is first read.
    RegionTable regions = testing::game_regions();
    regions.erase("opoPokemon");
    testing::write_coordinate_json(base_, regions);
    StudioWindow& w = open_window();
    // Reads the list afresh at each call and looks for a part of a line, so the other lines do not
    // matter.
    const auto has = [&](const std::string& part) {
        const auto lines = lines_of(list(w, "health_list"));
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("領域「opoPokemon」が coordinate.json にありません"));
    // Drawn on a picture where the game has it.
    ASSERT_TRUE(open_picture(w, picture_of({}, "other.png")));
    settle();
    choose_region(w, "opoPokemon");
    drag_around(frame_view(w), rect_of("opoPokemon"));
    // The drag has to give the game's coordinates to the pixel. This is still in the model only,
    // not in the file.
    ASSERT_EQ(w.model().regions().at("opoPokemon"), testing::game_regions().at("opoPokemon"));
    spin(w, "top_spin")->setValue(161);  // an edit through the window
    settle();
    // The whole list is compared: the line about the region missing from coordinate.json must have
    // been replaced, not joined, by the one about saving.
    EXPECT_EQ(lines_of(list(w, "health_list")),
              std::vector<std::string>{"領域「opoPokemon」はまだ保存されていません (「保存」で coordinate.json に書き込みます)"});
    click(w, "save_button");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return lines_of(list(w, "health_list")) == std::vector<std::string>{"問題は見つかりません。"}; }, 10000))
        << lines_of(list(w, "health_list")).front();
}

// The score column of an empty folder's table is widened when the first
// scores come: its first rows had only a dash.
TEST_F(StudioSetUpTest, TheScoreColumnFitsTheFirstScores) {
    StudioWindow& w = open_window();
    ASSERT_TRUE(open_picture(w, picture_of({.battle = true}, "battle.png")));
    settle();
    // The files arrive after the window has laid out its table, so the scores first come with the
    // reload, into a column sized for dashes.
    testing::install_game_files(base_);
    click(w, "reload_button");
    settle();
    // Room for the widest score and the cell's margins, as resizing to the
    // contents gives.
    int widest = 0;
    for (int row = 0; row < score_table(w)->model()->rowCount(); ++row) {
        const QString text = score_table(w)->model()->index(row, 4).data().toString();
        widest = std::max(widest, score_table(w)->fontMetrics().horizontalAdvance(text));
    }
    // With no rows the loop would leave 0, and the width check below would pass without testing
    // anything.
    ASSERT_GT(widest, 0);
    EXPECT_GE(score_table(w)->columnWidth(4), widest + 4);
}

// A paused result frame tells the result without choosing the state before.
TEST_F(StudioSetUpTest, TheDryTickOfAResultFrameCountsItsResult) {
    testing::install_game_files(base_);
    StudioWindow& w = open_window();
    EXPECT_EQ(combo(w, "from_combo")->currentText().toStdString(), "自動 (フレームから)");
    // A win or loss mark counts only after a battle, so the automatic choice assumes one and says
    // so in brackets. The selection screen needs no such assumption, and its line has no brackets.
    // Without picks its four slots show as dashes.
    const struct {
        GameScreen screen;
        const char* dry;
    } cases[] = {
        {{.win_left = true}, "→ このフレームで (直前を対戦中として): その他の画面、勝ちを数える"},
        {{.win_right = true}, "→ このフレームで (直前を対戦中として): その他の画面、負けを数える"},
        {{.selection = Mark::full}, "→ このフレームで: 選出画面、選出画面に入る、選出の枠: -, -, -, -"},
    };
    // The cases share one window and one file name, so each opening must read the changed file
    // again.
    for (const auto& c : cases) {
        ASSERT_TRUE(open_picture(w, picture_of(c.screen, "result.png")));
        settle();
        EXPECT_EQ(text(label(w, "dry_label")), c.dry);
    }
    // A state chosen by hand is kept.
    combo(w, "from_combo")->setCurrentText("その他の画面");
    // The same win mark that counted above counts nothing here, because the state before is now
    // set to another screen and is not replaced by the assumed battle.
    ASSERT_TRUE(open_picture(w, picture_of({.win_left = true}, "result.png")));
    settle();
    EXPECT_EQ(text(label(w, "dry_label")), "→ このフレームで: その他の画面");
}

// The guide through its widgets, from an empty folder to a saved table with
// which a match goes through.
TEST_F(StudioSetUpTest, TheGuideSetsUpAnEmptyFolderForAWholeMatch) {
    StudioWindow& w = open_window();
    click(w, "setup_button");
    ASSERT_TRUE(setup_guide(w));
    SetupGuideDialog* g = setup_guide(w);
    g->resize(1900, 1000);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(g));
    // Looks inside the guide by object name and hides the helper of the same name that looks in
    // the window. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    const auto button = [g](const char* name) {
        auto* b = g->findChild<QPushButton*>(QString::fromUtf8(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    };
    auto* view = g->findChild<FrameView*>(QStringLiteral("guide_frame_view"));
    ASSERT_NE(view, nullptr);
    const auto next = [&] { QTest::mouseClick(button("guide_next_button"), Qt::LeftButton); };
    // The studio shows a screen; the guide takes it.
    const auto show = [&](const GameScreen& screen, const std::string& name) {
        // The order counts: the guide takes whatever frame the studio holds, so the picture must
        // be open before the button is clicked.
        ASSERT_TRUE(open_picture(w, picture_of(screen, name)));
        settle();
        QTest::mouseClick(button("guide_use_frame_button"), Qt::LeftButton);
    };
    const auto message = [g] { return text(g->findChild<QLabel*>(QStringLiteral("guide_message_label"))); };

    // Nothing to take before the studio has a frame.
    QTest::mouseClick(button("guide_use_frame_button"), Qt::LeftButton);
    EXPECT_NE(message().find("フレームがありません"), std::string::npos);

    show({.selection = Mark::full}, "selection.png");
    drag_around(view, mark_in("sensyutu", "recogSensyutu.jpg"));
    EXPECT_NE(message().find("recogSensyutu.jpg"), std::string::npos) << message();
    const auto scores = lines_of(g->findChild<QListWidget*>(QStringLiteral("guide_score_list")));
    ASSERT_EQ(scores.size(), 2u);
    // The second line is indented by a full-width space. Its start and end are pinned but not the
    // score between them, which depends on the rendering.
    EXPECT_TRUE(scores[1].starts_with("　選出画面: ") && scores[1].ends_with(" 見つかる")) << scores[1];
    next();
    drag_around(view, rect_of("myPokemon"));
    next();
    drag_around(view, rect_of("opoPokemon"));
    next();
    // Just the two boxes of slot 1 are drawn; those of slots 2 to 6 follow from them and the
    // spacing.
    drag_around(view, rect_of("banme1"));
    next();
    drag_around(view, rect_of("pokecrop1"));
    next();
    // Slots 2 to 6 stand stacked below slot 1; slot 6 is dragged to its
    // place and the spacing typed exactly.
    const Coordinate guessed6 = g->guide().regions().at("pokecrop6");
    const QPoint centre6((guessed6.left + guessed6.right) / 2, (guessed6.top + guessed6.bottom) / 2);
    // 845 is where slot 6's top belongs. The cast keeps the difference signed, so the drag goes
    // upwards if the guess lies lower.
    drag(view, centre6, centre6 + QPoint(0, 845 - static_cast<int>(guessed6.top)));
    // Slot 6 is five gaps from slot 1: 5 × 135 = 675. An error in the drag is shared among the
    // gaps, so being 5 pixels off changes the spacing by 1, within the tolerance of 2.
    EXPECT_NEAR(g->guide().slot_spacing().y, 135, 2);
    auto* spacing_y = g->findChild<QSpinBox*>(QStringLiteral("guide_spacing_y_spin"));
    auto* spacing_x = g->findChild<QSpinBox*>(QStringLiteral("guide_spacing_x_spin"));
    spacing_x->setValue(0);
    // The typed value replaces the dragged one. The exact comparison of banme6 below needs this,
    // as an error of 1 in the spacing would move slot 6 by 5 pixels.
    spacing_y->setValue(135);
    EXPECT_EQ(g->guide().regions().at("banme6"), testing::game_regions().at("banme6"));
    next();
    QTest::mouseClick(button("guide_plain_null_button"), Qt::LeftButton);
    next();
    show({.selection = Mark::full, .picks = {0, 1, 2, 3}}, "picks.png");
    // Number p + 1 stands in the box of slot p + 1, as a 44-pixel square centred in height and 48
    // pixels further right for each number. For p = 2 it is in banme3, at 4 + 2 × 48 = 100 from
    // the left edge.
    for (int p = 0; p < 4; ++p) {
        const QRect slot = rect_of("banme" + std::to_string(p + 1));
        drag_around(view, QRect(slot.x() + 4 + p * 48, slot.y() + (slot.height() - 44) / 2, 44, 44));
        next();
    }
    show({.battle = true}, "battle.png");
    drag_around(view, mark_in("battle", "recogBattle.jpg"));
    next();
    show({.win_left = true}, "win.png");
    drag_around(view, mark_in("winleft", "win.jpg"));
    next();
    show({.win_right = true}, "loss.png");
    // Nothing is dragged in this step: the button alone has to set up the loss side, and the
    // message tells that it fitted.
    QTest::mouseClick(button("guide_mirror_button"), Qt::LeftButton);
    EXPECT_NE(message().find("合わせました"), std::string::npos) << message();
    next();
    // The guide judges the table it holds, so the list is clean before anything is saved, whereas
    // the studio's own list reports a drawn region as unsaved.
    EXPECT_EQ(lines_of(g->findChild<QListWidget*>(QStringLiteral("guide_health_list"))),
              std::vector<std::string>{"問題は見つかりません。"});
    // Nothing is written before 保存.
    EXPECT_FALSE(fs::exists(base_ / "config"));
    EXPECT_FALSE(fs::exists(base_ / "image"));
    EXPECT_EQ(button("guide_cancel_button")->text().toStdString(), "保存せずに閉じる");
    QTest::mouseClick(button("guide_save_button"), Qt::LeftButton);
    EXPECT_NE(message().find("保存しました"), std::string::npos) << message();
    // Nothing left unsaved: the button says it only closes, and closes at once.
    EXPECT_EQ(button("guide_cancel_button")->text().toStdString(), "閉じる");
    QTest::mouseClick(button("guide_cancel_button"), Qt::LeftButton);
    // Closing may need the event loop, hence the wait. After it g, view and the lambdas built on
    // them must not be used.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !setup_guide(w); }, 5000));

    // The studio reads what the guide wrote; its health check is clean and a
    // won result counts.
    EXPECT_FALSE(w.isWindowModified());
    ASSERT_TRUE(open_picture(w, picture_of({.win_left = true}, "win.png")));
    settle();
    EXPECT_EQ(lines_of(list(w, "health_list")), std::vector<std::string>{"問題は見つかりません。"});
    EXPECT_EQ(text(label(w, "dry_label")), "→ このフレームで (直前を対戦中として): その他の画面、勝ちを数える");
    ASSERT_TRUE(open_picture(w, picture_of({.selection = Mark::full, .picks = {0, 1, 2, 3}}, "picks.png")));
    settle();
    // The picks are read with the number templates just saved; the same line showed dashes for a
    // screen without picks.
    EXPECT_EQ(text(label(w, "dry_label")), "→ このフレームで: 選出画面、選出画面に入る、選出の枠: 1, 2, 3, 4");

    // The strip of a selection screen without picks is the null.jpg made.
    const cv::Mat selection = testing::as_received(testing::render_screen({.selection = Mark::full}));
    ImageRecognizer recognizer(base_);
    // The recogniser works from the saved folder alone, not from the studio's model. What it
    // recognises decides what is cropped, and the strip is written to the output folder.
    recognizer.cropSensyutu(LazyFrame(selection), recognizer.recognizeSensyutu(LazyFrame(selection)));
    EXPECT_EQ(testing::read_image(base_ / "output/outputSensyutu.jpg").size(), cv::Size(461, 101));
}

// With OBS the guide shows the game as it goes, and takes the frame shown
// when asked, pausing the studio's stream.
TEST_F(StudioSetUpTest, TheGuideTakesTheFrameOfTheGameAsItGoes) {
    testing::write_text(base_ / "config/settings.json", R"({"obs_port": "4455", "obs_source_name": "capture"})");
    script_->screenshots.push_back(testing::jpeg_data_url(testing::render_screen({.battle = true})));
    StudioWindow& w = open_window();
    click(w, "setup_button");
    SetupGuideDialog* g = setup_guide(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(g));
    QTest::mouseClick(g->live_button, Qt::LeftButton);
    ASSERT_TRUE(w.live_running());
    // The game's frame shows in the guide while it goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !g->frame_view->image().isNull(); }, 10000));
    // Showing is not taking: the step has no frame of its own until the button is clicked.
    EXPECT_TRUE(g->guide().step_frame().empty());
    QTest::mouseClick(g->use_frame_button, Qt::LeftButton);
    EXPECT_FALSE(w.live_running());
    ASSERT_FALSE(g->guide().step_frame().empty());
    EXPECT_EQ(g->guide().step_frame().size(), cv::Size(1920, 1080));
    // The frame taken keeps its full size, however large the guide draws it.
    EXPECT_EQ(g->frame_view->frame_size(), QSize(1920, 1080));
}

// Zoomed in, a number's step shows slot 1's number box, where the numbers
// are to be found, rather than the frame's corner.
TEST_F(StudioSetUpTest, AZoomedNumberStepShowsWhereTheNumbersAre) {
    testing::install_game_files(base_);
    StudioWindow& w = open_window();
    ASSERT_TRUE(open_picture(w, picture_of({.selection = Mark::full, .picks = {0, 1, 2, 3}}, "picks.png")));
    settle();
    click(w, "setup_button");
    SetupGuideDialog* g = setup_guide(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(g));
    QTest::mouseClick(g->use_frame_button, Qt::LeftButton);
    // The zoom is set before the step is entered, so that go_to() has a view too large to show
    // whole and must scroll.
    g->zoom_combo->setCurrentIndex(g->zoom_combo->findText(QStringLiteral("200%")));
    const auto& steps = SetupGuide::steps();
    // go_to() takes an index, so it is looked up from the step itself and survives steps being
    // added or moved.
    const auto pick1 = static_cast<std::size_t>(
        std::find_if(steps.begin(), steps.end(), [](const GuideStepInfo& s) { return s.step == GuideStep::pick1; }) -
        steps.begin());
    g->go_to(pick1);
    const QPoint box = g->frame_view->to_widget(QPointF(rect_of("banme1").center())).toPoint();
    // The scroll bars give the top left corner of the visible part in the view's own coordinates,
    // the ones to_widget() returns. Scrolled to 300 with a viewport 800 wide, x from 300 to 1099
    // is visible.
    const QRect shown(QPoint(g->frame_area->horizontalScrollBar()->value(), g->frame_area->verticalScrollBar()->value()),
                      g->frame_area->viewport()->size());
    EXPECT_TRUE(shown.contains(box)) << box.x() << "," << box.y() << " outside " << shown.x() << "," << shown.y() << " "
                                     << shown.width() << "x" << shown.height();
}

// The guide's last step is followed by OBSを準備…: the guide's button makes
// what OBS lacks with the studio's settings, and waits while that runs.
TEST_F(StudioSetUpTest, TheGuidePreparesObs) {
    testing::FakeObsServer server;
    auto world = std::make_shared<testing::ObsSetupWorld>();
    testing::ObsSetupWorld::serve(world, server);
    world->add_scene("main");
    testing::write_text(base_ / "config/settings.json", R"({"obs_port": ")" + server.port_text() + R"("})");
    // The window is built here rather than by open_window(), which would hand it the scripted OBS;
    // without that factory it connects to the fake server's port from the settings.
    loop_ = std::make_unique<WorkerLoop>();
    window_ = std::make_unique<StudioWindow>(base_, load_config_model(base_, store_)->snapshot(), *loop_);
    StudioWindow& w = *window_;
    w.show();
    click(w, "setup_button");
    SetupGuideDialog* g = setup_guide(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(g));
    g->go_to(SetupGuide::steps().size() - 1);
    ASSERT_TRUE(g->prepare_obs_button->isVisible());
    EXPECT_EQ(g->prepare_obs_button->text().toStdString(), "OBSを準備…");
    bool busy_when_asked = false;
    std::vector<std::string> told;
    ObsPreparer* preparer = find_widget<ObsPreparer>(w, "obs_preparer");
    // Both hooks must be in place before the click. This one runs while the preparation is under
    // way, the moment at which the guide's button has to be disabled.
    preparer->confirm = [&](ObsPreparationDialog&) {
        busy_when_asked = !g->prepare_obs_button->isEnabled();
        return true;
    };
    preparer->tell = [&](const QString& said, bool) { told.push_back(said.toStdString()); };
    QTest::mouseClick(g->prepare_obs_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.empty(); }, 10000));
    EXPECT_TRUE(busy_when_asked);
    EXPECT_TRUE(g->prepare_obs_button->isEnabled());
    // rfind() from position 0 can match only at the start, so this tests how the message begins.
    EXPECT_EQ(told[0].rfind("作成しました:", 0), 0u) << told[0];
    EXPECT_EQ(world->inputs().size(), 6u);
}

// A guide closed midway writes nothing, and asks first.
TEST_F(StudioSetUpTest, AGuideClosedMidwayWritesNothing) {
    testing::install_game_files(base_);
    // Taken before the window opens, to compare with the files after the guide is discarded.
    const std::vector<unsigned char> old = testing::read_bytes(base_ / "image/recogSensyutu.jpg");
    const std::string json = testing::read_text(base_ / "config/coordinate.json");
    StudioWindow& w = open_window();
    ASSERT_TRUE(open_picture(w, picture_of({.selection = Mark::full}, "selection.png")));
    settle();
    click(w, "setup_button");
    SetupGuideDialog* g = setup_guide(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(g));
    QTest::mouseClick(g->use_frame_button, Qt::LeftButton);
    drag_around(g->frame_view, QRect(800, 50, 300, 80));
    // Without a real edit the guide could close without asking, and the checks below would prove
    // nothing.
    ASSERT_TRUE(g->guide().has_unsaved_edits());
    EXPECT_EQ(g->cancel_button->text().toStdString(), "保存せずに閉じる");
    QString asked;
    // Refusing first shows that the answer is obeyed: the guide must still be open after the
    // click.
    g->confirm = [&](const QString& q) {
        asked = q;
        return false;
    };
    QTest::mouseClick(g->cancel_button, Qt::LeftButton);
    EXPECT_TRUE(asked.contains("保存せずに閉じますか")) << asked.toStdString();
    EXPECT_TRUE(setup_guide(w));
    g->confirm = [](const QString&) { return true; };
    // Escape has to go through the same question as the button, now answered with yes.
    QTest::keyClick(g, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !setup_guide(w); }, 5000));
    // Bytes rather than pixels are compared, so even writing the same picture again in another
    // encoding would show.
    EXPECT_EQ(testing::read_bytes(base_ / "image/recogSensyutu.jpg"), old);
    EXPECT_EQ(testing::read_text(base_ / "config/coordinate.json"), json);
    // The edits belonged to the guide, so discarding them leaves the studio with nothing to save.
    EXPECT_FALSE(w.isWindowModified());
}

}  // namespace
}  // namespace wendrel
