/*
 * Checks the one-line status of a run, first as text and then as a live run reports it. The table
 * test feeds RunStatus values to status_text and status_console_lines. The others start a
 * StateController on a WorkerLoop against a scripted OBS, collect what it reports or prints, and
 * wait on the number of screenshots asked for or statuses seen. Each run ends in the same order:
 * set_isrunning(false), wait for the promise set at completion, and only then stop the loop. What
 * the worker's thread writes and the test reads meanwhile is behind a mutex.
 */
#include "Controller/run/run_status.h"

#include "Controller/state_controller.h"
#include "infrastructure/worker_loop.h"
#include "support/controller_access.h"
#include "support/frames.h"
#include "support/scripted_obs.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"
#include "support/wait_until.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace wendrel {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

TEST(RunStatusText, EachPhaseInOneShortLine) {
    struct Case {
        RunStatus status;
        std::string text;
        std::vector<std::string> console;  // its lines, one language each
    };
    // The defaults mean no countdown and no last result, so a case names just the parts that its
    // text should show.
    const auto sight = [](RunSight::Screen screen, std::string time = {}, RunSight::Result last = RunSight::Result::none,
                          std::string at = {}) {
        return RunSight{screen, std::move(time), last, std::move(at)};
    };
    using Screen = RunSight::Screen;
    using Result = RunSight::Result;
    // Waits are rounded up to whole seconds and shown as at least 1: 4800 ms is 5, 9600 ms is 10,
    // and both 800 ms and 0 ms are 1. The error detail of a lost or unreached connection goes to
    // the console as a second line and stays out of the status text; OBS's answer to a refused
    // request is part of the text itself, so the console has one line.
    const std::vector<Case> cases = {
        {RunStatus::running(), "起動中", {"起動中"}},
        // What the run knows: the screen, then the last result with its time.
        {RunStatus::running({}, sight(Screen::selection)), "起動中 — 選出画面", {"起動中 — 選出画面"}},
        {RunStatus::running({}, sight(Screen::battle, "03:12")), "起動中 — 対戦中 03:12", {"起動中 — 対戦中 03:12"}},
        {RunStatus::running({}, sight(Screen::other)), "起動中 — その他", {"起動中 — その他"}},
        {RunStatus::running({}, sight(Screen::battle, "03:12", Result::win, "20:15")),
         "起動中 — 対戦中 03:12 — 前回: 勝ち 20:15", {"起動中 — 対戦中 03:12 — 前回: 勝ち 20:15"}},
        {RunStatus::running({}, sight(Screen::other, {}, Result::loss, "09:05")), "起動中 — その他 — 前回: 負け 09:05",
         {"起動中 — その他 — 前回: 負け 09:05"}},
        // No pass of this run yet: only the last result.
        {RunStatus::running({}, sight(Screen::none, {}, Result::win, "20:15")), "起動中 — 前回: 勝ち 20:15",
         {"起動中 — 前回: 勝ち 20:15"}},
        // A miss keeps recognition from working: it alone is shown.
        {RunStatus::running("「recogBattle.jpg」が見つかりません", sight(Screen::battle, "03:12", Result::win, "20:15")),
         "起動中 — 「recogBattle.jpg」が見つかりません", {"起動中 — 「recogBattle.jpg」が見つかりません"}},
        {RunStatus::running("「recogBattle.jpg」が見つかりません"),
         "起動中 — 「recogBattle.jpg」が見つかりません", {"起動中 — 「recogBattle.jpg」が見つかりません"}},
        // What OBS lacks comes last, with a miss too.
        {[&] {
             // What OBS lacks is a field set on a finished status, not an argument of running(),
             // so it combines with a sight or a miss alike.
             RunStatus s = RunStatus::running({}, sight(Screen::other, {}, Result::win, "20:15"));
             s.obs_setup = "OBSにシーン「対戦」がありません";
             return s;
         }(),
         "起動中 — その他 — 前回: 勝ち 20:15 — OBSにシーン「対戦」がありません",
         {"起動中 — その他 — 前回: 勝ち 20:15 — OBSにシーン「対戦」がありません"}},
        {[&] {
             RunStatus s = RunStatus::running("「recogBattle.jpg」が見つかりません");
             s.obs_setup = "OBSにシーン「対戦」がありません";
             return s;
         }(),
         "起動中 — 「recogBattle.jpg」が見つかりません — OBSにシーン「対戦」がありません",
         {"起動中 — 「recogBattle.jpg」が見つかりません — OBSにシーン「対戦」がありません"}},
        {RunStatus::connecting(), "OBSに接続しています…", {"OBSに接続しています…"}},
        {RunStatus::waiting(3, 4800ms, "OBS closed the connection: 1001"),
         "OBSとの接続が切れました。再接続します（3回目、5秒後）",
         {"OBSとの接続が切れました。再接続します（3回目、5秒後）", "OBS closed the connection: 1001"}},
        {RunStatus::waiting(1, 800ms), "OBSとの接続が切れました。再接続します（1回目、1秒後）",
         {"OBSとの接続が切れました。再接続します（1回目、1秒後）"}},
        {RunStatus::waiting(12, 10000ms),
         "OBSとの接続が切れました。再接続します（12回目、10秒後）", {"OBSとの接続が切れました。再接続します（12回目、10秒後）"}},
        {RunStatus::waiting(1, 0ms), "OBSとの接続が切れました。再接続します（1回目、1秒後）",
         {"OBSとの接続が切れました。再接続します（1回目、1秒後）"}},
        // OBS not reached yet in this run: not "cut".
        {RunStatus::unreached("4466", 1, 1000ms, "Cannot connect to OBS at 127.0.0.1:4466: Connection refused"),
         "OBSに接続できません（ポート4466）。1秒後にもう一度試します",
         {"OBSに接続できません（ポート4466）。1秒後にもう一度試します",
          "Cannot connect to OBS at 127.0.0.1:4466: Connection refused"}},
        {RunStatus::unreached("4455", 5, 9600ms), "OBSに接続できません（ポート4455）。10秒後にもう一度試します",
         {"OBSに接続できません（ポート4455）。10秒後にもう一度試します"}},
        {RunStatus::refused("ゲーム画面", "No source was found by the name of `ゲーム画面`."),
         "ソース「ゲーム画面」の画像を取得できません — OBSの応答: No source was found by the name of `ゲーム画面`.",
         {"ソース「ゲーム画面」の画像を取得できません — OBSの応答: No source was found by the name of `ゲーム画面`."}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_text(c.status), c.text);
        EXPECT_EQ(status_console_lines(c.status), c.console);
    }
}

// A template missing at every pass shows in the run's status once, with its
// console line printed once (the clock stands still here), until a pass goes
// without the miss.
TEST(RunStatusOfARun, RepeatingMissIsShownUntilItStops) {
    testing::TempDir dir;
    testing::install_game_files(dir.path());
    const std::filesystem::path battle = dir.path() / "image" / "recogBattle.jpg";
    // Read before the removal, so that the same template can be put back while the run goes on.
    const std::vector<unsigned char> battle_bytes = testing::read_bytes(battle);
    std::filesystem::remove(battle);

    ConfigModel model;
    auto script = std::make_shared<testing::ScriptedObs::Script>();
    script->screenshots = {testing::jpeg_data_url(testing::render_screen({}))};
    StateController controller(dir.path(), testing::ScriptedObs::factory(script));
    controller.set_context(model);
    // on_status runs on the worker's thread while the test polls the size of seen. The printed
    // lines need no lock here, as they are read only after the loop has stopped.
    std::mutex mutex;
    std::vector<std::string> seen;
    testing::CallbackEvents events;
    events.on_status = [&](std::uint64_t, const RunStatus& s) {
        std::lock_guard<std::mutex> g(mutex);
        seen.push_back(status_text(s));
    };
    // The controller is given an address, so events must stay alive for as long as the run can
    // report.
    controller.set_events(&events);
    std::vector<std::string> printed;
    // Replaced before the run starts, while no worker uses it. At a clock that never moves, the
    // minute after which a miss is printed again never passes.
    testing::ControllerAccess::misses(controller) = MissReporter([] { return MissReporter::Clock::time_point(); },
                                     [&](std::string_view line) { printed.emplace_back(line); });

    WorkerLoop loop;
    std::promise<void> ended;
    // The promise is set whether the run ended normally or with an exception, so the wait below
    // cannot hang on a failed run; the statuses then show how far it came.
    loop.submit([&] { return controller.startRecognition(); }, [&](std::exception_ptr) { ended.set_value(); });
    const auto statuses = [&] {
        std::lock_guard<std::mutex> g(mutex);
        return seen.size();
    };
    // Three statuses are connecting, running and the miss. The ten screenshots let the miss come
    // up again several times, so a status sent at every pass would show as extra entries in seen.
    ASSERT_TRUE(wait_until([&] { return statuses() >= 3 && script->count("shot:") >= 10; }));
    // The template is put back during the run: the recogniser has to look for a missing file again
    // at later passes and not remember that it was absent.
    testing::write_bytes(battle, battle_bytes);
    ASSERT_TRUE(wait_until([&] { return statuses() >= 4; }));
    // This only asks the run to stop; a pass may still be under way, so the promise is awaited
    // before the loop is stopped.
    controller.set_isrunning(false);
    ended.get_future().wait();
    loop.stop();

    EXPECT_THAT(seen, ::testing::ElementsAre("OBSに接続しています…", "起動中", "起動中 — 「recogBattle.jpg」が見つかりません",
                                             "起動中 — その他"));
    // The console line has the template's full path, the status only its file name.
    EXPECT_THAT(printed, ::testing::ElementsAre(battle.string() + "が見つかりません"));
}

// While running, the status says what the run knows: the screen recognised
// (選出画面 / 対戦中 with the countdown / その他) and the last result with its
// local time. It changes only when its text does: once per change here,
// though every screen is seen for several passes.
TEST(RunStatusOfARun, RunningStatusFollowsTheScreenAndTheLastResult) {
    // The last result is shown in local time, so the 14:46 expected below depends on this zone.
    testing::ScopedTimeZone zone("JST-9");
    testing::TempDir dir;
    testing::install_game_files(dir.path());
    ConfigModel model;
    model.with_lock([](ConfigFields& f) {
        f.select_scene_source_name = "sel";
        f.battle_scene_source_name = "bat";
        f.other_scene_source_name = "oth";
    });
    // The screens: three blank, the selection (its entry takes two
    // screenshots), two blank, three of the battle, the win, then blank.
    const std::string blank = testing::jpeg_data_url(testing::render_screen({}));
    const std::string selection =
        testing::jpeg_data_url(testing::render_screen({.selection = testing::Mark::full, .picks = {1, 4, -1, -1}}));
    const std::string battle = testing::jpeg_data_url(testing::render_screen({.battle = true}));
    // The battle's mark stays on the screen with the win, as a result is looked for during a
    // battle.
    const std::string win = testing::jpeg_data_url(testing::render_screen({.battle = true, .win_left = true}));
    auto script = std::make_shared<testing::ScriptedObs::Script>();
    // The provider captures by value and is not mutable, so a plain int could not be counted up in
    // it; through the pointer, copies of the provider also share one count.
    auto served = std::make_shared<int>(0);
    // By count from 0: blank at 0 to 2, selection at 3 to 5, blank at 6 and 7, battle at 8 to 10,
    // the win at 11. Everything later is blank, so the script cannot run out however long the run
    // takes to stop.
    script->screenshot_provider = [=]() -> std::optional<std::string> {
        const int n = (*served)++;
        if (n < 3) return blank;
        if (n < 6) return selection;
        if (n < 8) return blank;
        if (n < 11) return battle;
        if (n == 11) return win;
        return blank;
    };
    // A clock that stands still at 14:46:40 in Japan: the countdown shows 20:00.
    const StateController::Clock::time_point still(std::chrono::seconds(1'765'000'000));
    // With a moving clock the countdown, and so the status text, could change between two passes
    // of the same battle, and the exact list below would depend on timing.
    StateController controller(dir.path(), testing::ScriptedObs::factory(script), [still] { return still; });
    controller.set_context(model);
    std::mutex mutex;
    std::vector<std::string> seen;
    testing::CallbackEvents events;
    events.on_status = [&](std::uint64_t, const RunStatus& s) {
        std::lock_guard<std::mutex> g(mutex);
        seen.push_back(status_text(s));
    };
    controller.set_events(&events);

    WorkerLoop loop;
    std::promise<void> ended;
    loop.submit([&] { return controller.startRecognition(); }, [&](std::exception_ptr) { ended.set_value(); });
    // The last change of screen is at the 13th screenshot; waiting for 20 leaves passes for its
    // status to arrive and for any unwanted repeat to show.
    ASSERT_TRUE(wait_until([&] { return script->count("shot:") >= 20; }));
    controller.set_isrunning(false);
    ended.get_future().wait();
    loop.stop();

    // The list is exact, so a repeat fails too. The win and the end of the battle arrive as one
    // status: none has the battle together with a last result.
    EXPECT_THAT(seen, ::testing::ElementsAre("OBSに接続しています…", "起動中", "起動中 — その他", "起動中 — 選出画面",
                                             "起動中 — その他", "起動中 — 対戦中 20:00",
                                             "起動中 — その他 — 前回: 勝ち 14:46"));
}

// Each run reports its misses afresh: after Stop and Start the miss that the
// run before printed is printed again, though a minute has not passed (the
// clock stands still here).
TEST(RunStatusOfARun, ANewRunPrintsItsMissesAfresh) {
    testing::TempDir dir;
    testing::install_game_files(dir.path());
    std::filesystem::remove(dir.path() / "image" / "recogBattle.jpg");

    ConfigModel model;
    auto script = std::make_shared<testing::ScriptedObs::Script>();
    script->screenshots = {testing::jpeg_data_url(testing::render_screen({}))};
    StateController controller(dir.path(), testing::ScriptedObs::factory(script));
    controller.set_context(model);
    std::mutex mutex;
    std::vector<std::string> printed;
    // Unlike in the first run test, the printed lines are counted between runs while the loop is
    // still alive, so both sides take the lock.
    testing::ControllerAccess::misses(controller) =
        MissReporter([] { return MissReporter::Clock::time_point(); }, [&](std::string_view line) {
            std::lock_guard<std::mutex> g(mutex);
            printed.emplace_back(line);
        });
    const auto lines = [&] {
        std::lock_guard<std::mutex> g(mutex);
        return printed.size();
    };

    WorkerLoop loop;
    // Both runs use the same controller, reporter and loop, so the reporter's memory of the first
    // miss would carry over if a start did not clear it.
    for (int run = 1; run <= 2; ++run) {
        // A promise can be set only once, so each run needs its own.
        std::promise<void> ended;
        loop.submit([&] { return controller.startRecognition(); }, [&](std::exception_ptr) { ended.set_value(); });
        // The count includes the run before, so the wait is for five more screenshots, not for a
        // total. Some of this run's may already be in it, which only makes the wait longer.
        const std::size_t shots = script->count("shot:");
        ASSERT_TRUE(wait_until([&] { return script->count("shot:") >= shots + 5; }));
        controller.set_isrunning(false);
        ended.get_future().wait();
        // One line per run: the miss is printed again after a start, but not again within the run,
        // though several passes met it.
        EXPECT_EQ(lines(), static_cast<std::size_t>(run)) << "run " << run;
    }
    loop.stop();
    const std::string line = (dir.path() / "image" / "recogBattle.jpg").string() + "が見つかりません";
    EXPECT_THAT(printed, ::testing::ElementsAre(line, line));
}

}  // namespace
}  // namespace wendrel
