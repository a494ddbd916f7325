// How quickly the studio's window answers.
//
// live: a stand-in for OBS serves game-like 1920x1080 screenshots (JPEG quality
// 100, a selection screen and a battle screen in turn) to the window, which
// asks for about three a second as it does with OBS. A probe thread posts a
// call to the UI thread every 10 ms and notes how long each waited before it
// ran; once a second a region is nudged through its number field, as a user
// calibrating would. At the end the waits' percentiles are printed, and the
// CPU time the process used per second of the run. The waits of the last
// probes, still queued when the run ends, count too.
//
// edit: on an opened picture (a selection screen with its picks), regions
// are nudged by a pixel through their number fields, deleted and brought
// back, one edit at a time; each edit's answer is the time from the edit to
// the window showing scores that reflect it. The same edits are made twice in
// one run: first with every evaluation made from nothing (as the studio did
// before it kept what an edit leaves unchanged), then as the studio works.
// The answers' percentiles and the CPU time per edit are printed for both.
//
//   wendrel_studio_latency [live|edit|both] [seconds or edits]
//       (default both: 30 s of live frames, 40 edits; needs a display or
//        QT_QPA_PLATFORM=offscreen)
#include "game_frames.h"
#include "Models/settings_file.h"
#include "infrastructure/worker_loop.h"
#include "shell/qt_text.h"
#include "studio/studio_window.h"
#include "support/find_widget.h"
#include "support/frames.h"
#include "support/in_memory_credential_store.h"
#include "support/scripted_obs.h"
#include "support/temp_dir.h"
#include "utils/base_path.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QString>
#include <QMetaObject>
#include <QSpinBox>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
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

struct Figures {
    std::vector<double> ms;
    double cpu_seconds = 0;
};

void print_answers(const char* what, const Figures& f) {
    std::printf("%-26s answers over %zu edits (ms): p50 %.0f  p95 %.0f  max %.0f;  CPU per edit %.0f ms\n", what,
                f.ms.size(), percentile(f.ms, 0.5), percentile(f.ms, 0.95), percentile(f.ms, 1.0),
                f.ms.empty() ? 0.0 : 1000.0 * f.cpu_seconds / static_cast<double>(f.ms.size()));
}

}  // namespace


namespace {

using namespace wendrel;
using testing::find_widget;

// The window worked as its user works it, through its named widgets.
void click(StudioWindow& window, const char* button) { find_widget<QPushButton>(window, button)->click(); }
QSpinBox* spin(StudioWindow& window, const char* name) { return find_widget<QSpinBox>(window, name); }
void choose_region(StudioWindow& window, const std::string& name) {
    auto* names = find_widget<QComboBox>(window, "region_combo");
    names->setCurrentIndex(names->findData(QString::fromStdString(name)));
}
void open_picture(StudioWindow& window, const std::filesystem::path& file) {
    window.choose_picture = [&file] { return qs(path_to_utf8(file)); };
    click(window, "open_button");
}

void measure_live(QApplication& app, const std::filesystem::path& base, int seconds) {
    const std::vector<std::string> shots = {
        testing::jpeg_data_url(bench::game_like_screen({.selection = testing::Mark::full, .picks = {1, 4, 0, 5}}, 3)),
        testing::jpeg_data_url(bench::game_like_screen({.battle = true}, 2)),
    };
    auto script = std::make_shared<testing::ScriptedObs::Script>();
    std::atomic<std::size_t> served{0};
    script->screenshot_provider = [&]() -> std::optional<std::string> { return shots[served++ % shots.size()]; };

    testing::InMemoryCredentialStore store;
    WorkerLoop loop;
    StudioWindow window(base, load_config_model(base, store)->snapshot(), loop, testing::ScriptedObs::factory(script));
    window.ask_on_close = [] { return StudioWindow::CloseAnswer::discard; };
    window.show();
    click(window, "live_button");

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
    choose_region(window, "battle");
    QTimer edits;
    int step = 0;
    QObject::connect(&edits, &QTimer::timeout, &window, [&] { spin(window, "top_spin")->setValue(960 + (step++ % 2)); });
    edits.start(1000);

    const double cpu_before = process_cpu_seconds();
    const auto began = Clock::now();
    app.exec();
    const double cpu = process_cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    probing = false;
    probe.join();
    click(window, "pause_button");
    QCoreApplication::processEvents();

    std::lock_guard lock(mutex);
    std::printf("live: frames served %zu in %d s; UI waits over %zu probes (ms): p50 %.1f  p90 %.1f  p99 %.1f  max %.1f\n",
                served.load(), seconds, waits_ms.size(), percentile(waits_ms, 0.5), percentile(waits_ms, 0.9),
                percentile(waits_ms, 0.99), percentile(waits_ms, 1.0));
    std::printf("live: CPU %.0f %% of one core over %.1f s\n", 100.0 * cpu / wall, wall);
}

// The edits of one measurement: nudges of a screen region, a pick slot and
// the selection mark's region, and a deletion brought back.
Figures measure_edits(QApplication& app, const std::filesystem::path& base, const std::filesystem::path& picture,
                      int count, bool from_scratch) {
    testing::InMemoryCredentialStore store;
    WorkerLoop loop;
    StudioWindow window(base, load_config_model(base, store)->snapshot(), loop);
    window.confirm = [](const QString&) { return true; };
    // The end of the run closes the window with its edits unsaved.
    window.ask_on_close = [] { return StudioWindow::CloseAnswer::discard; };
    window.show();
    window.keep_work(!from_scratch);

    Figures figures;
    const RegionTable start = window.model().regions();
    const std::vector<std::string> nudged = {"battle", "banme2", "sensyutu", "pokecrop3"};
    int done = -1;  // the opened picture's first scores come first
    Clock::time_point asked = Clock::now();
    double cpu_asked = 0;

    // One edit: called once the scores of the one before are shown.
    auto edit = [&] {
        const int n = done;
        asked = Clock::now();
        cpu_asked = process_cpu_seconds();
        if (n % 10 == 8) {
            choose_region(window, "battle");
            click(window, "delete_button");
        } else if (n % 10 == 9) {
            click(window, "undo_button");
        } else {
            const std::string& name = nudged[static_cast<std::size_t>(n) % nudged.size()];
            choose_region(window, name);
            const auto top = static_cast<int>(start.at(name).top);
            spin(window, "top_spin")->setValue(spin(window, "top_spin")->value() == top ? top + 1 : top);
        }
    };
    QObject::connect(&window, &StudioWindow::scores_shown, &window, [&] {
        if (!window.scores_current()) return;
        if (done >= 0) {
            figures.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            figures.cpu_seconds += process_cpu_seconds() - cpu_asked;
        }
        if (++done >= count) {
            app.quit();
            return;
        }
        // A user's next edit comes a little later, not at once.
        QTimer::singleShot(50, &window, edit);
    });
    open_picture(window, picture);
    app.exec();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "both";
    const int amount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 0;
    if (mode != "live" && mode != "edit" && mode != "both") {
        std::fprintf(stderr, "usage: %s [live|edit|both] [seconds or edits]\n", argv[0]);
        return 2;
    }
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);

    testing::TempDir base;
    testing::install_game_files(base.path());
    testing::write_text(base / "config/settings.json", R"({"obs_port": "4455", "obs_source_name": "capture"})");

    if (mode != "live") {
        const std::filesystem::path picture = base / "screenshot/selection.jpg";
        std::filesystem::create_directories(picture.parent_path());
        cv::imwrite(picture.string(),
                    bench::game_like_screen({.selection = testing::Mark::full, .picks = {1, 4, 0, 5}}, 3),
                    {cv::IMWRITE_JPEG_QUALITY, 100});
        const int edits = amount > 0 ? amount : 40;
        const Figures scratch = measure_edits(app, base.path(), picture, edits, true);
        const Figures kept = measure_edits(app, base.path(), picture, edits, false);
        print_answers("edit, from scratch:", scratch);
        print_answers("edit, as the studio works:", kept);
    }
    if (mode != "edit") measure_live(app, base.path(), amount > 0 && mode == "live" ? amount : 30);
    return 0;
}
