#include "Controller/state_controller.h"

#include "infrastructure/worker_loop.h"
#include "support/console_capture.h"
#include "support/controller_access.h"
#include "support/frames.h"
#include "support/scripted_obs.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"
#include "support/wait_until.h"
#include "utils/app_error.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <limits>
#include <regex>
#include <thread>

namespace wendrel {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using ::testing::ElementsAreArray;
using Access = wendrel::testing::ControllerAccess;
using wendrel::testing::GameScreen;
using wendrel::testing::Mark;
using wendrel::testing::ScriptedObs;
using wendrel::testing::TempDir;
using wendrel::testing::shot;
using wendrel::testing::wait_until;

// Runs one task to its end on a private io_context (the tick's waits are
// real timers) and rethrows its error.
void run_task(std::function<asio::awaitable<void>()> task) {
    asio::io_context io;
    std::exception_ptr error;
    asio::co_spawn(io, task(), [&](std::exception_ptr e) { error = e; });
    io.run();
    if (error) std::rethrow_exception(error);
}

// A wall clock that advances by 1 ms at every reading, from a fixed start.
struct SteppingClock {
    std::shared_ptr<std::atomic<std::int64_t>> micros = std::make_shared<std::atomic<std::int64_t>>(0);
    StateController::Clock::time_point start =
        StateController::Clock::time_point(std::chrono::seconds(1'765'000'000));
    StateController::Now now() const {
        return [m = micros, s = start] { return s + std::chrono::microseconds(m->fetch_add(1000) + 1000); };
    }
    void advance(std::chrono::microseconds d) const { micros->fetch_add(d.count()); }
};


const GameScreen kBlank{};
const GameScreen kSelection{.selection = Mark::full, .picks = {1, 4, -1, -1}};
const GameScreen kSelectionWeak{.selection = Mark::weak, .picks = {1, 4, -1, -1}};
const GameScreen kSelectionFaint{.selection = Mark::faint};
const GameScreen kSelectionBattle{.selection = Mark::full, .picks = {1, 4, -1, -1}, .battle = true};
const GameScreen kSelectionBattleWin{.selection = Mark::full, .battle = true, .win_left = true};
const GameScreen kBattle{.battle = true};
const GameScreen kWinLeft{.battle = true, .win_left = true};
const GameScreen kWinRight{.battle = true, .win_right = true};
const GameScreen kWinBoth{.battle = true, .win_left = true, .win_right = true};

class ControllerTest : public ::testing::Test {
protected:
    ControllerTest() {
        testing::install_game_files(dir.path());
        model.with_lock([](ConfigFields& f) {
            f.obs_port = "4455";
            f.obs_source_name = "capture";
            f.select_scene_source_name = "sel";
            f.battle_scene_source_name = "bat";
            f.other_scene_source_name = "oth";
        });
        controller = std::make_unique<StateController>(dir.path(), ScriptedObs::factory(script), clock.now());
        controller->set_context(model);
        controller->set_events(&events);
    }

    // The client that a run would hold, for ticks run on their own.
    void hold_client() { Access::hold_client(*controller, std::make_shared<ScriptedObs>(script, "")); }

    bool written(const char* name) const { return fs::exists(dir.path() / "output" / name); }

    TempDir dir;
    ConfigModel model;
    std::shared_ptr<ScriptedObs::Script> script = std::make_shared<ScriptedObs::Script>();
    SteppingClock clock;
    testing::CallbackEvents events;
    std::unique_ptr<StateController> controller;
};

// ---------------------------------------------------------------------------
// The tick: state before x frame -> state after, requests, files.

struct TickCase {
    const char* name;
    ScreenState before;
    GameScreen frame;                  // the current frame when the tick starts
    std::optional<GameScreen> second;  // the screenshot a selection entry fetches
    bool scenes;                       // scene names set in the model
    ScreenState after;
    std::vector<std::string> calls;
    std::vector<std::string> files;
    std::int64_t wins;
    std::int64_t losses;
};

class TickTable : public ControllerTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(TickTable, MovesStateSendsRequestsWritesFiles) {
    const TickCase& c = GetParam();
    if (!c.scenes) {
        model.with_lock([](ConfigFields& f) {
            f.select_scene_source_name.clear();
            f.battle_scene_source_name.clear();
            f.other_scene_source_name.clear();
        });
    }
    Access::state(*controller) = c.before;
    if (c.before == ScreenState::SELECT) Access::sensyutuImg(*controller) = testing::render_screen(kSelection);
    if (c.before == ScreenState::BATTLE) Access::startTime(*controller) = clock.now()();
    if (c.second) script->screenshots = {shot(*c.second)};
    hold_client();
    Access::recognizer(*controller).setImg(testing::render_screen(c.frame));

    run_task([&] { return controller->recognizeSource(); });

    EXPECT_EQ(to_string(Access::state(*controller)), std::string(to_string(c.after)));
    EXPECT_THAT(script->calls_copy(), ElementsAreArray(c.calls));
    std::vector<std::string> files;
    for (const char* f : {"myParty.jpg", "opoParty.jpg", "outputSensyutu.jpg"}) {
        if (written(f)) files.push_back(f);
    }
    EXPECT_THAT(files, ElementsAreArray(c.files));
    const auto counts = model.snapshot();
    EXPECT_EQ(counts.win_count, c.wins);
    EXPECT_EQ(counts.lose_count, c.losses);
}

using S = ScreenState;
const std::vector<std::string> kCrops = {"myParty.jpg", "opoParty.jpg"};
const std::vector<std::string> kCropsAndStrip = {"myParty.jpg", "opoParty.jpg", "outputSensyutu.jpg"};
const std::vector<std::string> kStrip = {"outputSensyutu.jpg"};

INSTANTIATE_TEST_SUITE_P(
    Transitions, TickTable,
    ::testing::Values(
        TickCase{"OtherBlankFrameDoesNothing", S::OTHER, kBlank, {}, true, S::OTHER, {}, {}, 0, 0},
        TickCase{"OtherEntersSelection", S::OTHER, kSelection, kSelection, true, S::SELECT,
                 {"scene:sel", "shot:capture"}, kCropsAndStrip, 0, 0},
        TickCase{"BeforeBattleEntersSelection", S::BEFOREBATTLE, kSelection, kSelection, true, S::SELECT,
                 {"scene:sel", "shot:capture"}, kCropsAndStrip, 0, 0},
        TickCase{"BattleEntersSelectionWithoutResultOrCountdown", S::BATTLE, kSelection, kSelection, true,
                 S::SELECT, {"scene:sel", "shot:capture"}, kCropsAndStrip, 0, 0},
        TickCase{"SelectionEntryOnWeakMarkIsNotMade", S::OTHER, kSelectionWeak, {}, true, S::OTHER, {}, {}, 0, 0},
        TickCase{"SelectionEnteredAndLeftWhenSecondShotFallsBelow09", S::OTHER, kSelection, kSelectionFaint,
                 true, S::BEFOREBATTLE, {"scene:sel", "shot:capture"}, kCropsAndStrip, 0, 0},
        TickCase{"SelectionThenBattleInOneTick", S::OTHER, kSelection, kSelectionBattle, true, S::BATTLE,
                 {"scene:sel", "shot:capture", "text:time=19:59"}, kCrops, 0, 0},
        TickCase{"OtherSelectBattleOtherInOneTick", S::OTHER, kSelection, kSelectionBattleWin, true, S::OTHER,
                 {"scene:sel", "shot:capture", "text:win=1", "scene:oth"}, kCrops, 1, 0},
        TickCase{"SelectStaysAndRewritesStrip", S::SELECT, kSelection, {}, true, S::SELECT, {}, kStrip, 0, 0},
        TickCase{"SelectLeftBelow095SwitchesToBattleScene", S::SELECT, kSelectionWeak, {}, true,
                 S::BEFOREBATTLE, {"scene:bat"}, {}, 0, 0},
        TickCase{"SelectLeftWithoutMark", S::SELECT, kBlank, {}, true, S::BEFOREBATTLE, {"scene:bat"}, {}, 0, 0},
        TickCase{"BattleMarkDuringSelectionEntersBattleWithoutStrip", S::SELECT, kSelectionBattle, {}, true,
                 S::BATTLE, {"text:time=19:59"}, {}, 0, 0},
        TickCase{"BeforeBattleEntersBattleAndCountsDown", S::BEFOREBATTLE, kBattle, {}, true, S::BATTLE,
                 {"text:time=19:59"}, {}, 0, 0},
        TickCase{"OtherEntersBattle", S::OTHER, kBattle, {}, true, S::BATTLE, {"text:time=19:59"}, {}, 0, 0},
        TickCase{"BattleWithoutResultCountsDown", S::BATTLE, kBlank, {}, true, S::BATTLE, {"text:time=19:59"},
                 {}, 0, 0},
        TickCase{"BattleWinLeft", S::BATTLE, kWinLeft, {}, true, S::OTHER, {"text:win=1", "scene:oth"}, {}, 1, 0},
        TickCase{"BattleWinRightIsALoss", S::BATTLE, kWinRight, {}, true, S::OTHER, {"text:lose=1", "scene:oth"},
                 {}, 0, 1},
        TickCase{"WinMarkInBothRegionsCountsAWin", S::BATTLE, kWinBoth, {}, true, S::OTHER,
                 {"text:win=1", "scene:oth"}, {}, 1, 0},
        TickCase{"BeforeBattleResultMarkAloneDoesNothing", S::BEFOREBATTLE, GameScreen{.win_left = true}, {},
                 true, S::BEFOREBATTLE, {}, {}, 0, 0},
        TickCase{"EmptySceneNamesSendNoSceneRequest", S::OTHER, kSelection, kSelectionBattleWin, false,
                 S::OTHER, {"shot:capture", "text:win=1"}, kCrops, 1, 0},
        TickCase{"EmptyBattleSceneOnLeavingSelection", S::SELECT, kBlank, {}, false, S::BEFOREBATTLE, {}, {}, 0,
                 0}),
    [](const ::testing::TestParamInfo<TickCase>& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, SelectionEntryCropsComeFromTheSecondScreenshot) {
    hold_client();
    const GameScreen second{.selection = Mark::full, .picks = {0, -1, -1, -1}};
    script->screenshots = {shot(second)};
    Access::recognizer(*controller).setImg(testing::render_screen(kSelection));
    run_task([&] { return controller->recognizeSource(); });

    ASSERT_TRUE(Access::sensyutuImg(*controller).has_value());
    ASSERT_TRUE(Access::recognizer(*controller).img.has_value());
    // The selection frame is the second screenshot, which is also the current frame.
    EXPECT_TRUE(*Access::sensyutuImg(*controller) == *Access::recognizer(*controller).img);
    // The strip holds one pick (slot 0): 462 pixels wide.
    const cv::Mat strip = testing::read_image(dir.path() / "output" / "outputSensyutu.jpg");
    EXPECT_EQ(strip.cols, 462);
}

TEST_F(ControllerTest, FailedSelectionEntryLeavesStateUnchanged) {
    // Without the region of the player's party the crop is an error.
    RegionTable regions = Access::recognizer(*controller).coords();
    regions.erase("myPokemon");
    Access::recognizer(*controller).replace_coords(std::move(regions));
    hold_client();
    script->screenshots = {shot(kSelection)};
    Access::recognizer(*controller).setImg(testing::render_screen(kSelection));

    EXPECT_ANY_THROW(run_task([&] { return controller->recognizeSource(); }));
    EXPECT_EQ(Access::state(*controller), ScreenState::OTHER);
    EXPECT_FALSE(Access::sensyutuImg(*controller).has_value());
}

// ---------------------------------------------------------------------------
// The countdown.

TEST(FormatMmss, Table) {
    const std::vector<std::pair<double, std::string>> cases = {
        {1199.9, "19:59"}, {6000, "100:00"}, {59, "00:59"},   {0, "00:00"},
        {-3, "00:00"},     {60, "01:00"},    {7199.999, "119:59"}, {0.999, "00:00"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(StateController::_format_mmss(std::chrono::duration<double>(seconds)), text) << seconds;
    }
}

TEST_F(ControllerTest, CountdownFollowsTheLimitAndTheClock) {
    struct Case {
        std::int64_t minutes;
        std::chrono::microseconds elapsed;  // before the countdown's own clock reading
        std::string text;
    };
    const std::vector<Case> cases = {
        {20, 0us, "19:59"},
        {120, 0us, "119:59"},
        {0, 0us, "00:00"},
        {-5, 0us, "00:00"},
        {20, std::chrono::minutes(21), "00:00"},
        {20, std::chrono::seconds(30), "19:29"},
    };
    hold_client();
    for (const Case& c : cases) {
        model.with_lock([&](ConfigFields& f) { f.battle_time_minutes = c.minutes; });
        script->clear_calls();
        Access::startTime(*controller) = clock.now()();
        clock.advance(c.elapsed);
        run_task([&] { return controller->setTimer(); });
        EXPECT_THAT(script->calls_copy(), ElementsAreArray({"text:time=" + c.text})) << c.minutes;
    }
}

TEST_F(ControllerTest, ClockSetBackCountsAsTimePassed) {
    hold_client();
    Access::startTime(*controller) = clock.now()() + std::chrono::seconds(90);
    run_task([&] { return controller->setTimer(); });
    EXPECT_THAT(script->calls_copy(), ElementsAreArray({"text:time=18:30"}));
}

TEST_F(ControllerTest, CountdownWithoutModelUsesTwentyMinutes) {
    StateController bare(dir.path(), ScriptedObs::factory(script), clock.now());
    Access::hold_client(bare, std::make_shared<ScriptedObs>(script, ""));
    Access::startTime(bare) = clock.now()();
    run_task([&] { return bare.setTimer(); });
    EXPECT_THAT(script->calls_copy(), ElementsAreArray({"text:time=19:59"}));
}

// ---------------------------------------------------------------------------
// The tally.

TEST_F(ControllerTest, CounterOperationsSendTheNewValueAndCallBack) {
    int callbacks = 0;
    events.on_count_changed = [&] { ++callbacks; };
    hold_client();
    model.with_lock([](ConfigFields& f) {
        f.win_count = 0;
        f.lose_count = 3;
    });
    run_task([&] { return controller->decrement_win(); });
    run_task([&] { return controller->increment_win(); });
    run_task([&] { return controller->decrement_lose(); });
    run_task([&] { return controller->increment_lose(); });
    run_task([&] { return controller->increment_lose(); });
    EXPECT_THAT(script->calls_copy(),
                ElementsAreArray({"text:win=0", "text:win=1", "text:lose=2", "text:lose=3", "text:lose=4"}));
    EXPECT_EQ(callbacks, 5);
    EXPECT_EQ(model.snapshot().win_count, 1);
    EXPECT_EQ(model.snapshot().lose_count, 4);
}

TEST_F(ControllerTest, DecrementOfANegativeCountGivesZero) {
    hold_client();
    model.with_lock([](ConfigFields& f) {
        f.win_count = std::numeric_limits<std::int64_t>::min();
        f.lose_count = -5;
    });
    run_task([&] { return controller->decrement_win(); });
    run_task([&] { return controller->decrement_lose(); });
    EXPECT_EQ(model.snapshot().win_count, 0);
    EXPECT_EQ(model.snapshot().lose_count, 0);
    EXPECT_THAT(script->calls_copy(), ElementsAreArray({"text:win=0", "text:lose=0"}));
}

TEST_F(ControllerTest, CounterChangesBeforeAnyRunSendNothing) {
    int callbacks = 0;
    events.on_count_changed = [&] { ++callbacks; };
    run_task([&] { return controller->increment_win(); });
    EXPECT_TRUE(script->calls_copy().empty());
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(model.snapshot().win_count, 1);
}

TEST_F(ControllerTest, CounterOperationsWithoutModelDoNothing) {
    StateController bare(dir.path(), ScriptedObs::factory(script), clock.now());
    bool called = false;
    bare.set_events(&events);
    events.on_count_changed = [&] { called = true; };
    Access::hold_client(bare, std::make_shared<ScriptedObs>(script, ""));
    run_task([&] { return bare.increment_win(); });
    EXPECT_FALSE(called);
    EXPECT_TRUE(script->calls_copy().empty());
}

// The window and the saved tally follow the count whatever becomes of its
// text: the callback comes before the request.
TEST_F(ControllerTest, FailedTextRequestKeepsTheCountAndStillCallsBack) {
    bool called = false;
    events.on_count_changed = [&] { called = true; };
    hold_client();
    script->fail_text = true;
    EXPECT_THROW(run_task([&] { return controller->increment_win(); }), ObsError);
    EXPECT_EQ(model.snapshot().win_count, 1);
    EXPECT_TRUE(called);
}

// A count set in the model by hand is sent as it stands, while a client is
// held; the callback is not called (the change did not come from here).
TEST_F(ControllerTest, SendingACountSendsTheModelsValue) {
    int callbacks = 0;
    events.on_count_changed = [&] { ++callbacks; };
    model.with_lock([](ConfigFields& f) {
        f.win_count = 12;
        f.lose_count = 3;
    });
    run_task([&] { return controller->send_win(); });
    EXPECT_TRUE(script->calls_copy().empty());  // no client: nothing to send
    hold_client();
    run_task([&] { return controller->send_win(); });
    run_task([&] { return controller->send_lose(); });
    EXPECT_THAT(script->calls_copy(), ElementsAreArray({"text:win=12", "text:lose=3"}));
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(model.snapshot().win_count, 12);
}

// A result whose text is lost with the link is counted once: the state has
// left the battle, so the same result screen on the next frame (after a
// reconnect) is not counted again.
TEST_F(ControllerTest, WinWhoseTextFailsIsCountedOnce) {
    hold_client();
    script->fail_text = true;
    Access::state(*controller) = ScreenState::BATTLE;
    // The result screen as the game shows it: the battle mark is gone.
    Access::recognizer(*controller).setImg(testing::render_screen(GameScreen{.win_left = true}));
    EXPECT_THROW(run_task([&] { return controller->recognizeSource(); }), ObsError);
    EXPECT_EQ(Access::state(*controller), ScreenState::OTHER);
    EXPECT_EQ(model.snapshot().win_count, 1);

    script->fail_text = false;
    run_task([&] { return controller->recognizeSource(); });
    EXPECT_EQ(model.snapshot().win_count, 1);
}

// The console, and so the log file, tells what happened in a stream: one
// line per scene switch and one per result, and nothing for the passes in
// between.
TEST_F(ControllerTest, EachSceneSwitchAndEachResultHasOneConsoleLine) {
    hold_client();
    model.with_lock([](ConfigFields& f) { f.win_count = 4; f.lose_count = 2; });
    script->screenshots = {shot(kSelection)};
    const auto tick = [this](const GameScreen& frame) {
        Access::recognizer(*controller).setImg(testing::render_screen(frame));
        run_task([&] { return controller->recognizeSource(); });
    };
    std::string out = testing::captured_stdout([&] {
        for (const GameScreen& frame : {kBlank, kSelection, kSelection, kBlank, kBlank, kBattle, kBattle, kWinLeft,
                                        kBlank, kBlank})
            tick(frame);
        Access::state(*controller) = ScreenState::BATTLE;
        tick(kWinRight);
    });
    EXPECT_EQ(out,
              "シーンを「sel」に切り替えました\n"
              "シーンを「bat」に切り替えました\n"
              "結果: 勝ち（5勝 2敗）\n"
              "シーンを「oth」に切り替えました\n"
              "結果: 負け（5勝 3敗）\n"
              "シーンを「oth」に切り替えました\n");

    // A scene that OBS does not switch to says so.
    script->refuse_scene = true;
    out = testing::captured_stdout([&] { tick(kSelection); });
    EXPECT_EQ(out, "シーン「sel」に切り替えられませんでした\n");
}

// ---------------------------------------------------------------------------
// The match log.

class MatchLogTest : public ControllerTest {
protected:
    MatchLogTest() : zone_("JST-9") { hold_client(); }

    void tick(const GameScreen& frame) {
        Access::recognizer(*controller).setImg(testing::render_screen(frame));
        run_task([&] { return controller->recognizeSource(); });
    }
    fs::path csv() const { return dir.path() / "history" / "results.csv"; }
    static std::string header() { return std::string(MatchLog::kHeader) + "\r\n"; }

    testing::ScopedTimeZone zone_;
};

TEST_F(MatchLogTest, SelectionBattleResultWritesOneLine) {
    model.with_lock([](ConfigFields& f) {
        f.win_count = 12;
        f.lose_count = 4;
    });
    script->screenshots = {shot(kSelection)};
    tick(kSelection);  // picks in slots 2 and 5
    tick(kBlank);
    tick(kBattle);
    clock.advance(std::chrono::minutes(7) + std::chrono::seconds(42));
    tick(kWinLeft);
    // The clock started at 14:46:40 in Japan and gains 1 ms per reading.
    const std::string first = "2025-12-06T14:54:22+09:00,win,07:42,2 5,13,4,,\r\n";
    EXPECT_EQ(testing::read_text(csv()), header() + first);

    // A result whose battle and selection this run did not see: neither the
    // length nor the picks of the match before.
    Access::state(*controller) = ScreenState::BATTLE;
    tick(kWinRight);
    EXPECT_EQ(testing::read_text(csv()), header() + first + "2025-12-06T14:54:22+09:00,lose,,,13,5,,\r\n");

    // Corrections by hand are no matches.
    run_task([&] { return controller->increment_win(); });
    run_task([&] { return controller->decrement_lose(); });
    EXPECT_EQ(testing::read_text(csv()), header() + first + "2025-12-06T14:54:22+09:00,lose,,,13,5,,\r\n");
}

TEST_F(MatchLogTest, LogThatCannotBeWrittenIsToldOnceAndTheRunGoesOn) {
    fs::create_directories(csv());  // a folder where the file should be
    std::vector<std::string> told;
    events.on_match_log_failed = [&](std::exception_ptr e) { told.push_back(user_message(e)); };
    for (int result = 0; result < 2; ++result) {
        Access::state(*controller) = ScreenState::BATTLE;
        EXPECT_NO_THROW(tick(kWinLeft));
        EXPECT_EQ(Access::state(*controller), ScreenState::OTHER);
    }
    EXPECT_THAT(told, ElementsAreArray({"ファイル「history/results.csv」に書き込めません。"}));
    EXPECT_EQ(model.snapshot().win_count, 2);
    EXPECT_THAT(script->calls_copy(), ElementsAreArray({"text:win=1", "scene:oth", "text:win=2", "scene:oth"}));

    // Once the file can be written, the lines kept meanwhile come first, and
    // a later failure is told again.
    fs::remove(csv());
    Access::state(*controller) = ScreenState::BATTLE;
    tick(kWinRight);
    const std::string lines =
        "2025-12-06T14:46:40+09:00,win,,,1,0,,\r\n"
        "2025-12-06T14:46:40+09:00,win,,,2,0,,\r\n"
        "2025-12-06T14:46:40+09:00,lose,,,2,1,,\r\n";
    EXPECT_EQ(testing::read_text(csv()), header() + lines);
    fs::remove(csv());
    fs::create_directories(csv());
    Access::state(*controller) = ScreenState::BATTLE;
    tick(kWinLeft);
    EXPECT_EQ(told.size(), 2u);
}

// The line's time is when the result was recognised: an hour that the
// count's text takes to reach OBS does not move it.
TEST_F(MatchLogTest, ResultTimeIsTakenWhenTheResultIsRecognised) {
    script->on_call = [this](const std::string& call) {
        if (call.rfind("text:", 0) == 0) clock.advance(std::chrono::hours(1));
    };
    Access::state(*controller) = ScreenState::BATTLE;
    tick(kWinLeft);
    EXPECT_EQ(testing::read_text(csv()), header() + "2025-12-06T14:46:40+09:00,win,,,1,0,,\r\n");
}

// A result counted whose text OBS refuses is still a match.
TEST_F(MatchLogTest, ResultWhoseTextFailsIsLogged) {
    script->fail_text = true;
    Access::state(*controller) = ScreenState::BATTLE;
    EXPECT_THROW(tick(kWinLeft), ObsError);
    EXPECT_EQ(testing::read_text(csv()), header() + "2025-12-06T14:46:40+09:00,win,,,1,0,,\r\n");
}

// The outputs' places when the result is recognised go into its line, and
// while OBS records, the match's chapter begins where the recording was as
// its selection screen appeared; without a selection seen while recording,
// at the battle's start.
TEST_F(MatchLogTest, ResultCarriesTheOutputsPlacesAndTheChapterItsStart) {
    auto record = std::make_shared<std::optional<ObsOutputStatus>>();
    auto stream = std::make_shared<std::optional<ObsOutputStatus>>();
    script->output_status = [record, stream](ObsApi::Output o) { return o == ObsApi::Output::record ? *record : *stream; };
    const auto at = [](std::int64_t ms) { return std::optional<ObsOutputStatus>(ObsOutputStatus{true, milliseconds(ms)}); };
    const std::optional<ObsOutputStatus> inactive = ObsOutputStatus{false, milliseconds(0)};
    script->screenshots = {shot(kSelection)};

    *record = at(61'500);
    *stream = inactive;
    tick(kSelection);
    tick(kBlank);
    tick(kBattle);
    clock.advance(std::chrono::minutes(5));
    *record = at(361'900);
    *stream = at(7'200'000);
    tick(kWinLeft);

    // A battle whose selection was not seen: its chapter at the battle's start.
    *record = at(500'000);
    Access::state(*controller) = ScreenState::OTHER;
    tick(kBattle);
    clock.advance(std::chrono::seconds(100));
    *record = at(600'000);
    *stream = std::nullopt;  // OBS did not tell
    tick(kWinRight);

    // Not recording: no chapter, an empty column.
    *record = inactive;
    Access::state(*controller) = ScreenState::BATTLE;
    tick(kWinLeft);

    const std::string text = testing::read_text(csv());
    EXPECT_THAT(text, ::testing::HasSubstr(",win,05:00,2 5,1,0,00:06:01,02:00:00\r\n"));
    EXPECT_THAT(text, ::testing::HasSubstr(",lose,01:40,,1,1,00:10:00,\r\n"));
    EXPECT_THAT(text, ::testing::HasSubstr(",win,,,2,1,,\r\n"));
    const std::string chapters = testing::read_text(dir.path() / "history/chapters.txt");
    // std::regex, not gtest's: the Windows build's gtest knows no brackets.
    EXPECT_TRUE(std::regex_match(chapters, std::regex("録画 2025-12-06 14:4[0-9]:[0-9]{2}\r\n"
                                                      "00:00:00 開始\r\n"
                                                      "00:01:01 第1戦 勝ち（1勝0敗）\r\n"
                                                      "00:08:19 第2戦 負け（1勝1敗）\r\n")))
        << chapters;
    const auto calls = script->calls_copy();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "status:record"), 4);  // the selection and three results
}

// A status request that fails or stalls leaves its column empty; the count,
// its line and its text never wait for it beyond the bound.
TEST_F(MatchLogTest, FailingOrStalledStatusNeverHoldsTheCountBack) {
    struct Case {
        const char* name;
        std::chrono::milliseconds delay;
        bool fail;
    };
    const Case cases[] = {{"failing", 0ms, true}, {"stalled", 3s, false}};
    int wins = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script->status_delay = c.delay;
        script->output_status = [fail = c.fail](ObsApi::Output) -> std::optional<ObsOutputStatus> {
            if (fail) throw ObsError("the OBS connection is closed");
            return ObsOutputStatus{true, milliseconds(5000)};
        };
        std::optional<std::chrono::steady_clock::duration> text_after;
        const auto began = std::chrono::steady_clock::now();
        script->on_call = [&](const std::string& call) {
            if (call.rfind("text:win=", 0) == 0) text_after = std::chrono::steady_clock::now() - began;
        };
        Access::state(*controller) = ScreenState::BATTLE;
        tick(kWinLeft);
        ++wins;
        EXPECT_EQ(model.snapshot().win_count, wins);
        ASSERT_TRUE(text_after.has_value());
        EXPECT_LT(*text_after, c.delay / 2 + 1s);  // the bound is 0.3 s
        EXPECT_TRUE(testing::read_text(csv()).ends_with(",win,,," + std::to_string(wins) + ",0,,\r\n"));
    }
    EXPECT_FALSE(fs::exists(dir.path() / "history/chapters.txt"));
}

// An older log set aside is said once, on the console and to the window.
TEST_F(MatchLogTest, OlderLogSetAsideIsToldOnce) {
    testing::write_text(csv(), "date_time,result,battle_length,picks,win_count,lose_count\r\n");
    std::vector<std::string> told;
    events.on_match_log_renewed = [&](const std::string& name) { told.push_back(name); };
    const std::string printed = testing::captured_stdout([&] {
        for (int i = 0; i < 2; ++i) {
            Access::state(*controller) = ScreenState::BATTLE;
            tick(kWinLeft);
        }
    });
    EXPECT_THAT(told, ElementsAreArray({"history/results-2025-12-06.csv"}));
    EXPECT_THAT(printed, ::testing::HasSubstr("以前の形式の対戦記録を history/results-2025-12-06.csv に残し"));
    EXPECT_EQ(testing::read_text(dir.path() / "history/results-2025-12-06.csv"),
              "date_time,result,battle_length,picks,win_count,lose_count\r\n");
}

// ---------------------------------------------------------------------------
// Runs on the worker loop.

class RunTest : public ControllerTest {
protected:
    ~RunTest() override {
        controller->set_isrunning(false);
        loop.stop();
        controller.reset();  // drops the run's client before the loop goes
    }

    // The outcome of a task: its error's message, or no value when it ended
    // normally. The error is looked at on the worker thread, where it was
    // raised, and only its text crosses to the test thread.
    using Outcome = std::optional<std::string>;

    std::future<Outcome> submit(WorkerLoop::Task task) {
        auto done = std::make_shared<std::promise<Outcome>>();
        auto future = done->get_future();
        loop.submit(std::move(task), [done](std::exception_ptr e) {
            Outcome outcome;
            if (e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& error) {
                    outcome = error.what();
                } catch (...) {
                    outcome = "unknown error";
                }
            }
            done->set_value(outcome);
        });
        return future;
    }

    std::future<Outcome> start_run() {
        return submit([this] { return controller->startRecognition(); });
    }

    // A first run is stopped while its pass waits for a slow screenshot, and
    // a second run is started at once. Clients are named #1, #2, ...
    std::pair<std::future<Outcome>, std::future<Outcome>> stop_and_start_within_a_pass() {
        controller = std::make_unique<StateController>(dir.path(), ScriptedObs::factory(script, true), clock.now());
        controller->set_context(model);
        controller->set_events(&events);
        script->screenshots = {shot(kBlank)};
        script->delay = 100ms;
        auto first = start_run();
        EXPECT_TRUE(wait_until([&] { return script->count("#1 shot:") >= 1; }));
        controller->set_isrunning(false);
        return {std::move(first), start_run()};
    }

    WorkerLoop loop;
};

TEST_F(RunTest, RunWithoutModelFailsBeforeCreatingAClient) {
    StateController bare(dir.path(), ScriptedObs::factory(script), clock.now());
    EXPECT_TRUE(submit([&] { return bare.startRecognition(); }).get().has_value());
    EXPECT_EQ(script->clients_made, 0);
    EXPECT_FALSE(Access::isRunning(bare));
    loop.stop();
}

TEST_F(RunTest, StopFinishesThePassAndDisconnects) {
    script->screenshots = {shot(kBlank)};
    auto run = start_run();
    ASSERT_TRUE(wait_until([&] { return script->count("shot:") >= 3; }));
    controller->set_isrunning(false);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(run.get(), std::nullopt);
    const auto calls = script->calls_copy();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "create #1");
    EXPECT_EQ(calls[1], "connect");
    EXPECT_EQ(calls.back(), "disconnect");
    EXPECT_EQ(script->count("disconnect"), 1u);
}

TEST_F(RunTest, StopDuringSelectionEntryPauseStillFinishesTheEntry) {
    script->screenshots = {shot(kSelection)};
    auto run = start_run();
    ASSERT_TRUE(wait_until([&] { return script->count("shot:") >= 1; }));
    std::this_thread::sleep_for(150ms);  // inside the 0.5 s pause of the entry
    controller->set_isrunning(false);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(run.get(), std::nullopt);
    EXPECT_THAT(script->calls_copy(), ElementsAreArray({"create #1", "connect", "text:win=0", "text:lose=0",
                                                         "shot:capture", "scene:sel", "shot:capture", "disconnect"}));
    EXPECT_TRUE(written("myParty.jpg"));
    EXPECT_TRUE(written("outputSensyutu.jpg"));
    EXPECT_EQ(Access::state(*controller), ScreenState::SELECT);
}

TEST_F(RunTest, StopAndStartWithinOnePassGivesOneLiveRun) {
    auto [first, second] = stop_and_start_within_a_pass();  // while the first run is still in its pass
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get(), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return script->count("#2 shot:") >= 2; }));
    controller->set_isrunning(false);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);

    const auto calls = script->calls_copy();
    const auto index = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
    // The second client is created only after the first run disconnected,
    // and the first client is never used again.
    EXPECT_LT(index("#1 disconnect"), index("create #2"));
    for (std::size_t i = index("create #2"); i < calls.size(); ++i) EXPECT_NE(calls[i].rfind("#1 ", 0), 0u) << calls[i];
    EXPECT_EQ(script->clients_made, 2);
}

TEST_F(RunTest, StopWhileWaitingForThePreviousRunEndsBoth) {
    auto [first, second] = stop_and_start_within_a_pass();
    std::this_thread::sleep_for(20ms);
    controller->set_isrunning(false);
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(script->clients_made, 1);
}

TEST_F(RunTest, StateBattleStartAndSelectionFrameCarryOverBetweenRuns) {
    script->screenshots = {shot(kBattle)};
    auto first = start_run();
    ASSERT_TRUE(wait_until([&] { return script->count("text:time=") >= 1; }));
    controller->set_isrunning(false);
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);

    // Ten minutes later, a new run on a frame that shows nothing new: the
    // battle goes on and the countdown continues from the earlier start.
    clock.advance(std::chrono::minutes(10));
    {
        std::lock_guard<std::mutex> g(script->mutex);
        script->screenshots = {shot(kBlank)};
    }
    script->clear_calls();
    auto second = start_run();
    ASSERT_TRUE(wait_until([&] { return script->count("text:time=") >= 1; }));
    controller->set_isrunning(false);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    const auto calls = script->calls_copy();
    const auto first_time = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("text:time=", 0) == 0; });
    ASSERT_NE(first_time, calls.end());
    EXPECT_EQ(*first_time, "text:time=09:59");
}

TEST_F(RunTest, ErrorsEndTheRunAndClearItsFlag) {
    struct Case {
        const char* name;
        std::function<void(ScriptedObs::Script&)> arrange;
    };
    const std::vector<Case> cases = {
        {"connect fails", [](ScriptedObs::Script& s) { s.fail_connect = true; }},
        {"screenshot without data", [](ScriptedObs::Script& s) { s.screenshots = {std::nullopt}; }},
        {"screenshot that is no image", [](ScriptedObs::Script& s) { s.screenshots = {std::string("data:image/jpg;base64,AAAA")}; }},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> g(script->mutex);
            script->fail_connect = false;
            script->screenshots.clear();
            c.arrange(*script);
        }
        script->clear_calls();
        auto run = start_run();
        ASSERT_EQ(run.wait_for(10s), std::future_status::ready) << c.name;
        EXPECT_TRUE(run.get().has_value()) << c.name;
        EXPECT_FALSE(Access::isRunning(*controller)) << c.name;
        const auto calls = script->calls_copy();
        ASSERT_FALSE(calls.empty()) << c.name;
        EXPECT_EQ(calls.back(), "disconnect") << c.name;
    }
}

// A screenshot of another size than the 1920x1080 the regions are drawn for
// ends the run with its size named, before any region is cut from it.
TEST_F(RunTest, AScreenshotOfTheWrongSizeNamesItsSize) {
    struct Case {
        cv::Size size;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{1, 1}, "スクリーンショットの大きさが1×1です。領域は1920×1080の画像に合わせてあります。"},
        {{1280, 720}, "スクリーンショットの大きさが1280×720です。領域は1920×1080の画像に合わせてあります。"},
        {{1920, 1088}, "スクリーンショットの大きさが1920×1088です。領域は1920×1080の画像に合わせてあります。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        {
            std::lock_guard<std::mutex> g(script->mutex);
            script->screenshots = {testing::jpeg_data_url(cv::Mat(c.size, CV_8UC3, cv::Scalar(40, 40, 40)))};
        }
        auto done = std::make_shared<std::promise<std::string>>();
        auto shown = done->get_future();
        loop.submit([this] { return controller->startRecognition(); },
                    [done](std::exception_ptr e) { done->set_value(user_message(e)); });
        ASSERT_EQ(shown.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(shown.get(), c.message);
        EXPECT_FALSE(Access::isRunning(*controller));
    }
}

// Once a run has ended, its connection is closed: counter changes go to the
// model and the callback only, without a request and without an error.
TEST_F(RunTest, CounterChangesAfterARunEndedSendNothing) {
    struct Case {
        const char* name;
        std::function<void(ScriptedObs::Script&)> arrange;
        bool stop;  // the run is stopped after its first screenshot
    };
    const std::vector<Case> cases = {
        {"stopped", [](ScriptedObs::Script& s) { s.screenshots = {shot(kBlank)}; }, true},
        {"connect failed", [](ScriptedObs::Script& s) { s.fail_connect = true; }, false},
        {"screenshot failed", [](ScriptedObs::Script& s) { s.screenshots = {std::nullopt}; }, false},
    };
    int callbacks = 0;
    events.on_count_changed = [&] { ++callbacks; };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> g(script->mutex);
            script->fail_connect = false;
            script->screenshots.clear();
            c.arrange(*script);
        }
        auto run = start_run();
        if (c.stop) {
            ASSERT_TRUE(wait_until([&] { return script->count("shot:") >= 1; })) << c.name;
            controller->set_isrunning(false);
        }
        ASSERT_EQ(run.wait_for(10s), std::future_status::ready) << c.name;
        EXPECT_EQ(run.get().has_value(), !c.stop) << c.name;

        script->clear_calls();
        script->fail_text = true;  // a closed connection would refuse the text
        const int before = callbacks;
        const std::int64_t wins = model.snapshot().win_count;
        EXPECT_EQ(submit([this] { return controller->increment_win(); }).get(), std::nullopt) << c.name;
        EXPECT_EQ(submit([this] { return controller->decrement_lose(); }).get(), std::nullopt) << c.name;
        EXPECT_TRUE(script->calls_copy().empty()) << c.name;
        EXPECT_EQ(model.snapshot().win_count, wins + 1) << c.name;
        EXPECT_EQ(callbacks, before + 2) << c.name;
        script->fail_text = false;
    }
}

// A run that connects brings the overlay's tallies up to date at once, with
// the counts changed while no run was going.
TEST_F(RunTest, ConnectingRunSendsTheCurrentTalliesOnce) {
    model.with_lock([](ConfigFields& f) {
        f.win_count = 3;
        f.lose_count = 1;
    });
    script->screenshots = {shot(kBlank)};
    auto run = start_run();
    ASSERT_TRUE(wait_until([&] { return script->count("shot:") >= 2; }));
    controller->set_isrunning(false);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    const auto calls = script->calls_copy();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 5),
                ElementsAreArray({"create #1", "connect", "text:win=3", "text:lose=1", "shot:capture"}));
    EXPECT_EQ(script->count("text:"), 2u);
}

// Holds the worker thread itself (as the strip's save retries do) until the
// returned promise is set.
std::shared_ptr<std::promise<void>> hold_worker(WorkerLoop& loop) {
    auto gate = std::make_shared<std::promise<void>>();
    std::promise<void> started;
    auto started_future = started.get_future();
    loop.submit([gate, &started]() -> asio::awaitable<void> {
        started.set_value();
        gate->get_future().wait();
        co_return;
    });
    started_future.wait();
    return gate;
}

// Start takes its run number on the caller's thread, so a Stop that comes
// before the worker gets to the run always wins.
TEST_F(RunTest, RunStoppedBeforeItBeganNeverConnects) {
    auto gate = hold_worker(loop);
    const std::uint64_t run = controller->begin_run();
    auto stopped = submit([this, run] { return controller->startRecognition(run); });
    controller->set_isrunning(false);
    gate->set_value();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(stopped.get(), std::nullopt);
    EXPECT_EQ(script->clients_made, 0);
    EXPECT_FALSE(Access::isRunning(*controller));

    // Start, Stop, Start while the worker is busy: only the last run goes on.
    script->screenshots = {shot(kBlank)};
    gate = hold_worker(loop);
    const std::uint64_t first = controller->begin_run();
    auto first_run = submit([this, first] { return controller->startRecognition(first); });
    controller->set_isrunning(false);
    const std::uint64_t second = controller->begin_run();
    auto second_run = submit([this, second] { return controller->startRecognition(second); });
    gate->set_value();
    ASSERT_EQ(first_run.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(wait_until([&] { return script->count("shot:") >= 2; }));
    controller->set_isrunning(false);
    ASSERT_EQ(second_run.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(script->clients_made, 1);
    EXPECT_EQ(script->count("connect"), 1u);
}

TEST_F(RunTest, ConcurrentCounterChangesLoseNothing) {
    // The run counts a win every second pass (battle, then win) while tasks
    // submitted from this thread add wins and losses of their own.
    std::atomic<int> frame{0};
    const std::string battle = shot(kBattle), win = shot(kWinLeft);
    script->screenshot_provider = [&] { return (frame++ % 2 == 0) ? battle : win; };
    script->delay = 1ms;
    std::atomic<int> callbacks{0};
    events.on_count_changed = [&] { ++callbacks; };
    auto run = start_run();

    constexpr int kSubmitted = 40;
    std::atomic<int> finished{0};
    for (int i = 0; i < kSubmitted; ++i) {
        loop.submit([this, i] { return i % 2 ? controller->increment_win() : controller->increment_lose(); },
                    [&](std::exception_ptr) { ++finished; });
        model.with_lock([](ConfigFields& f) { f.battle_time_minutes = 20; });  // the UI thread uses the model too
        std::this_thread::sleep_for(3ms);
    }
    ASSERT_TRUE(wait_until([&] { return finished.load() == kSubmitted && script->count("text:win=") > kSubmitted / 2 + 2; }));
    controller->set_isrunning(false);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(run.get(), std::nullopt);

    const auto counts = model.snapshot();
    EXPECT_EQ(counts.win_count + counts.lose_count, callbacks.load());
    EXPECT_EQ(counts.lose_count, kSubmitted / 2);
    // The overlay ends with the model's tallies.
    const auto calls = script->calls_copy();
    const auto last = [&](const std::string& prefix) {
        const auto it = std::find_if(calls.rbegin(), calls.rend(),
                                     [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
        return it == calls.rend() ? std::string() : it->substr(prefix.size());
    };
    EXPECT_EQ(last("text:win="), std::to_string(counts.win_count));
    EXPECT_EQ(last("text:lose="), std::to_string(counts.lose_count));
}

TEST_F(RunTest, SnapshotNameComesFromTheLocalClock) {
    Access::recognizer(*controller).setImg(testing::render_screen(kBlank));
    ASSERT_EQ(submit([this] { return controller->takeScreenshot(); }).get(), std::nullopt);
    ASSERT_TRUE(fs::exists(dir.path() / "screenshot"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / "screenshot")) names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    // %Y-%m-%d-%H%M%S%f.jpg: the fixed clock start plus the readings so far.
    // std::regex: GoogleTest's own regular expressions on Windows know no {n}.
    EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{12}\\.jpg"))) << names[0];
    // The clock was read at construction (1 ms) and for the name (2 ms).
    EXPECT_THAT(names[0], ::testing::EndsWith("002000.jpg"));
    EXPECT_FALSE(fs::exists(dir.path() / "output"));
}

TEST_F(RunTest, SnapshotBeforeAnyFrameFails) {
    EXPECT_TRUE(submit([this] { return controller->takeScreenshot(); }).get().has_value());
}

// ---------------------------------------------------------------------------
// The pace of a run: the lighter pace eases only the wait for the next match.

TEST_F(ControllerTest, PassPauseByStateAndLightPace) {
    struct Case {
        ScreenState state;
        bool light;
        std::chrono::milliseconds pause;
    };
    const Case cases[] = {
        {ScreenState::OTHER, false, 50ms},        {ScreenState::OTHER, true, 500ms},
        {ScreenState::SELECT, true, 50ms},        {ScreenState::BEFOREBATTLE, true, 50ms},
        {ScreenState::BATTLE, true, 50ms},        {ScreenState::UNKNOWN, true, 50ms},
        {ScreenState::SELECT, false, 50ms},       {ScreenState::BATTLE, false, 50ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(to_string(c.state)) + (c.light ? " light" : " usual"));
        model.with_lock([&](ConfigFields& f) { f.light_pace = c.light; });
        Access::state(*controller) = c.state;
        EXPECT_EQ(Access::pass_pause(*controller), c.pause);
    }
    StateController bare(dir.path(), ScriptedObs::factory(script), clock.now());  // no model: the usual pace
    EXPECT_EQ(Access::pass_pause(bare), 50ms);
}

class PaceTest : public RunTest {
protected:
    PaceTest() {
        script->screenshots = {shot(kBlank)};
        events.on_status = [this](std::uint64_t, const RunStatus& status) { screen = status.sight.screen; };
    }

    // Waits for `n` more screenshots; how long they took.
    std::chrono::steady_clock::duration time_of_screenshots(std::size_t n) {
        const std::size_t from = script->count("shot:");
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(wait_until([&] { return script->count("shot:") >= from + n; }, 60s));
        return std::chrono::steady_clock::now() - began;
    }
    // Screenshots per minute from `n` screenshots in `time`.
    static double per_minute(std::size_t n, std::chrono::steady_clock::duration time) {
        return static_cast<double>(n) * 60.0 / std::chrono::duration<double>(time).count();
    }
    void set_light(bool on) {
        model.with_lock([on](ConfigFields& f) { f.light_pace = on; });
    }

    std::atomic<RunSight::Screen> screen{RunSight::Screen::none};
};

// A real-time count: the lighter pace keeps at least 0.5 s between two
// screenshots, so its bound holds on any machine; the usual pace only has to
// beat it (twenty screenshots within the ten seconds the lighter pace would
// need at the very least).
TEST_F(PaceTest, ScreenshotsPerMinuteInOtherWithAndWithoutTheLighterPace) {
    auto run = start_run();
    const double usual = per_minute(20, time_of_screenshots(20));
    EXPECT_GT(usual, 120.0);

    // Switched on during the run: from the next pass on.
    set_light(true);
    time_of_screenshots(2);
    const std::size_t from = script->count("shot:");
    const auto window = 3s;
    std::this_thread::sleep_for(window);
    const std::size_t light_shots = script->count("shot:") - from;
    EXPECT_LE(light_shots, 7u);  // 3 s / 0.5 s, and one begun as the window opened
    EXPECT_GE(light_shots, 1u);
    const double light = per_minute(light_shots, window);
    EXPECT_LE(light, 140.0);
    std::cout << "screenshots per minute in OTHER: usual " << usual << ", light " << light << "\n";

    // And off again.
    set_light(false);
    time_of_screenshots(2);
    EXPECT_GT(per_minute(20, time_of_screenshots(20)), 120.0);
    controller->set_isrunning(false);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(run.get(), std::nullopt);
}

// A selection screen seen at the lighter pace brings the usual pace back
// for the selection itself, and after it, until a result.
TEST_F(PaceTest, SelectionScreenBringsTheUsualPaceBack) {
    set_light(true);
    auto run = start_run();
    time_of_screenshots(2);
    {
        std::lock_guard<std::mutex> g(script->mutex);
        script->screenshots = {shot(kSelection)};
    }
    ASSERT_TRUE(wait_until([&] { return screen.load() == RunSight::Screen::selection; }, 30s));
    EXPECT_GT(per_minute(20, time_of_screenshots(20)), 120.0);  // in SELECT
    {
        std::lock_guard<std::mutex> g(script->mutex);
        script->screenshots = {shot(kBlank)};  // BEFOREBATTLE
    }
    ASSERT_TRUE(wait_until([&] { return screen.load() == RunSight::Screen::other; }, 30s));
    EXPECT_GT(per_minute(20, time_of_screenshots(20)), 120.0);
    {
        std::lock_guard<std::mutex> g(script->mutex);
        script->screenshots = {shot(kWinLeft)};  // a battle and its result at once: OTHER again
    }
    ASSERT_TRUE(wait_until([&] { return model.snapshot().win_count == 1; }, 30s));
    {
        std::lock_guard<std::mutex> g(script->mutex);
        script->screenshots = {shot(kBlank)};
    }
    time_of_screenshots(2);
    const std::size_t from = script->count("shot:");
    std::this_thread::sleep_for(2s);
    EXPECT_LE(script->count("shot:") - from, 5u);
    controller->set_isrunning(false);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace wendrel
