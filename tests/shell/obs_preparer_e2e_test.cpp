// OBSを準備… pressed twice against an OBS Studio of the test's own: the
// first press makes exactly what lacks, the second asks and makes nothing.
#include "shell/obs_preparer.h"

#include "shell/obs_preparation_dialog.h"
#include "support/own_obs.h"
#include "support/temp_dir.h"

#include <boost/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace wendrel {
namespace {

using ::testing::UnorderedElementsAre;

class ObsPreparerE2eTest : public testing::OwnObsTest {
protected:
    // Each input becomes one "name kind" line, such as "time text_ft2_source_v2", so a changed
    // kind shows as well as a changed name. Sorting makes two listings comparable with == whatever
    // order OBS returns them in.
    std::vector<std::string> inputs() {
        std::vector<std::string> out;
        for (const ObsInputEntry& input : run(obs->get_input_list())) out.push_back(input.name + " " + input.kind);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Qt events keep being handled during the wait, for up to 20 seconds. ASSERT_TRUE returns from
    // this helper only: after a timeout the test is marked failed, but the caller's next lines
    // still run.
    void press(ObsPreparer& preparer) {
        preparer.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !preparer.busy(); }, 20000));
    }
    testing::TempDir base;
};

TEST_F(ObsPreparerE2eTest, TheFirstPressMakesWhatLacksTheSecondNothing) {
    // One input is there beforehand, with a text of its own, to show that the press neither makes
    // it again nor resets it.
    run(testing::ensure_text_input(*obs, run(testing::program_scene(*obs)), "win", "3"));
    const std::vector<std::string> before = inputs();
    ConfigFields fields;
    fields.obs_port = settings.port;
    fields.obs_password = settings.password;
    fields.battle_scene_source_name = "対戦";

    QWidget window;
    WorkerLoop preparer_loop;
    auto* preparer = new ObsPreparer(window, preparer_loop, real_obs_factory(), base.path(), [&] { return fields; });
    std::vector<std::string> listed;
    int asked = 0;
    // Answers in the user's place: ticks the scenes box, copies the item texts while the dialog is
    // at hand, and accepts by returning true.
    preparer->confirm = [&](ObsPreparationDialog& dialog) {
        ++asked;
        dialog.scenes_check->setChecked(true);
        for (int i = 0; i < dialog.item_list->count(); ++i) listed.push_back(dialog.item_list->item(i)->text().toStdString());
        return true;
    };
    std::vector<std::string> told;
    preparer->tell = [&](const QString& text, bool) { told.push_back(text.toStdString()); };

    press(*preparer);
    ASSERT_EQ(asked, 1);
    // One scene and five inputs; "win" exists already and is not listed.
    EXPECT_EQ(listed.size(), 6u) << ::testing::PrintToString(listed);
    EXPECT_EQ(listed.front(), "シーン「対戦」");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind("作成しました:", 0), 0u) << told[0];

    std::vector<std::string> made = inputs();
    // Each earlier line is taken out once, so a second "win" of the same kind would stay in the
    // list and fail the match below.
    for (const std::string& line : before) made.erase(std::find(made.begin(), made.end(), line));
    EXPECT_THAT(made, UnorderedElementsAre("lose text_ft2_source_v2", "time text_ft2_source_v2", "myParty image_source",
                                           "opoParty image_source", "outputSensyutu image_source"));
    EXPECT_EQ(run(testing::input_settings(*obs, "win")).at("text").as_string(), "3");
    const ObsSceneList scenes = run(obs->get_scene_list());
    EXPECT_EQ(std::count(scenes.scenes.begin(), scenes.scenes.end(), "対戦"), 1);

    // The second press: nothing is asked or made.
    const std::vector<std::string> prepared = inputs();
    press(*preparer);
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], "OBSの準備はできています。作成するものはありません。");
    EXPECT_EQ(inputs(), prepared);
    EXPECT_EQ(run(obs->get_scene_list()).scenes, scenes.scenes);
    // The hooks hold references to locals declared after the loop, which are destroyed before it,
    // so it is stopped while they still exist.
    preparer_loop.stop();
}

}  // namespace
}  // namespace wendrel
