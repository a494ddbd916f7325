// The look at OBS's set-up and the preparation, against an OBS Studio of the
// test's own: only there is everything OBS has known to the test.
#include "infrastructure/obs/obs_preparation.h"
#include "infrastructure/obs/obs_setup.h"
#include "support/console_capture.h"
#include "support/own_obs.h"
#include "support/temp_dir.h"

#include <boost/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace wendrel {
namespace {

namespace json = boost::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using Kind = ObsGap::Kind;

class ObsSetupE2eTest : public testing::OwnObsTest {
protected:
    // Port and password come from the OBS started for the test. The names are the ones the tests
    // create, or leave out, by hand.
    ConfigFields fields() const {
        ConfigFields f;
        f.obs_port = settings.port;
        f.obs_password = settings.password;
        f.obs_source_name = "game";
        f.select_scene_source_name = "選出";
        f.battle_scene_source_name = "対戦";
        f.other_scene_source_name = "その他";
        return f;
    }
    // Built anew on each call, but from the same fields and the same base directory, so the image
    // paths of two calls are equal and can be compared.
    ObsExpectations expected() const { return ObsExpectations::from_settings(fields(), base.path()); }

    // One "name kind" line per input, so that a single comparison catches a wrong name as well as
    // a wrong kind.
    std::vector<std::string> input_lines() {
        std::vector<std::string> out;
        for (const ObsInputEntry& input : run(obs->get_input_list())) out.push_back(input.name + " " + input.kind);
        return out;
    }
    std::vector<std::string> items_of(const std::string& scene) {
        const auto answer = run(obs->request("GetSceneItemList", json::serialize(json::object{{"sceneName", scene}})));
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(answer.ok) << answer.comment;
        std::vector<std::string> out;
        const json::value data = json::parse(answer.response_data_json);
        for (const json::value& item : data.at("sceneItems").as_array())
            out.emplace_back(item.at("sourceName").as_string());
        return out;
    }

    // Expected picture paths lie under this directory, which keeps them apart from those of any
    // other run.
    testing::TempDir base;
};

TEST_F(ObsSetupE2eTest, CheckNamesARenamedTextSourceAndAMissingScene) {
    run(testing::ensure_scene(*obs, "選出"));
    run(testing::ensure_scene(*obs, "対戦"));
    // This satisfies the expected source "game", which is why no gap for it is listed below. Its
    // file is not one of the expected pictures, so it does not stand in for any of them.
    run(testing::ensure_image_input(*obs, "選出", "game", base / "game.png"));
    // Names are compared with their case, so "Win" leaves "win" missing.
    run(testing::ensure_text_input(*obs, "選出", "Win", "0"));  // renamed by hand
    run(testing::ensure_text_input(*obs, "選出", "lose", "0"));
    run(testing::ensure_text_input(*obs, "選出", "time", "00:00"));

    std::string status;
    const std::string out = testing::captured_stdout([&] { status = run(check_obs_setup(*obs, expected())); });
    // The status names the first gap and counts one more, the scene. The three missing pictures
    // are printed but not counted: five gaps in all, two in the status.
    EXPECT_EQ(status, "OBSにテキストソース「win」ほか1件がありません");
    EXPECT_THAT(out, HasSubstr("OBSの確認: テキストソース「win」がありません\n"));
    EXPECT_THAT(out, HasSubstr("OBSの確認: シーン「その他」がありません\n"));
    EXPECT_THAT(out, HasSubstr("myParty.jpgを表示する画像ソースがありません"));
    // The order is part of the check: texts first, then scenes, then pictures, the last each with
    // the full path expected.
    EXPECT_EQ(find_obs_gaps(run(read_inventory(*obs)), expected()),
              (std::vector<ObsGap>{{Kind::text, "win", ""},
                                   {Kind::scene, "その他", ""},
                                   {Kind::image, "myParty.jpg", expected().image_files[0]},
                                   {Kind::image, "opoParty.jpg", expected().image_files[1]},
                                   {Kind::image, "outputSensyutu.jpg", expected().image_files[2]}}));
}

TEST_F(ObsSetupE2eTest, PreparationCreatesExactlyWhatIsMissingAndASecondOneNothing) {
    run(testing::ensure_scene(*obs, "対戦"));
    // The text "5" marks this input: if the preparation made or reset it, the value read back
    // below would differ.
    run(testing::ensure_text_input(*obs, "対戦", "lose", "5"));
    const std::string program = run(testing::program_scene(*obs));
    // Taken before anything is applied, as the base for telling old inputs from new ones.
    const std::vector<std::string> before = input_lines();
    const std::vector<std::string> kinds = run(obs->get_input_kind_list());
    EXPECT_EQ(pick_text_kind(kinds), "text_ft2_source_v2");

    const PreparationPlan plan = plan_preparation(run(read_inventory(*obs)), kinds, expected(), {"", true});
    const PreparationOutcome done = run(apply_preparation(*obs, plan));
    EXPECT_TRUE(done.refused.empty()) << ::testing::PrintToString(done.refused);
    EXPECT_EQ(done.created.size(), 7u);  // two scenes, two texts, three pictures

    // Read back: the scenes, the new inputs in the program scene, and what
    // was there before as it was.
    const ObsSceneList scenes = run(obs->get_scene_list());
    EXPECT_THAT(scenes.scenes, UnorderedElementsAre(program, "対戦", "選出", "その他"));
    EXPECT_EQ(scenes.current_program_scene, program);
    std::vector<std::string> after = input_lines();
    // Takes each earlier input out of the new list once, so what is left is exactly what the
    // preparation added. A missing one stops the test, as erasing at end() is not allowed.
    for (const std::string& line : before) {
        const auto it = std::find(after.begin(), after.end(), line);
        ASSERT_NE(it, after.end()) << line;
        after.erase(it);
    }
    EXPECT_THAT(after, UnorderedElementsAre("win text_ft2_source_v2", "time text_ft2_source_v2",
                                            "myParty image_source", "opoParty image_source",
                                            "outputSensyutu image_source"));
    // A superset is enough, as the program scene may hold items from before the preparation.
    EXPECT_THAT(items_of(program), ::testing::IsSupersetOf({"win", "time", "myParty", "opoParty", "outputSensyutu"}));
    EXPECT_EQ(run(testing::input_settings(*obs, "lose")).at("text").as_string(), "5");
    EXPECT_EQ(run(testing::input_settings(*obs, "opoParty")).at("file").as_string(), expected().image_files[1]);
    EXPECT_TRUE(find_obs_gaps(run(read_inventory(*obs)), expected()).size() == 1u)  // the game capture alone
        << "the recognition source is never made";

    const std::vector<std::string> prepared = input_lines();
    // Planned from a fresh inventory: the plan follows what OBS holds now, so after a full
    // preparation no items remain, even though the gap for "game" is still open.
    const PreparationPlan again = plan_preparation(run(read_inventory(*obs)), kinds, expected(), {"", true});
    EXPECT_TRUE(again.items.empty());
    EXPECT_TRUE(run(apply_preparation(*obs, again)).created.empty());
    // Compares the whole list, so a changed name, kind or order would show as well as an added
    // input.
    EXPECT_EQ(input_lines(), prepared);
    EXPECT_EQ(run(obs->get_scene_list()).scenes.size(), 4u);
}

TEST_F(ObsSetupE2eTest, ARefusalOfTheRealObsIsNamedWithItsItem) {
    // Makes "lose" exist as an input, so that naming it as a scene below is a mistake OBS itself
    // has to refuse.
    run(testing::ensure_text_input(*obs, run(testing::program_scene(*obs)), "lose", "0"));
    PreparationPlan plan = plan_preparation(run(read_inventory(*obs)), run(obs->get_input_kind_list()), expected(), {});
    // With an empty plan the loop would do nothing and refused[0] would be out of range.
    ASSERT_FALSE(plan.items.empty());
    for (PreparationItem& item : plan.items) item.scene = "lose";  // an input, not a scene
    const PreparationOutcome done = run(apply_preparation(*obs, plan));
    EXPECT_TRUE(done.created.empty());
    // One refusal for each item: the first one does not keep the rest from being tried.
    ASSERT_EQ(done.refused.size(), plan.items.size());
    // Only the beginning is fixed, since what follows is OBS's own wording.
    EXPECT_THAT(done.refused[0], ::testing::StartsWith("テキストソース「win」（シーン「lose」） — OBSの応答: "));
}

}  // namespace
}  // namespace wendrel
