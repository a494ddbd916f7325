// A run that outlives an OBS crash: an OBS Studio of this test's own (the
// shared one of the test run must stay up) is killed during a battle and
// started again 10 s later; the run connects again by itself, and a result
// shown afterwards is counted once, with "win" and "lose" right in OBS.
#include "Controller/state_controller.h"

#include "support/build_machine.h"
#include "support/controller_access.h"
#include "support/frames.h"
#include "support/obs_game.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wendrel {
namespace {

using namespace std::chrono_literals;
using wendrel::testing::GameScreen;
using Clock = std::chrono::steady_clock;

const GameScreen kBattle{.battle = true};
const GameScreen kWin{.win_left = true};

class ObsRestartE2eTest : public testing::ObsGameTest {
protected:
    ObsRestartE2eTest() : ObsGameTest("wendrel-restart-e2e") {}

    std::optional<testing::RealObsSettings> find_obs() override {
        const char* script = std::getenv("WENDREL_OBS_HEADLESS");
        if (script == nullptr || *script == '\0') return std::nullopt;  // skipped, or failed when required
        script_ = script;
        if (!headless("start")) {
            ADD_FAILURE() << "could not start an OBS Studio of the test's own";
            return std::nullopt;
        }
        return testing::RealObsSettings{testing::read_text(own_obs.path() / "port"),
                                        testing::read_text(own_obs.path() / "password")};
    }

    void TearDown() override {
        if (controller) {
            controller->set_isrunning(false);
            if (run_done.valid()) run_done.wait_for(20s);
        }
        ObsGameTest::TearDown();
        loop.stop();
        controller.reset();
        if (!script_.empty()) headless("stop");
    }

    bool headless(const char* command) {
        const std::string line = testing::shell_quoted(script_) + " " + command + " " +
                                 testing::shell_quoted(testing::build_machine_path(own_obs.path())) + " >/dev/null";
        return testing::run_on_build_machine(line, 120s) == 0;
    }

    // The test's own client again, once the restarted OBS identifies clients.
    bool reconnect_helper() {
        obs.reset();
        for (int i = 0; i < 100; ++i) {
            try {
                obs = make_client(settings.password);
                run(obs->connect());
                run(program_scene_check());
                return true;
            } catch (const std::exception&) {
                obs.reset();
                std::this_thread::sleep_for(100ms);
            }
        }
        return false;
    }
    boost::asio::awaitable<void> program_scene_check() { co_await testing::program_scene(*obs); }

    testing::TempDir own_obs;
    std::string script_;
    ConfigModel model;
    testing::CallbackEvents events;
    std::unique_ptr<StateController> controller;
    std::future<void> run_done;
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, RunStatus>> statuses;
};

TEST_F(ObsRestartE2eTest, RunResumesAfterObsIsKilledAndRestarted) {
    model.with_lock([this](ConfigFields& f) {
        f.obs_port = settings.port;
        f.obs_password = settings.password;
        f.obs_source_name = capture;
        f.select_scene_source_name = select_scene;
        f.battle_scene_source_name = battle_scene;
        f.other_scene_source_name = other_scene;
        f.win_count = 2;
        f.lose_count = 3;
    });
    controller = std::make_unique<StateController>(base.path());
    controller->set_context(model);
    events.on_status = [this](std::uint64_t, const RunStatus& s) {
        std::lock_guard<std::mutex> g(mutex);
        statuses.emplace_back(Clock::now(), s);
    };
    controller->set_events(&events);
    show("battle", kBattle);
    auto outcome = std::make_shared<std::promise<void>>();
    run_done = outcome->get_future();
    loop.submit([this] { return controller->startRecognition(); }, [outcome](std::exception_ptr e) {
        if (e) outcome->set_exception(e);
        else outcome->set_value();
    });
    ASSERT_TRUE(eventually([&] { return text_of("time").rfind("19:5", 0) == 0; })) << text_of("time");
    ASSERT_EQ(text_of("win"), "2");

    const auto killed = Clock::now();
    ASSERT_TRUE(headless("kill"));
    obs.reset();
    std::this_thread::sleep_for(10s);
    ASSERT_TRUE(headless("restart"));
    const auto back = Clock::now();
    ASSERT_TRUE(reconnect_helper());

    // Running again, without a second start.
    const auto resumed = [&]() -> std::optional<std::pair<Clock::time_point, int>> {
        std::lock_guard<std::mutex> g(mutex);
        int attempts = 0;
        for (const auto& [at, s] : statuses) {
            if (at < killed) continue;
            if (s.phase == RunStatus::Phase::waiting) ++attempts;
            if (s.phase == RunStatus::Phase::running && attempts > 0) return std::pair{at, attempts};
        }
        return std::nullopt;
    };
    ASSERT_TRUE(eventually([&] { return resumed().has_value(); }, 30s));
    ASSERT_NE(run_done.wait_for(0s), std::future_status::ready);
    const auto [at, attempts] = *resumed();
    const double after_back = std::chrono::duration<double>(at - back).count();
    std::printf("reconnected %.2f s after OBS answered again (%.2f s after the kill), after %d failed attempts\n",
                after_back, std::chrono::duration<double>(at - killed).count(), attempts);
    // The attempt that follows OBS's return comes within the longest wait
    // (10 s, +20 % jitter) and the time an attempt itself takes.
    EXPECT_LE(after_back, 13.0);

    // What the restarted OBS shows again: the tallies and the battle's countdown.
    EXPECT_TRUE(eventually([&] { return text_of("win") == "2" && text_of("lose") == "3"; }))
        << text_of("win") << "/" << text_of("lose");
    EXPECT_TRUE(eventually([&] { return text_of("time").rfind("19:", 0) == 0; })) << text_of("time");

    // A result after the restart is counted once.
    show("win", kWin);
    ASSERT_TRUE(eventually([&] { return model.snapshot().win_count == 3; }));
    EXPECT_TRUE(eventually([&] { return text_of("win") == "3"; })) << text_of("win");
    EXPECT_TRUE(eventually([&] { return scene_now() == other_scene; }));
    std::this_thread::sleep_for(1s);  // more passes on the same result screen
    EXPECT_EQ(model.snapshot().win_count, 3);
    EXPECT_EQ(model.snapshot().lose_count, 3);
    EXPECT_EQ(text_of("lose"), "3");

    controller->set_isrunning(false);
    ASSERT_EQ(run_done.wait_for(20s), std::future_status::ready);
    run_done.get();  // no error
}

}  // namespace
}  // namespace wendrel
