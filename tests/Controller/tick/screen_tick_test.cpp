/*
 * Checks one tick of the screen state machine, first as a dry run and then as a real one. The
 * table feeds a starting state and a rendered frame to dry_tick and compares the state, picks,
 * result and countdown flag it returns. A second test records which template tests are matched in
 * a tick, and what is printed when a template is missing. The last drives StateController through
 * a scripted client and compares the files it writes, byte for byte, with ones made from a fully
 * decoded frame.
 */
#include "Controller/tick/screen_tick.h"

#include "Controller/state_controller.h"
#include "support/console_capture.h"
#include "support/controller_access.h"
#include "support/frames.h"
#include "support/scripted_obs.h"
#include "support/temp_dir.h"
#include "utils/base_path.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace wendrel {
namespace {

namespace fs = std::filesystem;
using testing::GameScreen;
using testing::Mark;
using Result = DryTick::Result;
using S = ScreenState;

// The dry tick decides as a real tick does, on one frame, and touches
// nothing: no request (it has no client), no file.
struct DryCase {
    // Becomes the suffix of the test name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    S from;
    GameScreen frame;
    S reached;
    // Set only in the row that ends in SELECT; a tick that passes through selection into battle
    // gives no picks.
    std::optional<SelectionList> picks;
    Result result;
    // True in the rows that end in BATTLE, whether the battle was just entered or was already
    // running without a result.
    bool counted_down;
};

class DryTickTable : public ::testing::TestWithParam<DryCase> {};

TEST_P(DryTickTable, ReachesTheStateOfARealTickWithoutWriting) {
    const DryCase& c = GetParam();
    // A folder per row, so an output directory found below can only come from this row's tick.
    testing::TempDir dir;
    testing::install_game_files(dir.path());
    ImageRecognizer rec(dir.path());

    const DryTick tick = dry_tick(rec, c.from, testing::as_received(testing::render_screen(c.frame)));

    // Compared as text so that a failure prints state names.
    EXPECT_EQ(std::string(to_string(tick.state)), to_string(c.reached));
    EXPECT_EQ(tick.picks, c.picks);
    EXPECT_EQ(tick.result, c.result);
    EXPECT_EQ(tick.counted_down, c.counted_down);
    EXPECT_FALSE(fs::exists(dir / "output"));
    // The frame is passed as an argument and must not be left behind in the recognizer.
    EXPECT_FALSE(rec.img.has_value());
}

// Two slots are picked and -1 stands for the places without a pick.
const GameScreen kSelection{.selection = Mark::full, .picks = {1, 4, -1, -1}};
const SelectionList kPicks{1, 4, -1, -1};

// One tick can cross several states. In the last row the full mark leads from OTHER to SELECT, the
// battle mark on to BATTLE, and the win back to OTHER, so the result is a win with no picks and no
// countdown.
INSTANTIATE_TEST_SUITE_P(
    States, DryTickTable,
    ::testing::Values(
        DryCase{"OtherStaysOnABlankFrame", S::OTHER, {}, S::OTHER, std::nullopt, Result::none, false},
        DryCase{"OtherEntersSelectionAndReadsThePicks", S::OTHER, kSelection, S::SELECT, kPicks, Result::none,
                false},
        DryCase{"WeakMarkDoesNotEnterSelection", S::OTHER, {.selection = Mark::weak}, S::OTHER, std::nullopt,
                Result::none, false},
        DryCase{"WeakMarkLeavesSelection", S::SELECT, {.selection = Mark::weak}, S::BEFOREBATTLE, std::nullopt,
                Result::none, false},
        DryCase{"BattleMarkDuringSelectionEntersBattle", S::SELECT,
                {.selection = Mark::full, .battle = true}, S::BATTLE, std::nullopt, Result::none, true},
        DryCase{"BattleWithoutResultCountsDown", S::BATTLE, {}, S::BATTLE, std::nullopt, Result::none, true},
        DryCase{"WinOnBothSidesIsAWin", S::BATTLE, {.win_left = true, .win_right = true}, S::OTHER, std::nullopt,
                Result::win, false},
        DryCase{"WinOnTheRightIsALoss", S::BATTLE, {.win_right = true}, S::OTHER, std::nullopt, Result::loss,
                false},
        DryCase{"SelectionBattleAndWinInOneTick", S::OTHER, {.selection = Mark::full, .battle = true, .win_left = true},
                S::OTHER, std::nullopt, Result::win, false}),
    [](const ::testing::TestParamInfo<DryCase>& info) { return std::string(info.param.name); });

// In BATTLE the battle check's outcome changes nothing: the tick makes it
// without matching (or decoding) anything, but a missing template still says so.
TEST(TickTests, InBattleTheBattleCheckIsMadeWithoutItsMatch) {
    testing::TempDir dir;
    testing::install_game_files(dir.path());
    ImageRecognizer rec(dir.path());
    std::vector<std::string> scored;
    // Logs the label of each test that is really matched, in order; a check made without its match
    // leaves no entry.
    rec.set_on_score([&](const TemplateTest& t, const TestScore&) { scored.push_back(t.label); });
    const LazyFrame frame = testing::as_received(testing::render_screen(GameScreen{}));

    EXPECT_EQ(dry_tick(rec, S::BATTLE, frame).state, S::BATTLE);
    // No "battle" entry here: starting in BATTLE, the tick goes from the selection check straight
    // to the two result checks.
    EXPECT_EQ(scored, (std::vector<std::string>{"selection screen (enter)", "win (left)", "loss (right)"}));
    scored.clear();
    dry_tick(rec, S::OTHER, frame);
    // From OTHER the battle test is matched, and as a blank frame does not lead into BATTLE, the
    // win and loss tests are not reached.
    EXPECT_EQ(scored, (std::vector<std::string>{"selection screen (enter)", "battle"}));

    // Removed after the recognizer has already run ticks, so the message shows that the file is
    // looked for again on a later tick.
    fs::remove(dir / "image" / "recogBattle.jpg");
    const std::string line = path_to_utf8(dir / "image" / "recogBattle.jpg") + "が見つかりません\n";
    // The whole output is compared, so the line must appear exactly once per tick, with or without
    // the match.
    EXPECT_EQ(testing::captured_stdout([&] { dry_tick(rec, S::BATTLE, frame); }), line);
    EXPECT_EQ(testing::captured_stdout([&] { dry_tick(rec, S::OTHER, frame); }), line);
}

// A real tick on a screenshot kept encoded writes the same bytes as it would
// from the fully decoded frame: the crops of a selection entry, and the strip
// of that tick and of a later one cut from the kept selection frame.
TEST(EncodedScreenshots, CropsAndStripEqualThoseOfAFullDecode) {
    testing::TempDir dir;
    testing::install_game_files(dir.path());
    ConfigModel model;
    auto script = std::make_shared<testing::ScriptedObs::Script>();
    const GameScreen screen{.selection = Mark::full, .picks = {1, 4, 0, 5}};
    // Encoded once and reused for the scripted screenshot, the reference decode and the later
    // frame. JPEG loses detail, so only pixels decoded from these same bytes can give identical
    // files.
    const std::vector<unsigned char> jpeg = testing::encode_jpeg(testing::render_screen(screen));
    script->screenshots = {"data:image/jpg;base64," + testing::base64_encode(jpeg)};
    StateController controller(dir.path(), testing::ScriptedObs::factory(script));
    controller.set_context(model);
    testing::ControllerAccess::hold_client(controller, std::make_shared<testing::ScriptedObs>(script, ""));
    // The first tick starts with this unencoded frame in place; the encoded one reaches it through
    // the script.
    testing::ControllerAccess::recognizer(controller).setImg(testing::render_screen(screen));

    // Runs one recognizeSource coroutine to its end on its own io_context. An exception arrives in
    // the completion handler, so it is kept and rethrown once run returns; otherwise a failed tick
    // would look like a finished one.
    const auto tick = [&] {
        boost::asio::io_context io;
        std::exception_ptr error;
        boost::asio::co_spawn(io, controller.recognizeSource(), [&](std::exception_ptr e) { error = e; });
        io.run();
        if (error) std::rethrow_exception(error);
    };
    // A missing file reads as an empty vector, which then fails the comparison with the expected
    // bytes.
    const auto file = [&](const char* name) {
        std::ifstream in(dir / "output" / name, std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };

    // What the same steps give on the whole decoded frame.
    const cv::Mat full = cv::imdecode(jpeg, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    const RegionTable regions = testing::game_regions();
    // Equal bytes need equal encoder settings as well as equal pixels, so this uses imencode's
    // defaults.
    const auto encoded = [](const cv::Mat& m) {
        std::vector<unsigned char> bytes;
        cv::imencode(".jpg", m, bytes);
        return bytes;
    };
    // A recognizer of its own, so the expected strip owes nothing to the controller's state. The
    // picks passed to it must repeat those of the screen above.
    ImageRecognizer reference(dir.path());
    const auto strip = encoded(reference._compose_sensyutu(full, {1, 4, 0, 5}));

    tick();  // enters the selection screen on the encoded second screenshot
    ASSERT_EQ(testing::ControllerAccess::state(controller), ScreenState::SELECT);
    EXPECT_EQ(file("myParty.jpg"), encoded(full(region_rect(regions.at("myPokemon"), full.size()))));
    EXPECT_EQ(file("opoParty.jpg"), encoded(full(region_rect(regions.at("opoPokemon"), full.size()))));
    EXPECT_EQ(file("outputSensyutu.jpg"), strip);

    // Without this the strip from the first tick would still be there and the last comparison
    // could pass with nothing written.
    fs::remove(dir / "output/outputSensyutu.jpg");
    testing::ControllerAccess::recognizer(controller).setImg(LazyFrame(EncodedFrame::from_bytes(jpeg)));
    tick();  // stays, and cuts the strip from the kept selection frame
    ASSERT_EQ(testing::ControllerAccess::state(controller), ScreenState::SELECT);
    EXPECT_EQ(file("outputSensyutu.jpg"), strip);
}

}  // namespace
}  // namespace wendrel
