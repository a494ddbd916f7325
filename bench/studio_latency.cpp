// How quickly the studio's window answers while it shows live frames.
//
// A stand-in for OBS serves game-like 1920x1080 screenshots (JPEG quality
// 100, a selection screen and a battle screen in turn) to the window, which
// asks for about three a second as it does with OBS. A probe thread posts a
// call to the UI thread every 10 ms and notes how long each waited before it
// ran; once a second a region is nudged through its number field, as a user
// calibrating would. At the end the waits' percentiles are printed, and the
// CPU time the process used per second of the run. The waits of the last
// probes, still queued when the run ends, count too.
//
//   wendrel_studio_latency [seconds]     (default 30; needs a display or
//                                         QT_QPA_PLATFORM=offscreen)
#include "game_frames.h"
#include "Models/credential_store.h"
#include "Models/settings_file.h"
#include "infrastructure/worker_loop.h"
#include "studio/studio_window.h"
#include "support/frames.h"
#include "support/scripted_obs.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QMetaObject>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);

    using namespace wendrel;
    testing::TempDir base;
    testing::install_game_files(base.path());
    testing::write_text(base / "config/settings.json", R"({"obs_port": "4455", "obs_source_name": "capture"})");

    const std::vector<std::string> shots = {
        testing::jpeg_data_url(bench::game_like_screen({.selection = testing::Mark::full, .picks = {1, 4, 0, 5}}, 3)),
        testing::jpeg_data_url(bench::game_like_screen({.battle = true}, 2)),
    };
    auto script = std::make_shared<testing::ScriptedObs::Script>();
    std::atomic<std::size_t> served{0};
    script->screenshot_provider = [&]() -> std::optional<std::string> { return shots[served++ % shots.size()]; };

    InMemoryCredentialStore store;
    WorkerLoop loop;
    StudioWindow window(base.path(), load_config_model(base.path(), store)->snapshot(), loop,
                        testing::ScriptedObs::factory(script));
    window.show();
    window.start_live();

    // The probe: a call posted every 10 ms, its wait measured when it runs.
    std::mutex mutex;
    std::vector<double> waits_ms;
    std::atomic<bool> probing{true};
    // The probe also ends the run: a timer of the window's thread might never
    // fire while posted work keeps it busy.
    std::thread probe([&] {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        auto next = Clock::now();
        while (probing && next < end) {
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
            const auto sent = Clock::now();
            QMetaObject::invokeMethod(
                &window,
                [&, sent] {
                    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                    std::lock_guard lock(mutex);
                    waits_ms.push_back(ms);
                },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(&app, [&] { app.quit(); }, Qt::QueuedConnection);
    });

    // A user nudging the battle region's top by one pixel and back.
    window.select_region("battle");
    QTimer edits;
    int step = 0;
    QObject::connect(&edits, &QTimer::timeout, &window, [&] { window.top_spin->setValue(960 + (step++ % 2)); });
    edits.start(1000);

    const double cpu_before = process_cpu_seconds();
    const auto began = Clock::now();
    app.exec();
    const double cpu = process_cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    probing = false;
    probe.join();
    window.live->stop();
    QCoreApplication::processEvents();

    std::lock_guard lock(mutex);
    std::printf("frames served %zu in %d s; UI waits over %zu probes (ms): p50 %.1f  p90 %.1f  p99 %.1f  max %.1f\n",
                served.load(), seconds, waits_ms.size(), percentile(waits_ms, 0.5), percentile(waits_ms, 0.9),
                percentile(waits_ms, 0.99), percentile(waits_ms, 1.0));
    std::printf("CPU: %.0f %% of one core over %.1f s\n", 100.0 * cpu / wall, wall);
    return 0;
}
