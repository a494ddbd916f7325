// A whole recognition run against the real OBS Studio of the test run: an
// image input shows the game's screens one after another, the controller
// watches it, and OBS ends up with the scenes and texts of each phase.
#include "Controller/state_controller.h"

#include "support/build_machine.h"
#include "support/frames.h"
#include "support/obs_game.h"

#include <opencv2/core.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <vector>

namespace wendrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::StartsWith;
using wendrel::testing::GameScreen;
using wendrel::testing::Mark;

const GameScreen kSelection{.selection = Mark::full, .picks = {1, 4, 0, 5}};
const GameScreen kBattle{.battle = true};
// The result screen no longer shows the battle mark, so it is counted once
// however long it stays.
const GameScreen kWin{.win_left = true};
const GameScreen kLoss{.win_right = true};
constexpr int kColourTolerance = 24;  // two JPEG round trips

// What the run last told of the screen it sees, heard on the worker thread.
class SightEvents : public ControllerEvents {
public:
    void count_changed() override {}
    void match_log_failed(std::exception_ptr) override {}
    void run_status(std::uint64_t, const RunStatus& status) override {
        if (status.phase != RunStatus::Phase::running) return;
        const std::lock_guard lock(mutex_);
        screen_ = status.sight.screen;
    }
    RunSight::Screen screen() const {
        const std::lock_guard lock(mutex_);
        return screen_;
    }

private:
    mutable std::mutex mutex_;
    RunSight::Screen screen_ = RunSight::Screen::none;
};

class RecognitionRunE2eTest : public testing::ObsGameTest {
protected:
    RecognitionRunE2eTest() : ObsGameTest("wendrel-run-e2e") {}

    void SetUp() override {
        ObsGameTest::SetUp();
        if (IsSkipped() || HasFailure()) return;
        model.with_lock([this](ConfigFields& f) {
            f.obs_port = settings.port;
            f.obs_password = settings.password;
            f.obs_source_name = capture;
            f.select_scene_source_name = select_scene;
            f.battle_scene_source_name = battle_scene;
            f.other_scene_source_name = other_scene;
            f.battle_time_minutes = 20;
        });
        controller = std::make_unique<StateController>(base.path());
        controller->set_context(model);
        controller->set_events(&events);
    }

    // Whether the run's last pass ended on `screen`. The next screen is shown
    // only once the run has seen this one; the scene does not tell: the run
    // leaves the selection for the battle scene on the first frame without
    // the selection mark, which may be the empty picture OBS draws while the
    // image input loads the next file, and a result shown before the run has
    // seen the battle is rightly not counted.
    bool run_sees(RunSight::Screen screen) { return events.screen() == screen; }

    void TearDown() override {
        if (controller) {
            controller->set_isrunning(false);
            if (run_done.valid()) run_done.wait_for(10s);
        }
        ObsGameTest::TearDown();
        loop.stop();
        controller.reset();
    }

    ConfigModel model;
    SightEvents events;
    // Starts the recognition run on the worker; its end (or error) in run_done.
    void start_run() {
        auto outcome = std::make_shared<std::promise<void>>();
        run_done = outcome->get_future();
        loop.submit([this] { return controller->startRecognition(); },
                    [outcome](std::exception_ptr e) {
                        if (e) outcome->set_exception(e);
                        else outcome->set_value();
                    });
    }

    std::unique_ptr<StateController> controller;
    std::future<void> run_done;
};

TEST_F(RecognitionRunE2eTest, SelectionBattleWinThenSelectionBattleLoss) {
    start_run();
    const auto run_failed = [this] { return run_done.wait_for(0s) == std::future_status::ready; };

    // Selection: the select scene, both party crops and the strip of four picks.
    show("selection", kSelection);
    ASSERT_TRUE(eventually([&] { return scene_now() == select_scene || run_failed(); }));
    ASSERT_FALSE(run_failed());
    ASSERT_TRUE(eventually([&] { return fs::exists(base / "output/outputSensyutu.jpg"); }));
    {
        const auto regions = testing::game_regions();
        const cv::Mat my_party = testing::read_image(base / "output/myParty.jpg");
        EXPECT_EQ(my_party.size(), testing::to_rect(regions.at("myPokemon")).size());
        const cv::Mat opo_party = testing::read_image(base / "output/opoParty.jpg");
        EXPECT_EQ(opo_party.size(), testing::to_rect(regions.at("opoPokemon")).size());

        const cv::Mat strip = testing::read_image(base / "output/outputSensyutu.jpg");
        ASSERT_EQ(strip.size(), cv::Size(1845, 101));
        const int slots[4] = {1, 4, 0, 5};
        for (int i = 0; i < 4; ++i) {
            const cv::Scalar mean = cv::mean(strip(cv::Rect(461 * i + 20, 20, 40, 40)));
            const cv::Scalar want = testing::slot_colour(slots[i]);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean[c], want[c], kColourTolerance) << "cell " << i;
        }
    }

    // Battle: the battle scene and a running countdown.
    show("battle", kBattle);
    ASSERT_TRUE(eventually([&] { return text_of("time").rfind("19:5", 0) == 0; }));
    EXPECT_EQ(scene_now(), battle_scene);

    // A win: counted, shown in "win", and the other scene.
    show("win", kWin);
    ASSERT_TRUE(eventually([&] { return model.snapshot().win_count == 1; }));
    EXPECT_TRUE(eventually([&] { return scene_now() == other_scene; }));
    EXPECT_EQ(text_of("win"), "1");

    // Selection, battle and a loss.
    show("selection", kSelection);
    ASSERT_TRUE(eventually([&] { return run_sees(RunSight::Screen::selection); }));
    EXPECT_EQ(scene_now(), select_scene);
    show("battle", kBattle);
    ASSERT_TRUE(eventually([&] { return run_sees(RunSight::Screen::battle); }));
    EXPECT_EQ(scene_now(), battle_scene);
    show("loss", kLoss);
    ASSERT_TRUE(eventually([&] { return model.snapshot().lose_count == 1; }));
    EXPECT_TRUE(eventually([&] { return scene_now() == other_scene; }));
    EXPECT_EQ(text_of("lose"), "1");
    EXPECT_EQ(model.snapshot().win_count, 1);

    controller->set_isrunning(false);
    ASSERT_EQ(run_done.wait_for(10s), std::future_status::ready);
    run_done.get();  // no error
}

// The match log and the chapters tied to OBS's own recording: a match
// played while OBS does not record has empty timecodes and no chapter; two
// matches recorded have the recording's timecode in their lines and a
// chapter each, in one section that begins at 00:00:00. A log of the older
// columns is kept whole.
class RecordedMatchesE2eTest : public RecognitionRunE2eTest {
protected:
    boost::json::object call(const std::string& type, const std::string& data = "{}") {
        const Obs::Response r = run(obs->request(type, data));
        EXPECT_TRUE(r.ok) << type << ": " << r.code << " " << r.comment;
        return boost::json::parse(r.response_data_json).as_object();
    }
    std::optional<ObsOutputStatus> record_status() {
        const Obs::Response r = run(obs->request("GetRecordStatus", "{}"));
        boost::json::object d;
        d["requestStatus"] = boost::json::object{{"result", r.ok}};
        d["responseData"] = boost::json::parse(r.response_data_json);
        return read_output_status(d);
    }
    void play(const std::string& selection_name, bool won) {
        show(selection_name, kSelection);
        ASSERT_TRUE(eventually([&] { return run_sees(RunSight::Screen::selection); }));
        EXPECT_EQ(scene_now(), select_scene);
        show("battle", kBattle);
        ASSERT_TRUE(eventually([&] { return run_sees(RunSight::Screen::battle); }));
        EXPECT_EQ(scene_now(), battle_scene);
        const auto before = model.snapshot();
        show(won ? "win" : "loss", won ? kWin : kLoss);
        ASSERT_TRUE(eventually([&] {
            const auto now = model.snapshot();
            return now.win_count + now.lose_count == before.win_count + before.lose_count + 1;
        }));
        ASSERT_TRUE(eventually([&] { return scene_now() == other_scene; }));
    }
    // The CSV's lines split at the commas (no field is quoted).
    std::vector<std::vector<std::string>> rows() {
        std::vector<std::vector<std::string>> out;
        std::istringstream in(testing::read_text(base / "history/results.csv"));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::vector<std::string> fields;
            std::size_t at = 0;
            for (std::size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1)
                fields.push_back(line.substr(at, comma - at));
            fields.push_back(line.substr(at));
            out.push_back(fields);
        }
        return out;
    }
    static int seconds_of(const std::string& hhmmss) {
        return std::stoi(hhmmss.substr(0, 2)) * 3600 + std::stoi(hhmmss.substr(3, 2)) * 60 + std::stoi(hhmmss.substr(6, 2));
    }
    void TearDown() override {
        if (recording_) run(obs->request("StopRecord", "{}"));
        // What the test wrote, for a look by hand (WENDREL_E2E_KEEP names a folder).
        if (const char* keep = std::getenv("WENDREL_E2E_KEEP"); keep != nullptr && fs::exists(base / "history")) {
            fs::create_directories(keep);
            fs::copy(base / "history", keep, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
        }
        RecognitionRunE2eTest::TearDown();
    }

    bool recording_ = false;
};

TEST_F(RecordedMatchesE2eTest, RecordTimeWhileRecordingAndTheChaptersOfTwoRecordedMatches) {
    const std::string older = "date_time,result,battle_length,picks,win_count,lose_count\r\n"
                              "2026-12-16T19:22:05+09:00,win,07:42,3 1 6 2,1,0\r\n";
    testing::write_text(base / "history/results.csv", older);
    const fs::path recordings = base / "recordings";
    fs::create_directories(recordings);
    boost::json::object where;
    where["parameterCategory"] = "SimpleOutput";
    where["parameterName"] = "FilePath";
    // As OBS names the folder (under Wine, by its Unix name).
    where["parameterValue"] = testing::build_machine_path(recordings);
    call("SetProfileParameter", boost::json::serialize(where));
    ASSERT_FALSE(record_status().value_or(ObsOutputStatus{}).active) << "OBS records already";

    start_run();

    // Not recording: the line's timecodes are empty, and no chapter.
    play("selection", true);
    ASSERT_TRUE(eventually([&] { return rows().size() == 2; }));
    EXPECT_EQ(rows()[0].size(), 8u);
    EXPECT_EQ(rows()[1][6], "");
    EXPECT_EQ(rows()[1][7], "");
    EXPECT_FALSE(fs::exists(base / "history/chapters.txt"));
    // The older file is kept whole beside it.
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(base / "history"))
        if (e.path().filename().string().rfind("results-", 0) == 0) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(std::regex_match(kept[0].filename().string(), std::regex(R"(results-\d{4}-\d\d-\d\d\.csv)")));
    EXPECT_EQ(testing::read_text(kept[0]), older);

    // Recording: its timecode advances.
    call("StartRecord");
    recording_ = true;
    ASSERT_TRUE(eventually([&] {
        const auto s = record_status();
        return s && s->active && s->timecode >= 1500ms;
    }));

    play("selection", true);
    play("selection", false);
    ASSERT_TRUE(eventually([&] { return rows().size() == 4; }));
    const auto lines = rows();
    for (int i : {2, 3}) {
        SCOPED_TRACE(i);
        ASSERT_EQ(lines[i].size(), 8u);
        EXPECT_TRUE(std::regex_match(lines[i][6], std::regex(R"(\d\d:\d\d:\d\d)"))) << lines[i][6];
        EXPECT_EQ(lines[i][7], "");  // not streaming
    }
    EXPECT_GE(seconds_of(lines[2][6]), 1);
    EXPECT_GT(seconds_of(lines[3][6]), seconds_of(lines[2][6]));
    const std::optional<ObsOutputStatus> now = record_status();
    ASSERT_TRUE(now && now->active);
    EXPECT_LE(seconds_of(lines[3][6]), now->timecode.count() / 1000);

    const std::string chapters = testing::read_text(base / "history/chapters.txt");
    std::cout << "history/chapters.txt:\n" << chapters << "history/results.csv:\n"
              << testing::read_text(base / "history/results.csv");
    const std::regex form("録画 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n"
                          "00:00:00 開始\r\n"
                          "(\\d\\d:\\d\\d:\\d\\d) 第2戦 勝ち（2勝0敗）\r\n"
                          "(\\d\\d:\\d\\d:\\d\\d) 第3戦 負け（2勝1敗）\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(chapters, m, form)) << chapters;
    // Each chapter begins before its result, at the selection screen.
    EXPECT_LE(seconds_of(m[1]), seconds_of(lines[2][6]));
    EXPECT_LE(seconds_of(m[2]), seconds_of(lines[3][6]));
    EXPECT_GT(seconds_of(m[2]), seconds_of(lines[2][6]) - 1);

    controller->set_isrunning(false);
    ASSERT_EQ(run_done.wait_for(10s), std::future_status::ready);
    run_done.get();
    call("StopRecord");
    recording_ = false;
}

}  // namespace
}  // namespace wendrel
