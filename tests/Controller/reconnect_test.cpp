// A recognition run whose link to OBS fails: against the in-process stand-in
// server and the real client, with the waits between attempts taken from the
// real schedule (without jitter) and the timer cut to nothing.
#include "Controller/state_controller.h"

#include "Controller/run/link_faults.h"
#include "Controller/run/reconnect_waits.h"
#include "infrastructure/worker_loop.h"
#include "support/controller_access.h"
#include "support/fake_obs_server.h"
#include "support/frames.h"
#include "support/obs_setup_world.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wendrel {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using wendrel::testing::FakeObsReply;
using wendrel::testing::FakeObsServer;
using wendrel::testing::GameScreen;
using wendrel::testing::Mark;
using wendrel::testing::TempDir;
using wendrel::testing::shot;
using wendrel::testing::wait_until;


// A request as a short text: "shot", "text:<source>=<text>", "scene:<name>".
std::string short_text(const testing::FakeObsRequest& r) {
    if (r.type == "GetSourceScreenshot") return "shot";
    if (r.type == "SetInputSettings")
        return "text:" + std::string(r.data.at("inputName").as_string()) + "=" +
               std::string(r.data.at("inputSettings").as_object().at("text").as_string());
    if (r.type == "SetCurrentProgramScene") return "scene:" + std::string(r.data.at("sceneName").as_string());
    return r.type;
}

// How a run ended: no value for a normal end, else the error's kind and text
// (taken apart on the worker, where it was raised).
struct RunEnd {
    bool link = false;
    ErrorKind kind = ErrorKind::other;
    std::string what;
};
using Outcome = std::optional<RunEnd>;

class ReconnectTest : public ::testing::Test {
protected:
    ReconnectTest() {
        testing::install_game_files(dir.path());
        model.with_lock([this](ConfigFields& f) {
            f.obs_port = server.port_text();
            f.obs_password = "pw";
            f.obs_source_name = "capture";
            f.select_scene_source_name = "sel";
            f.battle_scene_source_name = "bat";
            f.other_scene_source_name = "oth";
        });
        // A wall clock that advances 1 ms at each reading: the countdown
        // always shows 19:59.
        auto micros = std::make_shared<std::atomic<std::int64_t>>(0);
        const StateController::Clock::time_point start(std::chrono::seconds(1'765'000'000));
        // The request time-out is short for the unanswered request's row, but
        // well above what a screenshot of a whole frame takes to arrive in a
        // sanitised build on a busy machine (over 300 ms has been seen).
        const auto factory = [this](asio::any_io_executor ex, const std::string& port, const std::string& pw) {
            return std::make_shared<Obs>(std::move(ex), port, pw, timeouts);
        };
        controller = std::make_unique<StateController>(
            dir.path(), factory, [micros, start] { return start + std::chrono::microseconds(micros->fetch_add(1000) + 1000); });
        controller->set_context(model);
        testing::ControllerAccess::set_link_retry(
            *controller, {.wait =
                              [this](int attempt) {
                                  const auto wait = waits_(attempt);
                                  std::lock_guard<std::mutex> g(mutex);
                                  asked.push_back(wait);
                                  return wait;
                              },
                          .timer = [this](std::chrono::milliseconds) { return timer_runs; }});
        events.on_status = [this](std::uint64_t, const RunStatus& s) {
            std::lock_guard<std::mutex> g(mutex);
            statuses.push_back(s);
        };
        controller->set_events(&events);
    }

    ~ReconnectTest() override {
        controller->set_isrunning(false);
        if (run.valid()) run.wait_for(20s);
        loop.stop();
        controller.reset();
    }

    void start() {
        auto done = std::make_shared<std::promise<Outcome>>();
        run = done->get_future();
        loop.submit([this] { return controller->startRecognition(); }, [done](std::exception_ptr e) {
            Outcome outcome;
            if (e) {
                RunEnd end;
                end.link = is_link_fault(e);
                try {
                    std::rethrow_exception(e);
                } catch (const AppError& error) {
                    end.kind = error.kind();
                    end.what = error.what();
                } catch (const std::exception& error) {
                    end.what = error.what();
                }
                outcome = end;
            }
            done->set_value(outcome);
        });
    }

    Outcome stop() {
        controller->set_isrunning(false);
        EXPECT_EQ(run.wait_for(20s), std::future_status::ready);
        return run.get();
    }

    // What the run sent for the overlay; the lists that the look at OBS's
    // set-up reads after each connect, and the outputs' statuses that a
    // result asks for the match log, are left out.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) {
            if (r.type == "GetInputList" || r.type == "GetSceneList" || r.type == "GetInputSettings" ||
                r.type == "GetRecordStatus" || r.type == "GetStreamStatus")
                continue;
            out.push_back(short_text(r));
        }
        return out;
    }
    std::vector<std::chrono::milliseconds> asked_copy() {
        std::lock_guard<std::mutex> g(mutex);
        return asked;
    }
    std::vector<RunStatus> statuses_copy() {
        std::lock_guard<std::mutex> g(mutex);
        return statuses;
    }

    TempDir dir;
    ConfigModel model;
    // The time limits of the run's clients (read when a client is made).
    ObsTimeouts timeouts{2000ms, 2000ms, 3000ms};
    FakeObsServer server{std::string("pw")};
    testing::CallbackEvents events;
    std::unique_ptr<StateController> controller;
    // The real schedule, without jitter.
    ReconnectWaits waits_{[] { return 0.5; }};
    std::chrono::steady_clock::duration timer_runs = 0ms;
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> asked;
    std::vector<RunStatus> statuses;
    std::future<Outcome> run;
    WorkerLoop loop;
};

// The game as the screenshots show it: the selection screen (entered with
// a second screenshot), then the battle, with a fault at screenshot 3 for the
// rows that break a connection; after it more of the battle and a win.
std::function<FakeObsReply(const json::object&)> game(std::function<std::optional<FakeObsReply>(int)> fault) {
    auto shots = std::make_shared<std::atomic<int>>(0);
    const auto selection = std::make_shared<std::string>(shot({.selection = Mark::full, .picks = {1, 4, -1, -1}}));
    const auto battle = std::make_shared<std::string>(shot({.battle = true}));
    const auto win = std::make_shared<std::string>(shot({.win_left = true}));
    const auto blank = std::make_shared<std::string>(shot({}));
    return [=](const json::object&) {
        const int n = (*shots)++;
        if (auto reply = fault(n)) return *reply;
        if (n <= 1) return FakeObsReply::screenshot(*selection);
        if (n <= 4) return FakeObsReply::screenshot(*battle);
        if (n == 5) return FakeObsReply::screenshot(*win);
        return FakeObsReply::screenshot(*blank);
    };
}

FakeObsReply closing(int code) {
    FakeObsReply r;
    r.close_code = code;
    r.close_reason = "closing " + std::to_string(code);
    return r;
}

struct FaultCase {
    const char* name;
    int refused;                                     // connections refused before the first is accepted
    std::function<std::optional<FakeObsReply>()> at_shot_3;  // the fault of the connection's third screenshot
    std::string password = "pw";
    // Outcome.
    bool goes_on = true;
    int attempts = 1;
    std::vector<std::chrono::milliseconds> waits;
    ErrorKind ends_with = ErrorKind::other;  // when it does not go on
};

class LinkFaultTable : public ReconnectTest, public ::testing::WithParamInterface<FaultCase> {};

const std::vector<std::string> kFirstConnect = {"text:win=0", "text:lose=0", "shot", "scene:sel", "shot",
                                                "shot", "scene:bat", "text:time=19:59"};
// After a reconnect: the tallies, the countdown of the battle under way and
// its scene, then the battle goes on and the win is counted once.
const std::vector<std::string> kAfterReconnect = {"text:win=0", "text:lose=0", "text:time=19:59", "scene:bat",
                                                  "shot", "text:time=19:59", "shot", "text:win=1", "scene:oth"};

TEST_P(LinkFaultTable, RunGoesOnOrEndsAsTheFaultDeserves) {
    const FaultCase& c = GetParam();
    model.with_lock([&](ConfigFields& f) { f.obs_password = c.password; });
    server.refuse_connections(c.refused);
    server.on("GetSourceScreenshot", game([&c](int n) -> std::optional<FakeObsReply> {
                  if (n == 3 && c.at_shot_3) return c.at_shot_3();
                  return std::nullopt;
              }));
    start();

    if (!c.goes_on) {
        ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
        const Outcome end = run.get();
        ASSERT_TRUE(end.has_value());
        EXPECT_FALSE(end->link) << end->what;
        EXPECT_EQ(end->kind, c.ends_with) << end->what;
        EXPECT_FALSE(testing::ControllerAccess::isRunning(*controller));
        EXPECT_EQ(server.connections_accepted(), 1);
        EXPECT_TRUE(asked_copy().empty());
        for (const RunStatus& s : statuses_copy()) EXPECT_NE(s.phase, RunStatus::Phase::waiting);
        return;
    }

    ASSERT_TRUE(wait_until([&] { return model.snapshot().win_count == 1 && server.requests_of("GetSourceScreenshot").size() >= 8; }))
        << ::testing::PrintToString(sent());
    const Outcome end = stop();
    EXPECT_FALSE(end.has_value()) << end->what;
    EXPECT_EQ(server.connections_accepted(), c.attempts);
    EXPECT_THAT(asked_copy(), ElementsAreArray(c.waits));
    EXPECT_EQ(testing::ControllerAccess::state(*controller), ScreenState::OTHER);
    EXPECT_EQ(model.snapshot().win_count, 1);
    EXPECT_EQ(model.snapshot().lose_count, 0);

    std::vector<std::string> expected;
    if (c.at_shot_3) {
        expected = kFirstConnect;
        expected.push_back("shot");  // the one that fails
        expected.insert(expected.end(), kAfterReconnect.begin(), kAfterReconnect.end());
    } else {
        // Reached only after the refusals: the tallies, nothing else to restore.
        expected = {"text:win=0", "text:lose=0"};
        expected.insert(expected.end(), kFirstConnect.begin() + 2, kFirstConnect.end());
        expected.insert(expected.end(), {"shot", "text:time=19:59"});
        expected.insert(expected.end(), kAfterReconnect.begin() + 4, kAfterReconnect.end());
    }
    const auto all = sent();
    ASSERT_GE(all.size(), expected.size()) << ::testing::PrintToString(all);
    EXPECT_THAT(std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(expected.size())),
                ElementsAreArray(expected));

    // The statuses: connecting, then a wait per failed attempt, each after a
    // connecting, with its reason; running at the end.
    const auto seen = statuses_copy();
    int waiting = 0;
    for (const RunStatus& s : seen) {
        if (s.phase != RunStatus::Phase::waiting) continue;
        ++waiting;
        EXPECT_EQ(s.attempt, waiting);
        EXPECT_FALSE(s.reason.empty());
        // Refused from the start, OBS was never reached; else it was lost.
        const std::string text = status_text(s);
        if (c.at_shot_3)
            EXPECT_THAT(text, ::testing::StartsWith("OBSとの接続が切れました。")) << text;
        else
            EXPECT_THAT(text, ::testing::StartsWith("OBSに接続できません（ポート" + server.port_text() + "）。"))
                << text;
    }
    EXPECT_EQ(waiting, static_cast<int>(c.waits.size()));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().phase, RunStatus::Phase::connecting);
    EXPECT_EQ(seen.back().phase, RunStatus::Phase::running);
}

FakeObsReply dropping() {
    FakeObsReply r;
    r.drop_connection = true;
    return r;
}
FakeObsReply unanswered() {
    FakeObsReply r;
    r.no_answer = true;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LinkFaultTable,
    ::testing::Values(
        FaultCase{"RefusedThreeTimesThenAccepted", 3, nullptr, "pw", true, 4, {1000ms, 2000ms, 4000ms}},
        FaultCase{"RefusedFiveTimesThenEveryTenSeconds", 5, nullptr, "pw", true, 6,
                  {1000ms, 2000ms, 4000ms, 8000ms, 10000ms}},
        FaultCase{"ClosedMidPassWith1000", 0, [] { return closing(1000); }, "pw", true, 2, {1000ms}},
        FaultCase{"ClosedMidPassWith1001", 0, [] { return closing(1001); }, "pw", true, 2, {1000ms}},
        FaultCase{"CutMidPassWithoutClose1006", 0, dropping, "pw", true, 2, {1000ms}},
        FaultCase{"ClosedWith4000Unknown", 0, [] { return closing(4000); }, "pw", true, 2, {1000ms}},
        FaultCase{"RequestNeverAnswered", 0, unanswered, "pw", true, 2, {1000ms}},
        FaultCase{"WrongPassword4009", 0, nullptr, "wrong", false, 1, {}, ErrorKind::wrong_password},
        FaultCase{"UnsupportedRpc4010", 0, [] { return closing(4010); }, "pw", false, 1, {}, ErrorKind::kicked},
        FaultCase{"SessionInvalidated4011", 0, [] { return closing(4011); }, "pw", false, 1, {}, ErrorKind::kicked},
        FaultCase{"InvalidFieldValue4005", 0, [] { return closing(4005); }, "pw", false, 1, {}, ErrorKind::kicked}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// OBS refuses the screenshot for a while (not ready while it starts or
// switches scene collection, or the source is gone) and then gives images
// again: the refused passes are skipped on the same connection, the state,
// the counts and the countdown carry on, and the status names the cause
// until the images come back.
struct RefusalCase {
    const char* name;
    int refusals;  // screenshots refused from the connection's fourth on
    FakeObsReply refusal;
    std::string status;  // the status text while refused
};

class RefusedScreenshotTable : public ReconnectTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedScreenshotTable, RunSkipsThePassAndGoesOn) {
    const RefusalCase& c = GetParam();
    // The game of `game`, its screenshots from the fourth on after the refusals.
    auto requests = std::make_shared<std::atomic<int>>(0);
    auto screens = game([](int) { return std::nullopt; });
    server.on("GetSourceScreenshot", [=](const json::object& data) {
        const int n = (*requests)++;
        if (n >= 3 && n < 3 + c.refusals) return c.refusal;
        return screens(data);
    });
    start();

    ASSERT_TRUE(wait_until([&] { return model.snapshot().win_count == 1; })) << ::testing::PrintToString(sent());
    const Outcome end = stop();
    EXPECT_FALSE(end.has_value()) << end->what;
    EXPECT_EQ(server.connections_accepted(), 1);
    EXPECT_TRUE(asked_copy().empty());
    EXPECT_EQ(testing::ControllerAccess::state(*controller), ScreenState::OTHER);
    EXPECT_EQ(model.snapshot().win_count, 1);
    EXPECT_EQ(model.snapshot().lose_count, 0);

    // The battle and its countdown go on from before the refusals, nothing
    // restored, the win counted once.
    std::vector<std::string> expected = kFirstConnect;
    expected.insert(expected.end(), static_cast<std::size_t>(c.refusals), "shot");
    expected.insert(expected.end(), {"shot", "text:time=19:59", "shot", "text:time=19:59", "shot", "text:win=1",
                                     "scene:oth"});
    const auto all = sent();
    ASSERT_GE(all.size(), expected.size()) << ::testing::PrintToString(all);
    EXPECT_THAT(std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(expected.size())),
                ElementsAreArray(expected));

    // The status names the refusal while it lasts, then shows the battle
    // again, as before it.
    std::vector<std::string> texts;
    for (const RunStatus& s : statuses_copy()) texts.push_back(status_text(s));
    ASSERT_GE(texts.size(), 6u) << ::testing::PrintToString(texts);
    EXPECT_THAT(std::vector<std::string>(texts.begin(), texts.begin() + 6),
                ElementsAreArray({std::string("OBSに接続しています…"), std::string("起動中"),
                                  std::string("起動中 — 選出画面"), std::string("起動中 — 対戦中 19:59"), c.status,
                                  std::string("起動中 — 対戦中 19:59")}));
    EXPECT_EQ(statuses_copy()[4].phase, RunStatus::Phase::refused);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedScreenshotTable,
    ::testing::Values(
        RefusalCase{"NotReady207ForThreePasses", 3,
                    FakeObsReply::failure(207, "OBS is not ready to perform the request."),
                    "ソース「capture」の画像を取得できません — OBSの応答: OBS is not ready to perform the request."},
        RefusalCase{"NoSuchSource600Once", 1, FakeObsReply::failure(600, ""),
                    "ソース「capture」の画像を取得できません — OBSの応答: コード600"},
        RefusalCase{"SourceShowsNothing702Twice", 2, FakeObsReply::failure(702, "Failed to render"),
                    "ソース「capture」の画像を取得できません — OBSの応答: Failed to render"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Stop ends a wait at once: the wait is a timer the worker awaits, here one
// that would run for an hour.
TEST_F(ReconnectTest, StopEndsAWaitAtOnce) {
    timer_runs = std::chrono::hours(1);
    server.refuse_connections(1000);
    server.on("GetSourceScreenshot", game([](int) { return std::nullopt; }));
    start();
    ASSERT_TRUE(wait_until([&] { return !asked_copy().empty(); }));
    const auto asked_to_stop = std::chrono::steady_clock::now();
    const Outcome end = stop();
    std::printf("the run ended %.1f ms after the stop during its wait\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked_to_stop).count());
    EXPECT_FALSE(end.has_value());
    EXPECT_EQ(server.connections_accepted(), 1);
    EXPECT_EQ(asked_copy().size(), 1u);
}

// A new Start during the wait of an older run ends that wait: the new run
// connects without waiting out the hour.
TEST_F(ReconnectTest, NewStartEndsTheWaitOfTheOlderRun) {
    timer_runs = std::chrono::hours(1);
    server.refuse_connections(1);
    server.on("GetSourceScreenshot", game([](int) { return std::nullopt; }));
    start();
    ASSERT_TRUE(wait_until([&] { return !asked_copy().empty(); }));
    auto older = std::move(run);
    start();
    ASSERT_EQ(older.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(older.get().has_value());
    ASSERT_TRUE(wait_until([&] { return server.requests_of("GetSourceScreenshot").size() >= 2; }));
    EXPECT_EQ(server.connections_accepted(), 2);
    EXPECT_FALSE(stop().has_value());
}

// Stop ends a connect in progress at once, as it ends a wait: OBS accepts
// the connection and then stands still, in the WebSocket upgrade or before
// its Hello. The time limits are a minute here, so only the Stop can end the
// attempt; the run then ends without an error, without a wait and without a
// second attempt, and its connection is closed.
class StalledConnect : public ReconnectTest, public ::testing::WithParamInterface<FakeObsServer::Stall> {};

TEST_P(StalledConnect, StopEndsItAtOnce) {
    timeouts = {60s, 60s, 60s};
    server.stall_connections(GetParam());
    server.on("GetSourceScreenshot", game([](int) { return std::nullopt; }));
    start();
    ASSERT_TRUE(server.wait_for_connection_count(1, 20s));
    std::this_thread::sleep_for(100ms);  // the client now waits for the upgrade's answer or the Hello
    ASSERT_EQ(run.wait_for(0s), std::future_status::timeout);

    const auto asked_to_stop = std::chrono::steady_clock::now();
    controller->set_isrunning(false);
    // A generous bound: the stop is one posted step on the worker.
    ASSERT_EQ(run.wait_for(2s), std::future_status::ready);
    std::printf("the run ended %.1f ms after the stop during its connect\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked_to_stop).count());
    const Outcome end = run.get();
    EXPECT_FALSE(end.has_value()) << end->what;
    EXPECT_FALSE(testing::ControllerAccess::isRunning(*controller));
    EXPECT_TRUE(server.wait_for_connection_count(0, 20s));
    EXPECT_EQ(server.connections_accepted(), 1);
    EXPECT_TRUE(asked_copy().empty());
    EXPECT_TRUE(server.requests().empty());
    for (const RunStatus& s : statuses_copy()) EXPECT_EQ(s.phase, RunStatus::Phase::connecting) << status_text(s);
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledConnect,
                         ::testing::Values(FakeObsServer::Stall::upgrade, FakeObsServer::Stall::hello),
                         [](const ::testing::TestParamInfo<FakeObsServer::Stall>& info) {
                             return std::string(info.param == FakeObsServer::Stall::upgrade ? "InTheUpgrade"
                                                                                             : "BeforeHello");
                         });

// A new Start during the stalled connect of an older run ends that connect:
// the new run connects without waiting for the older one's time limits.
TEST_F(ReconnectTest, NewStartEndsTheStalledConnectOfTheOlderRun) {
    timeouts = {60s, 60s, 60s};
    server.stall_connections(FakeObsServer::Stall::hello);
    server.on("GetSourceScreenshot", game([](int) { return std::nullopt; }));
    start();
    ASSERT_TRUE(server.wait_for_connection_count(1, 20s));
    server.stall_connections(FakeObsServer::Stall::none);
    auto older = std::move(run);
    start();
    ASSERT_EQ(older.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(older.get().has_value());
    ASSERT_TRUE(wait_until([&] { return server.requests_of("GetSourceScreenshot").size() >= 2; }));
    EXPECT_EQ(server.connections_accepted(), 2);
    EXPECT_FALSE(stop().has_value());
}

// Counter changes while the run waits change the model only; the next
// connect brings them to OBS.
TEST_F(ReconnectTest, CounterChangesDuringAWaitReachObsAtTheReconnect) {
    timer_runs = std::chrono::hours(1);
    server.refuse_connections(1000);
    server.on("GetSourceScreenshot", game([](int) { return std::nullopt; }));
    start();
    ASSERT_TRUE(wait_until([&] { return !asked_copy().empty(); }));
    std::promise<void> counted;
    loop.submit([this] { return controller->increment_lose(); }, [&](std::exception_ptr) { counted.set_value(); });
    counted.get_future().wait();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(model.snapshot().lose_count, 1);

    // OBS is back; the next attempt (here started by hand) connects.
    server.refuse_connections(0);
    auto older = std::move(run);
    start();
    ASSERT_EQ(older.wait_for(20s), std::future_status::ready);
    ASSERT_TRUE(wait_until([&] { return server.requests().size() >= 3; }));
    const auto all = sent();
    EXPECT_THAT(std::vector<std::string>(all.begin(), all.begin() + 2), ElementsAreArray({"text:win=0", "text:lose=1"}));
}

// After each connect the run looks at what OBS has; what lacks shows in
// every running status of that connection, and the run goes on as before.
TEST_F(ReconnectTest, WhatObsLacksShowsInTheRunningStatusAfterEachConnect) {
    auto world = std::make_shared<testing::ObsSetupWorld>();
    world->add_scene("sel");
    world->add_scene("bat");
    world->add_input("capture", "v4l2_input");
    world->add_input("lose", "text_ft2_source_v2");
    world->add_input("time", "text_ft2_source_v2");
    testing::ObsSetupWorld::serve(world, server);
    server.on("GetSourceScreenshot",
              game([](int n) -> std::optional<FakeObsReply> { return n == 3 ? std::optional(dropping()) : std::nullopt; }));
    start();
    ASSERT_TRUE(wait_until([&] { return model.snapshot().win_count == 1; }));
    EXPECT_FALSE(stop().has_value());

    EXPECT_EQ(server.connections_accepted(), 2);
    EXPECT_EQ(server.requests_of("GetInputList").size(), 2u);
    int running = 0;
    for (const RunStatus& s : statuses_copy()) {
        if (s.phase != RunStatus::Phase::running) continue;
        ++running;
        EXPECT_EQ(s.obs_setup, "OBSにテキストソース「win」ほか1件がありません");
        EXPECT_THAT(status_text(s), ::testing::EndsWith(" — OBSにテキストソース「win」ほか1件がありません"));
    }
    EXPECT_GE(running, 2);
    // The overlay's requests are those of a run without the look.
    const auto all = sent();
    ASSERT_GE(all.size(), 2u);
    EXPECT_THAT(std::vector<std::string>(all.begin(), all.begin() + 2), ElementsAreArray({"text:win=0", "text:lose=0"}));
}

}  // namespace
}  // namespace wendrel
