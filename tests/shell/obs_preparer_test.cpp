// OBSを準備… as a window runs it, against a stand-in OBS that keeps inputs
// and scenes as OBS does: the confirmation, what 作成 makes, a second
// press, a cancel, a refusal and an OBS out of reach.
#include "shell/obs_preparer.h"

#include "shell/obs_preparation_dialog.h"
#include "support/fake_obs_server.h"
#include "support/obs_setup_world.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wendrel {
namespace {

using testing::FakeObsServer;
using testing::ObsSetupWorld;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One call of the preparer's tell, with its text as UTF-8, kept for the tests to compare.
struct Told {
    std::string text;
    bool warning = false;
};

class ObsPreparerTest : public ::testing::Test {
protected:
    ObsPreparerTest() {
        ObsSetupWorld::serve(world, server);
        world->add_scene("main");
        world->add_scene("overlay");
        world->add_input("game", "v4l2_input");
        fields.obs_port = server.port_text();
        fields.obs_source_name = "game";
        fields.select_scene_source_name = "選出";
        // The settings come through a lambda that reads fields when called, so a test may still
        // change them after this. The preparer is not deleted here: it goes with the window.
        preparer = new ObsPreparer(window, loop, real_obs_factory(), base.path(), [this] { return fields; });
        // Takes the place of the user at the dialog: true stands for 作成, false for a cancel.
        // answer is looked up at each call, so a test can assign its own after the constructor.
        preparer->confirm = [this](ObsPreparationDialog& dialog) {
            ++asked;
            return answer(dialog);
        };
        preparer->tell = [this](const QString& text, bool warning) { told.push_back({text.toStdString(), warning}); };
    }
    // Members go in reverse order, so told, answer and asked would be destroyed before loop.
    // Stopping it here comes first, while what the callbacks capture still stands.
    ~ObsPreparerTest() override { loop.stop(); }

    // One press, to its end.
    void press() {
        preparer->start();
        ASSERT_TRUE(preparer->busy());
        // qWaitFor keeps the event loop turning while it waits. A failed ASSERT leaves only
        // press(), not the test, so a caller has to check the size of told before it indexes it.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !preparer->busy(); }, 10000));
    }
    static std::vector<std::string> listed(const ObsPreparationDialog& dialog) {
        std::vector<std::string> out;
        for (int i = 0; i < dialog.item_list->count(); ++i) out.push_back(dialog.item_list->item(i)->text().toStdString());
        return out;
    }
    // The full path of an overlay file, as OBS is given it.
    std::string path(std::string_view file) const {
        // Taken from the expectations for the current fields and matched by its ending; empty when
        // no file ends so.
        for (const std::string& f : ObsExpectations::from_settings(fields, base.path()).image_files)
            if (f.ends_with(file)) return f;
        return {};
    }

    testing::TempDir base;
    FakeObsServer server;
    std::shared_ptr<ObsSetupWorld> world = std::make_shared<ObsSetupWorld>();
    ConfigFields fields;
    QWidget window;
    WorkerLoop loop;  // stopped before the window (and the preparer) go
    ObsPreparer* preparer = nullptr;
    std::function<bool(ObsPreparationDialog&)> answer = [](ObsPreparationDialog&) { return true; };
    int asked = 0;
    std::vector<Told> told;
};

TEST_F(ObsPreparerTest, TheConfirmationListsExactlyWhatIsMadeAndASecondPressMakesNothing) {
    // With lose there already, five sources are left to make instead of six.
    world->add_input("lose", "text_ft2_source_v2");
    answer = [this](ObsPreparationDialog& dialog) {
        EXPECT_EQ(dialog.create_button->text().toStdString(), "作成");
        EXPECT_TRUE(dialog.create_button->isEnabled());
        EXPECT_EQ(dialog.scene_combo->currentText().toStdString(), "main");  // the program scene
        EXPECT_FALSE(dialog.scenes_check->isHidden());
        EXPECT_EQ(dialog.scenes_check->text().toStdString(), "設定のシーンも作成する（「選出」）");
        EXPECT_THAT(listed(dialog), ElementsAre("テキストソース「win」（シーン「main」）", "テキストソース「time」（シーン「main」）",
                                                "画像ソース「myParty」（シーン「main」）: " + path("myParty.jpg"),
                                                "画像ソース「opoParty」（シーン「main」）: " + path("opoParty.jpg"),
                                                "画像ソース「outputSensyutu」（シーン「main」）: " + path("outputSensyutu.jpg")));
        // Another scene, and the scenes too: the list follows.
        dialog.scene_combo->setCurrentText(QStringLiteral("overlay"));
        dialog.scenes_check->setChecked(true);
        // The list is rebuilt as the widgets change, before the dialog is answered: one scene and
        // five sources make six rows.
        const auto now = listed(dialog);
        EXPECT_EQ(now.size(), 6u);
        EXPECT_EQ(now.front(), "シーン「選出」");
        EXPECT_EQ(now[1], "テキストソース「win」（シーン「overlay」）");
        EXPECT_TRUE(dialog.blocked_label->isHidden());
        return true;
    };
    press();
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0].warning);
    EXPECT_THAT(told[0].text, StartsWith("作成しました:\n・シーン「選出」\n・テキストソース「win」（シーン「overlay」）"));
    EXPECT_THAT(world->scenes(), ElementsAre("main", "overlay", "選出"));
    std::vector<std::string> made;
    // Name and scene in one string. game and lose were put in without a scene, so nothing follows
    // their @.
    for (const auto& input : world->inputs()) made.push_back(input.name + "@" + input.scene);
    EXPECT_THAT(made, ElementsAre("game@", "lose@", "win@overlay", "time@overlay", "myParty@overlay",
                                  "opoParty@overlay", "outputSensyutu@overlay"));

    // The second press: nothing lacks, nothing is asked or made.
    server.clear_requests();
    press();
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].text, "OBSの準備はできています。作成するものはありません。");
    EXPECT_TRUE(server.requests_of("CreateInput").empty());
    EXPECT_TRUE(server.requests_of("CreateScene").empty());
}

TEST_F(ObsPreparerTest, CancelMakesNothingAndTellsNothing) {
    answer = [](ObsPreparationDialog& dialog) {
        dialog.scenes_check->setChecked(true);
        return false;
    };
    press();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(server.requests_of("CreateInput").empty());
    EXPECT_TRUE(server.requests_of("CreateScene").empty());
    EXPECT_EQ(world->inputs().size(), 1u);
}

TEST_F(ObsPreparerTest, WhatWasMadeMeanwhileIsNotMadeTwice) {
    answer = [this](ObsPreparationDialog& dialog) {
        EXPECT_EQ(dialog.plan().items.size(), 6u);
        // Made by hand while the confirmation was open.
        world->add_input("win", "text_ft2_source_v2");
        // Under another name but showing the wanted file: a picture counts as present by its file,
        // not by its name.
        world->add_input("mine", "image_source", {{"file", path("myParty.jpg")}});
        return true;
    };
    press();
    ASSERT_EQ(told.size(), 1u);
    // Of the six planned sources, win and the myParty.jpg picture turned up meanwhile, which
    // leaves four to ask OBS for.
    EXPECT_EQ(server.requests_of("CreateInput").size(), 4u);
    EXPECT_THAT(told[0].text, ::testing::Not(HasSubstr("「win」")));
}

TEST_F(ObsPreparerTest, ARefusalIsToldAsAWarningNamingTheItem) {
    world->refuse_creating("time", 702, "Failed to create the input.");
    press();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].warning);
    EXPECT_THAT(told[0].text,
                HasSubstr("OBSが作成を断りました:\n・テキストソース「time」（シーン「main」） — OBSの応答: Failed to create the input."));
    // The refusal does not hide what did get made: win, ahead of time in the plan, leads the same
    // message.
    EXPECT_THAT(told[0].text, StartsWith("作成しました:\n・テキストソース「win」"));
}

TEST_F(ObsPreparerTest, NothingThatCanBeMadeIsToldWithWhatCannot) {
    world->add_input("win", "text_ft2_source_v2");
    world->add_input("lose", "text_ft2_source_v2");
    // The name is taken by an input of another kind, so the text source can be neither found nor
    // made.
    world->add_input("time", "image_source");
    for (const char* file : {"myParty.jpg", "opoParty.jpg", "outputSensyutu.jpg"})
        world->add_input(file, "image_source", {{"file", path(file)}});
    // With the scene there as well, the blocked time is all that is left, so no dialog opens.
    world->add_scene("選出");
    press();
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].warning);
    EXPECT_EQ(told[0].text, "作成できるものはありません。\n・「time」: 同じ名前の別の種類のソース（image_source）があるため作成できません");
}

TEST_F(ObsPreparerTest, AnObsOutOfReachIsTold) {
    fields.obs_port = "1";
    press();
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].warning);
    EXPECT_THAT(told[0].text, StartsWith("OBSの内容を読めませんでした: "));
    fields.obs_port.clear();
    // start() rather than press(), which asserts busy(): an empty port is told on the spot, before
    // start() returns.
    preparer->start();
    EXPECT_FALSE(preparer->busy());
    EXPECT_EQ(told.back().text, "ポートが設定されていません。");
}

}  // namespace
}  // namespace wendrel
