// The look at OBS's set-up and its preparation, against a stand-in OBS that
// keeps inputs and scenes as OBS does (support/obs_setup_world.h).
#include "infrastructure/obs/obs_preparation.h"
#include "infrastructure/obs/obs_setup.h"
#include "infrastructure/obs_client.h"
#include "infrastructure/worker_loop.h"
#include "support/console_capture.h"
#include "support/fake_obs_server.h"
#include "support/obs_setup_world.h"
#include "support/run_on.h"

#include <boost/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wendrel {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testing::FakeObsReply;
using testing::FakeObsServer;
using testing::ObsSetupWorld;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Kind = ObsGap::Kind;

// An absolute base directory of the platform.
#ifdef _WIN32
const std::string kBase = "C:/streams/wendrel";
#else
const std::string kBase = "/streams/wendrel";
#endif
// These three paths, in this order, are what from_settings is expected to give for kBase. The
// picture inputs, the gaps and the console lines below are all compared with the same strings, so
// a changed output name must be changed here too.
const std::string kMyParty = kBase + "/output/myParty.jpg";
const std::string kOpoParty = kBase + "/output/opoParty.jpg";
const std::string kStrip = kBase + "/output/outputSensyutu.jpg";

// The least settings the set-up code is tested with. The counts matter as well as the names: a
// text that preparation creates starts from them, so "win" is made showing 7.
ConfigFields settings() {
    ConfigFields f;
    f.obs_source_name = "capture";
    f.select_scene_source_name = "select";
    f.battle_scene_source_name = "battle";
    f.other_scene_source_name = "";  // not used: never looked for
    f.win_count = 7;
    f.lose_count = 3;
    return f;
}

ObsExpectations expectations() { return ObsExpectations::from_settings(settings(), kBase); }

// One input a test gives OBS, before anything is prepared.
struct Given {
    std::string name;
    std::string kind;
    // Left empty, this gives an input without settings. For an image source that means no "file"
    // at all, a case the check must take as showing no picture of the overlay.
    json::object settings = {};
};
const std::string kText = "text_ft2_source_v2";
const std::vector<std::string> kScenes = {"main", "select", "battle"};
// The three texts the overlay writes, as this platform's OBS makes them.
const std::vector<Given> kTexts = {{"win", kText}, {"lose", kText}, {"time", kText}};
// The three pictures the overlay shows, each showing the file the settings write.
const std::vector<Given> kPictures = {
    {"mine", "image_source", {{"file", kMyParty}}},
    {"theirs", "image_source", {{"file", kOpoParty}}},
    {"picks", "image_source", {{"file", kStrip}}},
};

// Takes the left list by value, so the shared kTexts and kPictures stay as they are, and keeps the
// left inputs before the right ones. A braced list cannot be an operand, which is why callers
// spell out std::vector<Given>{...}.
std::vector<Given> operator+(std::vector<Given> a, const std::vector<Given>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An OBS of these scenes and inputs, each added in its order.
void build(ObsSetupWorld& w, const std::vector<std::string>& scenes, const std::vector<Given>& inputs) {
    for (const std::string& s : scenes) w.add_scene(s);
    for (const Given& i : inputs) w.add_input(i.name, i.kind, i.settings);
}

// The inputs of an OBS with everything the overlay needs.
std::vector<Given> complete_inputs() {
    // Just "win" has a text set here. The cases using this list still expect no gap, so a text
    // input counts as present whatever it shows.
    return std::vector<Given>{{"capture", "v4l2_input"}, {"win", kText, {{"text", "0"}}}, {"lose", kText}, {"time", kText}} +
           kPictures;
}

// An OBS with everything the overlay needs.
void complete(ObsSetupWorld& w) { build(w, kScenes, complete_inputs()); }

// Joins a client, a server and the world that answers for OBS. The client connects once in SetUp.
// A test may then put another world on the same server, and the next inventory or plan sees that
// one through the open connection. Work on the client goes through run, which carries it out on
// the loop's executor and hands the result back to the test.
class ObsSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The world is put on the server before the client connects, so the first request already
        // meets it.
        ObsSetupWorld::serve(world, server);
        obs = std::make_unique<Obs>(loop.executor(), server.port_text(), "", ObsTimeouts{1000ms, 1000ms, 1000ms});
        run(obs->connect());
    }
    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return testing::run_on(loop.executor(), std::move(task));
    }
    // Asks OBS anew at each call and keeps nothing, so a test can compare the state before and
    // after a preparation.
    ObsInventory inventory() { return run(read_inventory(*obs)); }
    std::vector<std::string> kinds() { return run(obs->get_input_kind_list()); }
    // Reads the inventory and the input kinds from OBS, then makes the plan from these values.
    // Nothing is created until a test passes the plan to apply_preparation.
    PreparationPlan plan(PreparationChoice choice = {}) {
        return plan_preparation(inventory(), kinds(), expectations(), choice);
    }
    // Turns each item into its displayed words, which hold the sort of item, its name, the scene
    // it goes into and the file. One string comparison thus covers them all, and the order of the
    // items too.
    static std::vector<std::string> texts(const PreparationPlan& p) {
        std::vector<std::string> out;
        for (const PreparationItem& item : p.items) out.push_back(preparation_item_text(item));
        return out;
    }

    WorkerLoop loop;
    FakeObsServer server;
    std::shared_ptr<ObsSetupWorld> world = std::make_shared<ObsSetupWorld>();
    // Declared last and so destroyed first, while the server it is connected to and the loop whose
    // executor it uses still exist.
    std::unique_ptr<Obs> obs;
};

TEST_F(ObsSetupTest, ExpectationsComeFromTheSettingsAndTheBaseDirectory) {
    const ObsExpectations e = expectations();
    EXPECT_EQ(e.source, "capture");
    EXPECT_THAT(e.scenes, ElementsAre("select", "battle"));
    EXPECT_THAT(e.image_files, ElementsAre(kMyParty, kOpoParty, kStrip));
    // Two settings may name the same scene. "select" then appears once in the list, at its first
    // place, so that one absent scene cannot be reported twice.
    ConfigFields twice = settings();
    twice.other_scene_source_name = "select";
    EXPECT_THAT(ObsExpectations::from_settings(twice, kBase).scenes, ElementsAre("select", "battle"));
}

// Each case has its own OBS and is compared with the full gap list in order: the recognition
// source comes before the scenes, and an empty list means that no gap at all may be found.
TEST_F(ObsSetupTest, CheckFindsWhatOneChangeToACompleteObsTakesAway) {
    struct Case {
        const char* name;
        std::vector<std::string> scenes;
        std::vector<Given> inputs;
        // A gap is its kind, the name looked for and a detail. The detail is the kind found for
        // not_text, the full path for image, and empty for source, text and scene.
        std::vector<ObsGap> gaps;
        std::string source = "capture";  // the recognition source of the settings
    };
    // Names are matched with their case, so "Win" leaves "win" absent. In the last case
    // "/config/../output/myParty.jpg" under the base resolves to the expected file and gives no
    // gap. The picture under "/old/wendrel" has the right file name in another directory, and
    // "none" has no file, so two image gaps remain: opoParty.jpg and outputSensyutu.jpg.
    const std::vector<Case> cases = {
        {"complete", kScenes, complete_inputs(), {}},
        {"a text source renamed \"Win\"",
         kScenes,
         std::vector<Given>{{"capture", "v4l2_input"},
                            {"Win", kText},
                            {"lose", "text_gdiplus_v3"},  // Windows' text is a text too
                            {"time", "text_ft2_source"}} +
             kPictures,
         {{Kind::text, "win", ""}}},
        {"\"time\" is a picture",
         kScenes,
         std::vector<Given>{{"capture", "v4l2_input"},
                            {"win", kText},
                            {"lose", kText},
                            {"time", "image_source", {{"file", "/x/time.png"}}}} +
             kPictures,
         {{Kind::not_text, "time", "image_source"}}},
        {"a scene with a typo, and the source missing",
         {"main", "selcet", "battle"},
         kTexts + kPictures,
         {{Kind::source, "capture", ""}, {Kind::scene, "select", ""}}},
        {"a scene named as a scene of the settings is an input",
         {"main", "select"},
         std::vector<Given>{{"battle", "color_source_v3"}, {"capture", "v4l2_input"}} + kTexts + kPictures,
         {{Kind::scene, "battle", ""}}},
        {"the recognition source is a scene", {"game", "main", "select", "battle"}, complete_inputs(), {}, "game"},
        {"the pictures named another way, and one of another copy",
         kScenes,
         std::vector<Given>{{"capture", "v4l2_input"}} + kTexts +
             std::vector<Given>{{"mine", "image_source", {{"file", kBase + "/config/../output/myParty.jpg"}}},
                                {"theirs", "image_source", {{"file", "/old/wendrel/output/opoParty.jpg"}}},
                                {"none", "image_source"}},
         {{Kind::image, "opoParty.jpg", kOpoParty}, {Kind::image, "outputSensyutu.jpg", kStrip}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case. With the old one, the scenes and inputs of the cases before
        // would still be there and could fill the gap this case is about.
        world = ObsSetupWorld::served_on(server);
        build(*world, c.scenes, c.inputs);
        ConfigFields f = settings();
        // Lets a case name another recognition source. With "game", which is a scene in that case,
        // the check must accept a scene in the place of an input.
        f.obs_source_name = c.source;
        EXPECT_THAT(find_obs_gaps(inventory(), ObsExpectations::from_settings(f, kBase)), ElementsAreArray(c.gaps));
    }
}

// These functions work on gap values alone, so the test needs neither the fixture nor a server.
TEST(ObsGapsStatusTest, OneShortLineForTheFaultsHintsStayOnTheConsole) {
    const ObsGap win{Kind::text, "win", ""};
    const ObsGap time_picture{Kind::not_text, "time", "image_source"};
    const ObsGap scene{Kind::scene, "battle", ""};
    const ObsGap source{Kind::source, "capture", ""};
    const ObsGap picture{Kind::image, "myParty.jpg", kMyParty};
    struct Case {
        std::vector<ObsGap> gaps;
        std::string status;
    };
    // The status names the first gap and counts the others, leaving the picture hints out of the
    // count. {source, scene, picture} names the source and says one more, for the scene.
    // {time_picture, scene, picture, picture} also says one more. With nothing but a picture gap
    // the status stays empty.
    const std::vector<Case> cases = {
        {{}, ""},
        {{picture}, ""},
        {{win}, "OBSにテキストソース「win」がありません"},
        {{source, scene, picture}, "OBSに認識ソース「capture」ほか1件がありません"},
        {{scene}, "OBSにシーン「battle」がありません"},
        {{time_picture}, "OBSの「time」はテキストソースではありません"},
        {{time_picture, scene, picture, picture}, "OBSの「time」はテキストソースではありません（ほか1件）"},
    };
    for (const Case& c : cases) EXPECT_EQ(obs_gaps_status(c.gaps), c.status) << ::testing::PrintToString(c.gaps.size());

    // The console line has room for the detail the status leaves out: the kind found for a source
    // that is no text, and the full path for a picture. The picture's line is marked as a hint.
    EXPECT_EQ(obs_gap_line(win), "OBSの確認: テキストソース「win」がありません");
    EXPECT_EQ(obs_gap_line(time_picture), "OBSの確認: 「time」はテキストソースではありません（種類: image_source）");
    EXPECT_EQ(obs_gap_line(picture), "OBSの確認（ヒント）: " + kMyParty + "を表示する画像ソースがありません");
}

// The test creates none of these files, so the comparison must not depend on their existence. "."
// and ".." are resolved and backslashes count as separators on each platform, but an equal file
// name in another directory is a different file.
TEST(ObsFileTest, TheSameFileWrittenAnotherWay) {
    EXPECT_TRUE(same_obs_file("/a/output/myParty.jpg", "/a/output/myParty.jpg"));
    EXPECT_TRUE(same_obs_file("/a/b/../output/./myParty.jpg", "/a/output/myParty.jpg"));
    EXPECT_TRUE(same_obs_file("C:\\w\\output\\myParty.jpg", "C:/w/output/myParty.jpg"));
    EXPECT_FALSE(same_obs_file("/b/output/myParty.jpg", "/a/output/myParty.jpg"));
    // An empty path is what an image source without a chosen file amounts to; it must match
    // nothing.
    EXPECT_FALSE(same_obs_file("", "/a/output/myParty.jpg"));
#ifdef _WIN32
    // Windows file names ignore case, so the drive letter, the directories and the name may each
    // differ in it. On the other platforms such a difference makes another file, as the next
    // branch expects.
    EXPECT_TRUE(same_obs_file("c:/W/Output/MYPARTY.jpg", "C:/w/output/myParty.jpg"));
#else
    EXPECT_FALSE(same_obs_file("/a/output/MyParty.jpg", "/a/output/myParty.jpg"));
#endif
}

TEST_F(ObsSetupTest, CheckPrintsEachGapAndGivesTheStatusLine) {
    // This OBS lacks "win", the scenes "select" and "battle", and all three pictures. That makes
    // six printed lines, but the status says "win" and two more, since the hints do not count.
    world->add_scene("main");
    world->add_input("capture", "v4l2_input");
    world->add_input("lose", "text_ft2_source_v2");
    world->add_input("time", "text_ft2_source_v2");
    std::string status;
    // The status is returned while the lines go to standard output, so the call runs inside the
    // capture and hands its result out through the reference.
    const std::string out = testing::captured_stdout([&] { status = run(check_obs_setup(*obs, expectations())); });
    EXPECT_EQ(status, "OBSにテキストソース「win」ほか2件がありません");
    EXPECT_EQ(out,
              "OBSの確認: テキストソース「win」がありません\n"
              "OBSの確認: シーン「select」がありません\n"
              "OBSの確認: シーン「battle」がありません\n"
              "OBSの確認（ヒント）: " + kMyParty + "を表示する画像ソースがありません\n"
              "OBSの確認（ヒント）: " + kOpoParty + "を表示する画像ソースがありません\n"
              "OBSの確認（ヒント）: " + kStrip + "を表示する画像ソースがありません\n");
}

TEST_F(ObsSetupTest, ARefusedOrUnansweredCheckRequestIsPrintedAndGivesNoStatus) {
    struct Case {
        const char* request;
        FakeObsReply reply;
        const char* printed;
    };
    // The check can fail at any of its requests: a refused list, a list answered without its data
    // (a plain FakeObsReply is a success with nothing in it), and refused settings of a single
    // input. The printed text names the request each time, and OBS's code and comment when it
    // refused.
    const std::vector<Case> cases = {
        {"GetInputList", FakeObsReply::failure(207, "OBS is not ready to perform the request."),
         "OBSの準備を確かめられませんでした: OBS refused GetInputList (207: OBS is not ready to perform the request.)"},
        {"GetSceneList", FakeObsReply{}, "OBSの準備を確かめられませんでした: OBS answered GetSceneList without"},
        {"GetInputSettings", FakeObsReply::failure(600, "gone"), "OBS refused GetInputSettings (600: gone)"},
    };
    // Nothing is lacking in this OBS, so after the replies are restored the last check in the test
    // must find no gap.
    complete(*world);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // Puts the world's own answers back, which undoes the reply the case before had replaced.
        // Without it the failures of the cases would pile up.
        ObsSetupWorld::serve(world, server);
        server.on(c.request, [reply = c.reply](const json::object&) { return reply; });
        // A value the check does not return, so that an empty status afterwards shows that the
        // check assigned it.
        std::string status = "unset";
        const std::string out = testing::captured_stdout([&] { status = run(check_obs_setup(*obs, expectations(), "P: ")); });
        EXPECT_EQ(status, "");
        EXPECT_THAT(out, HasSubstr(c.printed));
        // rfind from position 0 is a test for the beginning of the text: the caller's prefix "P: "
        // must come before the message, which the search above does not show.
        EXPECT_EQ(out.rfind("P: OBSの準備を確かめられませんでした: ", 0), 0u) << out;
    }
    // The connection is still of use.
    ObsSetupWorld::serve(world, server);
    EXPECT_EQ(run(check_obs_setup(*obs, expectations())), "");
}

// The choice goes by kind and not by place in the list: in the second line text_gdiplus_v2 comes
// first, yet v3 is taken. A list without a text kind gives an empty string, which the plan has to
// handle.
TEST(PickTextKindTest, TheTextThePlatformHas) {
    EXPECT_EQ(pick_text_kind({"image_source", "text_ft2_source_v2", "text_ft2_source"}), "text_ft2_source_v2");
    EXPECT_EQ(pick_text_kind({"text_gdiplus_v2", "text_gdiplus_v3", "image_source"}), "text_gdiplus_v3");
    EXPECT_EQ(pick_text_kind({"text_gdiplus_v2", "image_source"}), "text_gdiplus_v2");
    EXPECT_EQ(pick_text_kind({"image_source", "color_source_v3"}), "");
}

TEST_F(ObsSetupTest, PlanHoldsOnlyWhatIsMissing) {
    struct Case {
        const char* name;
        std::function<void(ObsSetupWorld&)> world;
        // The first member names the scene for new sources, the second says whether absent scenes
        // are to be created. An empty name stands for the program scene.
        PreparationChoice choice;
        std::vector<std::string> items;
        std::vector<std::string> blocked;
        std::vector<std::string> missing_scenes;
    };
    const std::string in_main = "（シーン「main」）";
    // Absent scenes are listed in missing_scenes whether or not their creation was asked for, but
    // become items only when it was. A name held by something else goes to blocked instead:
    // "battle" as an input appears there and not in missing_scenes. The recognition source is
    // absent in several cases and is neither planned nor blocked.
    const std::vector<Case> cases = {
        {"complete", complete, {}, {}, {}, {}},
        {"an empty OBS: into the program scene, scenes only when asked",
         [](ObsSetupWorld& w) { w.add_scene("other"), w.add_scene("main"), w.set_program_scene("main"); },
         {},
         {"テキストソース「win」" + in_main, "テキストソース「lose」" + in_main, "テキストソース「time」" + in_main,
          "画像ソース「myParty」" + in_main + ": " + kMyParty, "画像ソース「opoParty」" + in_main + ": " + kOpoParty,
          "画像ソース「outputSensyutu」" + in_main + ": " + kStrip},
         {},
         {"select", "battle"}},
        {"scenes asked for, the sources into a scene chosen",
         [](ObsSetupWorld& w) {
             // "win", "lose" and two pictures are already there, which leaves the scene "battle",
             // the text "time" and one picture. The colour source holds the name "myParty", so the
             // picture is planned as "myParty 2".
             build(w, {"main", "overlay", "select"},
                   {{"win", kText},
                    {"lose", kText},
                    {"myParty", "color_source_v3"},  // the name is taken
                    kPictures[1],
                    kPictures[2]});
         },
         {"overlay", true},
         {"シーン「battle」", "テキストソース「time」（シーン「overlay」）",
          "画像ソース「myParty 2」（シーン「overlay」）: " + kMyParty},
         {},
         {"battle"}},
        {"names taken by another kind are left alone",
         [](ObsSetupWorld& w) {
             // Scenes and inputs share one set of names in OBS. Here an input holds the name of a
             // scene, a scene holds that of a text, and an image source holds that of another
             // text, so none of the three can be created.
             build(w, {"main", "select", "win"},
                   std::vector<Given>{{"battle", "color_source_v3"}, {"time", "image_source"}, {"lose", kText}} +
                       kPictures);
         },
         {"", true},
         {},
         {"シーン「battle」: 同じ名前のソースがあるため作成できません",
          "「win」: 同じ名前のシーンがあるため作成できません",
          "「time」: 同じ名前の別の種類のソース（image_source）があるため作成できません"},
         {}},
        {"no text kind on this OBS",
         [](ObsSetupWorld& w) {
             // All texts exist already, so it does not matter that OBS offers no kind to make one,
             // and nothing may be reported as blocked.
             complete(w);
             w.set_kinds({"image_source"});
         },
         {},
         {},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = ObsSetupWorld::served_on(server);
        c.world(*world);
        const PreparationPlan p = plan(c.choice);
        EXPECT_THAT(texts(p), ElementsAreArray(c.items));
        EXPECT_THAT(p.blocked, ElementsAreArray(c.blocked));
        EXPECT_THAT(p.missing_scenes, ElementsAreArray(c.missing_scenes));
    }

    // Without a text kind, a missing text is named as what cannot be made.
    world = ObsSetupWorld::served_on(server);
    world->add_scene("main");
    // The pictures can still be made with this one kind. Each absent text is blocked on its own
    // line, while the three pictures stay in the plan.
    world->set_kinds({"image_source"});
    const PreparationPlan p = plan();
    EXPECT_THAT(p.blocked, ElementsAre("テキストソース「win」: OBSにテキストソースの種類がありません",
                                       "テキストソース「lose」: OBSにテキストソースの種類がありません",
                                       "テキストソース「time」: OBSにテキストソースの種類がありません"));
    EXPECT_EQ(p.items.size(), 3u);  // the pictures
}

TEST_F(ObsSetupTest, PreparationCreatesWhatIsMissingAndASecondCreatesNothing) {
    world->add_scene("main");
    world->add_input("capture", "v4l2_input");  // the game: never made here
    world->add_input("lose", "text_ft2_source_v2", {{"text", "keep"}});
    // Seven items: the scenes "select" and "battle", the texts "win" and "time", and three
    // pictures. "lose" exists and is left out.
    const PreparationPlan first = plan({"", true});
    const PreparationOutcome done = run(apply_preparation(*obs, first));
    EXPECT_EQ(done.created.size(), first.items.size());
    EXPECT_TRUE(done.refused.empty());

    EXPECT_THAT(world->scenes(), ElementsAre("main", "select", "battle"));
    std::vector<std::string> made;
    // The inputs given at the start belong to no scene, so their lines have two spaces between the
    // kind and the settings. "lose" must still hold "keep": preparation may not overwrite an
    // existing text.
    for (const auto& i : world->inputs())
        made.push_back(i.name + " " + i.kind + " " + i.scene + " " + json::serialize(i.settings));
    EXPECT_THAT(made, ElementsAre("capture v4l2_input  {}", "lose text_ft2_source_v2  {\"text\":\"keep\"}",
                                  "win text_ft2_source_v2 main {\"text\":\"7\"}",
                                  "time text_ft2_source_v2 main {\"text\":\"00:00\"}",
                                  "myParty image_source main {\"file\":\"" + kMyParty + "\"}",
                                  "opoParty image_source main {\"file\":\"" + kOpoParty + "\"}",
                                  "outputSensyutu image_source main {\"file\":\"" + kStrip + "\"}"));
    EXPECT_TRUE(find_obs_gaps(inventory(), expectations()).empty());

    // Forgets the requests of the first preparation, so that the counts below cover just the
    // second one and must be zero.
    server.clear_requests();
    const PreparationPlan second = plan({"", true});
    EXPECT_TRUE(second.items.empty());
    EXPECT_TRUE(run(apply_preparation(*obs, second)).created.empty());
    EXPECT_TRUE(server.requests_of("CreateInput").empty());
    EXPECT_TRUE(server.requests_of("CreateScene").empty());
}

TEST_F(ObsSetupTest, ARefusalIsNamedWithItsItemAndTheRestIsMade) {
    world->add_scene("main");
    world->add_scene("select");
    world->add_scene("battle");
    world->refuse_creating("time", 702, "Failed to create the input.");
    // With an empty comment there are no words of OBS to repeat, so the message falls back to the
    // code, here 400.
    world->refuse_creating("opoParty", 400, "");
    const PreparationOutcome done = run(apply_preparation(*obs, plan()));
    EXPECT_THAT(done.refused,
                ElementsAre("テキストソース「time」（シーン「main」） — OBSの応答: Failed to create the input.",
                            "画像ソース「opoParty」（シーン「main」）: " + kOpoParty + " — OBSの応答: コード400"));
    // The scenes exist, so the plan has six items, three texts and three pictures. Two are
    // refused, and a refusal must not stop the ones after it, which leaves four.
    EXPECT_EQ(done.created.size(), 4u);
    EXPECT_EQ(world->inputs().size(), 4u);
}

}  // namespace
}  // namespace wendrel
