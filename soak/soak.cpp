// Soak: the controller (no window) runs against the in-process stand-in for
// OBS for a given number of passes while the game's screens go round, and the
// process's resident memory, open descriptors and threads are watched.
//
//   wendrel_soak [passes]      (default 10000)
//
// The screens cycle through blank, the selection screen (entered, kept),
// the wait before the battle, a long battle and its result (a win and a loss
// in turn). The run is stopped and started again every 1000 passes, so each
// soak also goes through many connections; and every 300 screenshots the
// stand-in breaks the link instead of answering (cut without a close, or a
// close with 1001 "going away", in turn), which the run must weather by
// connecting again by itself. Exit status 1 when, after the
// warm-up (the first tenth of the passes), the descriptors or threads grow,
// or the resident memory grows by more than 10 %, or when the "win" and
// "lose" texts in OBS or the model's counts differ from the number of
// results shown.
#include "Controller/state_controller.h"
#include "Models/config_model.h"
#include "infrastructure/worker_loop.h"
#include "support/fake_obs_server.h"
#include "support/frames.h"
#include "support/temp_dir.h"

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using wendrel::testing::GameScreen;
using wendrel::testing::Mark;

struct Sample {
    long passes = 0;
    long rss_kb = 0;
    long fds = 0;
    long threads = 0;
};

long status_field(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
    return -1;
}

Sample sample(long passes) {
    Sample s;
    s.passes = passes;
    s.rss_kb = status_field("VmRSS");
    s.threads = status_field("Threads");
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        ++s.fds;
    return s;
}

// The screens in the order the screenshots show them, and which ones are a
// result. The selection entry takes two screenshots in one pass.
struct Cycle {
    enum class Result { none, win, loss };
    struct Step {
        std::string data_url;
        Result result = Result::none;
        bool entry_second_shot = false;
    };
    std::vector<Step> steps;

    Cycle() {
        const GameScreen blank{};
        const GameScreen selection{.selection = Mark::full, .picks = {1, 4, 0, 2}};
        const GameScreen battle{.battle = true};
        const GameScreen win{.battle = true, .win_left = true};
        const GameScreen loss{.battle = true, .win_right = true};
        const auto url = [](const GameScreen& s) { return wendrel::testing::jpeg_data_url(wendrel::testing::render_screen(s)); };
        const std::string blank_url = url(blank), selection_url = url(selection), battle_url = url(battle);
        for (const Result result : {Result::win, Result::loss}) {
            steps.push_back({blank_url});
            steps.push_back({blank_url});
            steps.push_back({selection_url});        // entry
            steps.push_back({selection_url, Result::none, true});
            steps.push_back({selection_url});        // stays, strip rewritten
            steps.push_back({blank_url});            // before the battle
            for (int i = 0; i < 30; ++i) steps.push_back({battle_url});
            steps.push_back({result == Result::win ? url(win) : url(loss), result});
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    long target = 10000;
    if (argc > 1) {
        const std::string_view text(argv[1]);
        if (std::from_chars(text.data(), text.data() + text.size(), target).ec != std::errc{} || target < 100) {
            std::fprintf(stderr, "usage: %s [passes >= 100]\n", argv[0]);
            return 2;
        }
    }
    const long warm_up = target / 10;
    constexpr long kRestartEvery = 1000;
    constexpr long kSampleEvery = 100;
    constexpr long kDropEvery = 300;  // screenshots

    const Cycle cycle;
    wendrel::testing::TempDir base;
    wendrel::testing::install_game_files(base.path());

    std::mutex mutex;  // guards what the server's handlers share with main
    std::size_t next_step = 0;
    long passes = 0;
    long wins_shown = 0, losses_shown = 0;
    long shots = 0, drops = 0;
    std::map<std::string, std::string> texts;

    wendrel::testing::FakeObsServer server;
    server.on("GetSourceScreenshot", [&](const json::object&) {
        std::lock_guard<std::mutex> lock(mutex);
        if (++shots % kDropEvery == 0) {
            // The link breaks; the screen stays for the pass made again.
            wendrel::testing::FakeObsReply broken;
            if (drops++ % 2 == 0) {
                broken.drop_connection = true;
            } else {
                broken.close_code = 1001;
                broken.close_reason = "going away";
            }
            return broken;
        }
        const Cycle::Step& step = cycle.steps[next_step];
        next_step = (next_step + 1) % cycle.steps.size();
        if (!step.entry_second_shot) ++passes;
        if (step.result == Cycle::Result::win) ++wins_shown;
        if (step.result == Cycle::Result::loss) ++losses_shown;
        return wendrel::testing::FakeObsReply::screenshot(step.data_url);
    });
    server.on("SetInputSettings", [&](const json::object& data) {
        std::lock_guard<std::mutex> lock(mutex);
        texts[std::string(data.at("inputName").as_string())] =
            std::string(data.at("inputSettings").as_object().at("text").as_string());
        return wendrel::testing::FakeObsReply{};
    });
    const auto passes_now = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return passes;
    };

    wendrel::ConfigFields fields;
    fields.obs_port = server.port_text();
    fields.obs_source_name = "capture";
    fields.select_scene_source_name = "選出";
    fields.battle_scene_source_name = "対戦";
    fields.other_scene_source_name = "その他";
    wendrel::ConfigModel model(fields);

    auto loop = std::make_unique<wendrel::WorkerLoop>();
    auto controller = std::make_unique<wendrel::StateController>(base.path());
    controller->set_context(model);

    std::vector<Sample> samples;
    std::string failure;
    const auto started = std::chrono::steady_clock::now();
    long next_sample = 0;
    std::printf("%8s %10s %6s %8s\n", "passes", "rss_kb", "fds", "threads");
    while (failure.empty() && passes_now() < target) {
        // One run of up to kRestartEvery passes.
        std::promise<std::string> ended;
        controller->set_isrunning(true);
        loop->submit([&] { return controller->startRecognition(); },
                     [&ended](std::exception_ptr e) {
                         std::string what;
                         if (e) {
                             try {
                                 std::rethrow_exception(e);
                             } catch (const std::exception& error) {
                                 what = error.what();
                                 if (what.empty()) what = "an error without a message";
                             } catch (...) {
                                 what = "an unknown error";
                             }
                         }
                         ended.set_value(what);
                     });
        auto run_end = ended.get_future();
        const long stop_at = std::min(target, (passes_now() / kRestartEvery + 1) * kRestartEvery);
        while (passes_now() < stop_at) {
            if (run_end.wait_for(20ms) == std::future_status::ready) break;
            const long now = passes_now();
            if (now >= next_sample) {
                // The stand-in keeps every request it gets; that record is
                // no part of what is measured.
                server.clear_requests();
                samples.push_back(sample(now));
                const Sample& s = samples.back();
                std::printf("%8ld %10ld %6ld %8ld\n", s.passes, s.rss_kb, s.fds, s.threads);
                std::fflush(stdout);
                next_sample = (now / kSampleEvery + 1) * kSampleEvery;
            }
        }
        controller->set_isrunning(false);
        if (run_end.wait_for(60s) != std::future_status::ready) {
            failure = "the run did not end within 60 s of Stop";
            break;
        }
        if (std::string error = run_end.get(); !error.empty()) failure = "the run ended with an error: " + error;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    samples.push_back(sample(passes_now()));

    // Figures after the warm-up.
    Sample base_sample{};
    bool have_base = false;
    Sample peak{};
    for (const Sample& s : samples) {
        if (s.passes < warm_up) continue;
        if (!have_base) {
            base_sample = s;
            peak = s;
            have_base = true;
        }
        peak.rss_kb = std::max(peak.rss_kb, s.rss_kb);
        peak.fds = std::max(peak.fds, s.fds);
        peak.threads = std::max(peak.threads, s.threads);
    }
    const Sample last = samples.back();
    long wins = 0, losses = 0, links_broken = 0;
    std::string win_text, lose_text;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wins = wins_shown;
        losses = losses_shown;
        links_broken = drops;
        win_text = texts.count("win") ? texts["win"] : "(none)";
        lose_text = texts.count("lose") ? texts["lose"] : "(none)";
    }
    const auto counts = model.snapshot();

    std::printf("\npasses %ld in %.0f s (%.1f ms a pass), runs of up to %ld passes\n", last.passes, seconds,
                1000.0 * seconds / std::max(1L, last.passes), kRestartEvery);
    std::printf("after warm-up (%ld passes): rss %ld -> %ld kB (peak %ld), fds %ld -> %ld (peak %ld), "
                "threads %ld -> %ld (peak %ld)\n",
                warm_up, base_sample.rss_kb, last.rss_kb, peak.rss_kb, base_sample.fds, last.fds, peak.fds,
                base_sample.threads, last.threads, peak.threads);
    std::printf("results shown: %ld wins, %ld losses; OBS texts: win \"%s\", lose \"%s\"; model %lld/%lld\n",
                wins, losses, win_text.c_str(), lose_text.c_str(), static_cast<long long>(counts.win_count),
                static_cast<long long>(counts.lose_count));
    std::printf("links broken: %ld; connections: %d\n", links_broken, server.connections_accepted());

    if (failure.empty() && !have_base) failure = "no sample after the warm-up";
    if (failure.empty() && peak.rss_kb > base_sample.rss_kb + base_sample.rss_kb / 10)
        failure = "resident memory grew by more than 10 % after the warm-up";
    if (failure.empty() && (peak.fds > base_sample.fds || last.fds > base_sample.fds))
        failure = "open descriptors grew after the warm-up";
    if (failure.empty() && (peak.threads > base_sample.threads || last.threads > base_sample.threads))
        failure = "threads grew after the warm-up";
    if (failure.empty() && (win_text != std::to_string(wins) || lose_text != std::to_string(losses)))
        failure = "the OBS texts differ from the results shown";
    if (failure.empty() && (counts.win_count != wins || counts.lose_count != losses))
        failure = "the model's counts differ from the results shown";

    controller->set_isrunning(false);
    loop->stop();
    controller.reset();
    loop.reset();

    if (!failure.empty()) {
        std::printf("SOAK FAILED: %s\n", failure.c_str());
        return 1;
    }
    std::printf("soak passed\n");
    return 0;
}
