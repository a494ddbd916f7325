// What watching the game costs the streaming machine, measured against a real
// OBS Studio (run by scripts/obs-cost.sh inside scripts/test-env.sh, which
// gives WENDREL_OBS_PORT, WENDREL_OBS_PASSWORD and WENDREL_OBS_PID).
//
// OBS shows a game-like 1920x1080 frame (a JPEG written here) in an image
// input, and a real recognition run watches it with the real client. Over
// each phase the OBS process's CPU time (utime + stime from /proc/<pid>/stat,
// its idle rate measured first and taken off) and this process's own are
// read beside the screenshots the run asked for:
//   idle      OBS alone, nothing asking (before the run and after it)
//   usual     the run in OTHER at the usual pace (0.05 s after each pass)
//   light     the same with light_pace on (0.5 s in OTHER)
// and printed side by side: OBS's CPU per screenshot, Wendrel's per pass, and
// OBS's screenshot CPU per minute in OTHER with and without the lighter pace.
//
// Then how soon a selection screen is recognised at each pace: the shown
// frame is switched to a selection screen at a random moment, and the time
// to the tick that recognises it (the selection entry begins: its first
// request) is taken from the switch, and from the later of the switch and
// the start of the screenshot before the recognising one (a frame that no
// earlier screenshot showed appeared after that request began): the second
// is an upper bound of the time from the frame's appearing in OBS.
//
//   wendrel_obs_cost [seconds per phase (20)] [trials per pace (10)]
#include "game_frames.h"
#include "Controller/state_controller.h"
#include "infrastructure/worker_loop.h"
#include "support/frames.h"
#include "support/real_obs.h"
#include "support/temp_dir.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using wendrel::ObsApi;
using wendrel::ObsOutputStatus;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// utime + stime of a process, in seconds.
double process_cpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double own_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The run's client, counted: when each screenshot was asked for, and when
// the first status request after a mark came (a selection entry begins with
// it).
struct Counts {
    std::mutex mutex;
    std::vector<Clock::time_point> shots;
    std::optional<Clock::time_point> status_after_mark;
    Clock::time_point mark;

    std::size_t shot_count() {
        std::lock_guard<std::mutex> g(mutex);
        return shots.size();
    }
};

class CountingObs : public ObsApi {
public:
    CountingObs(std::shared_ptr<ObsApi> real, std::shared_ptr<Counts> counts)
        : real_(std::move(real)), counts_(std::move(counts)) {}

    asio::awaitable<void> connect() override { co_await real_->connect(); }
    asio::awaitable<void> disconnect() override { co_await real_->disconnect(); }
    void stop_connecting() override { real_->stop_connecting(); }
    asio::awaitable<std::optional<std::string>> get_screenshot(std::string source, std::string format, int w, int h,
                                                               int q) override {
        {
            std::lock_guard<std::mutex> g(counts_->mutex);
            counts_->shots.push_back(Clock::now());
        }
        co_return co_await real_->get_screenshot(std::move(source), std::move(format), w, h, q);
    }
    asio::awaitable<bool> setText(std::string source, std::string text) override {
        co_return co_await real_->setText(std::move(source), std::move(text));
    }
    asio::awaitable<bool> setScene(std::string scene) override { co_return co_await real_->setScene(std::move(scene)); }
    asio::awaitable<std::optional<ObsOutputStatus>> output_status(Output output) override {
        {
            std::lock_guard<std::mutex> g(counts_->mutex);
            const auto now = Clock::now();
            if (!counts_->status_after_mark && now > counts_->mark) counts_->status_after_mark = now;
        }
        co_return co_await real_->output_status(output);
    }

private:
    std::shared_ptr<ObsApi> real_;
    std::shared_ptr<Counts> counts_;
};

struct Screen : wendrel::ControllerEvents {
    std::atomic<wendrel::RunSight::Screen> screen{wendrel::RunSight::Screen::none};
    void count_changed() override {}
    void match_log_failed(std::exception_ptr) override {}
    void run_status(std::uint64_t, const wendrel::RunStatus& status) override { screen = status.sight.screen; }
};

bool wait_for(const std::function<bool()>& condition, const char* what, std::chrono::milliseconds limit = 30s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    if (condition()) return true;
    std::fprintf(stderr, "waited in vain for %s\n", what);
    return false;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

struct Phase {
    double seconds = 0;
    std::size_t shots = 0;
    double obs_cpu = 0;  // idle taken off
    double own_cpu = 0;
    double frames = 0;   // frames OBS rendered
    double skipped = 0;  // of them, skipped for lag
};

// GetStats's renderTotalFrames and renderSkippedFrames.
std::pair<double, double> render_frames(wendrel::Obs& obs, wendrel::WorkerLoop& loop) {
    const wendrel::Obs::Response r = wendrel::testing::run_on(loop.executor(), obs.request("GetStats", "{}"));
    const boost::json::object d = boost::json::parse(r.response_data_json).as_object();
    const auto number = [&](const char* key) {
        const boost::json::value* v = d.if_contains(key);
        return v && v->is_number() ? v->to_number<double>() : 0.0;
    };
    return {number("renderTotalFrames"), number("renderSkippedFrames")};
}

}  // namespace

int main(int argc, char** argv) {
    const double phase_seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const int trials = argc > 2 ? std::atoi(argv[2]) : 10;
    const auto settings = wendrel::testing::real_obs_settings();
    const char* pid_text = std::getenv("WENDREL_OBS_PID");
    if (!settings || pid_text == nullptr) {
        std::fprintf(stderr, "needs WENDREL_OBS_PORT, WENDREL_OBS_PASSWORD and WENDREL_OBS_PID (scripts/obs-cost.sh)\n");
        return 2;
    }
    const pid_t obs_pid = static_cast<pid_t>(std::atol(pid_text));

    wendrel::testing::TempDir base;
    wendrel::testing::TempDir pictures;
    wendrel::testing::install_game_files(base.path());
    const auto frame = [&](const char* name, const wendrel::testing::GameScreen& screen) {
        const fs::path file = pictures.path() / (std::string(name) + ".jpg");
        std::vector<unsigned char> bytes;
        cv::imencode(".jpg", wendrel::bench::game_like_screen(screen), bytes, {cv::IMWRITE_JPEG_QUALITY, 95});
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return file;
    };
    using wendrel::testing::GameScreen;
    using wendrel::testing::Mark;
    const fs::path other = frame("other", GameScreen{});
    const fs::path selection = frame("selection", GameScreen{.selection = Mark::full, .picks = {1, 4, 0, 5}});
    const fs::path battle = frame("battle", GameScreen{.battle = true});
    const fs::path result = frame("result", GameScreen{.win_left = true});

    const std::string scene = wendrel::testing::unique_name("wendrel-cost");
    const std::string capture = scene + " capture";
    wendrel::WorkerLoop tools;
    wendrel::Obs obs(tools.executor(), settings->port, settings->password);
    const auto on_tools = [&](auto task) { return wendrel::testing::run_on(tools.executor(), std::move(task)); };
    on_tools(obs.connect());
    on_tools(wendrel::testing::use_cut_transition(obs));
    on_tools(wendrel::testing::ensure_scene(obs, scene));
    on_tools(wendrel::testing::ensure_image_input(obs, scene, capture, other));
    on_tools(obs.setScene(scene));
    const auto show = [&](const fs::path& file) { on_tools(wendrel::testing::ensure_image_input(obs, scene, capture, file)); };
    std::this_thread::sleep_for(1s);  // the picture loaded

    wendrel::ConfigModel model;
    model.with_lock([&](wendrel::ConfigFields& f) {
        f.obs_port = settings->port;
        f.obs_password = settings->password;
        f.obs_source_name = capture;
    });
    auto counts = std::make_shared<Counts>();
    wendrel::WorkerLoop worker;
    Screen events;
    wendrel::StateController controller(
        base.path(), [counts](asio::any_io_executor ex, const std::string& port, const std::string& password) {
            return std::make_shared<CountingObs>(std::make_shared<wendrel::Obs>(ex, port, password), counts);
        });
    controller.set_context(model);
    controller.set_events(&events);

    // OBS alone, before the run and after it; the mean is taken off.
    const double idle_seconds = std::max(5.0, phase_seconds / 2);
    double idle_frames = 0;
    const auto idle = [&] {
        const auto frames0 = render_frames(obs, tools);
        const double cpu0 = process_cpu(obs_pid);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
        const double rate = (process_cpu(obs_pid) - cpu0) / seconds_since(t0);
        idle_frames = (render_frames(obs, tools).first - frames0.first) / seconds_since(t0);
        return rate;
    };
    const double idle_before = idle();

    std::atomic<bool> ended{false};
    worker.submit([&] { return controller.startRecognition(); }, [&](std::exception_ptr e) {
        if (e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "the run ended: %s\n", error.what());
            }
        }
        ended = true;
    });
    if (!wait_for([&] { return counts->shot_count() >= 5; }, "the first screenshots")) {
        std::fprintf(stderr, "the run takes no screenshots\n");
        return 1;
    }

    const auto measure = [&](bool light) {
        model.with_lock([light](wendrel::ConfigFields& f) { f.light_pace = light; });
        std::this_thread::sleep_for(1s);  // the pace taken up
        Phase p;
        const auto frames0 = render_frames(obs, tools);
        const std::size_t shots0 = counts->shot_count();
        const double obs0 = process_cpu(obs_pid);
        const double own0 = own_cpu();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(phase_seconds));
        p.seconds = seconds_since(t0);
        p.shots = counts->shot_count() - shots0;
        p.obs_cpu = process_cpu(obs_pid) - obs0;  // the idle part is taken off below
        p.own_cpu = own_cpu() - own0;
        const auto frames1 = render_frames(obs, tools);
        p.frames = frames1.first - frames0.first;
        p.skipped = frames1.second - frames0.second;
        return p;
    };
    Phase usual_phase = measure(false);
    Phase light_phase = measure(true);

    // How soon a selection screen is recognised.
    std::mt19937 random(11);
    const auto latencies = [&](bool light_pace, std::vector<double>& from_switch, std::vector<double>& from_appearing) {
        model.with_lock([light_pace](wendrel::ConfigFields& f) { f.light_pace = light_pace; });
        for (int i = 0; i < trials && !ended; ++i) {
            // Back to OTHER: a battle and its result, then nothing.
            const std::int64_t wins = model.snapshot().win_count;
            show(battle);
            wait_for([&] { return events.screen == wendrel::RunSight::Screen::battle; }, "the battle");
            show(result);
            wait_for([&] { return model.snapshot().win_count > wins; }, "the result");
            show(other);
            std::this_thread::sleep_for(1s + std::chrono::milliseconds(random() % 500));
            {
                std::lock_guard<std::mutex> g(counts->mutex);
                counts->mark = Clock::now();
                counts->status_after_mark.reset();
            }
            const auto switched = Clock::now();
            show(selection);
            if (!wait_for(
                    [&] {
                        std::lock_guard<std::mutex> g(counts->mutex);
                        return counts->status_after_mark.has_value();
                    },
                    "the selection screen to be recognised")) {
                continue;
            }
            std::lock_guard<std::mutex> g(counts->mutex);
            const Clock::time_point recognised = *counts->status_after_mark;
            // The recognising screenshot is the last asked for before it; the
            // one before that did not show the selection screen yet.
            auto it = std::lower_bound(counts->shots.begin(), counts->shots.end(), recognised);
            Clock::time_point earliest = switched;
            if (it - counts->shots.begin() >= 2) earliest = std::max(switched, *(it - 2));
            from_switch.push_back(std::chrono::duration<double>(recognised - switched).count());
            from_appearing.push_back(std::chrono::duration<double>(recognised - earliest).count());
            std::this_thread::sleep_for(1s);  // the entry's pause and its second screenshot
        }
    };
    std::vector<double> usual_switch, usual_appearing, light_switch, light_appearing;
    latencies(false, usual_switch, usual_appearing);
    latencies(true, light_switch, light_appearing);

    controller.set_isrunning(false);
    wait_for([&] { return ended.load(); }, "the run's end");
    worker.stop();
    const double idle_after = idle();
    const double idle_rate = (idle_before + idle_after) / 2;
    for (Phase* p : {&usual_phase, &light_phase}) p->obs_cpu -= idle_rate * p->seconds;
    const Phase& usual = usual_phase;
    const Phase& light = light_phase;

    const auto per_minute = [](const Phase& p) { return p.obs_cpu / p.seconds * 60.0; };
    std::printf("OBS idle: %.3f CPU-seconds per second before the run, %.3f after (their mean taken off below);"
                " %.1f frames rendered per second\n",
                idle_before, idle_after, idle_frames);
    for (const auto& [name, p] : {std::pair<const char*, const Phase&>{"usual", usual}, {"light", light}})
        std::printf("OBS while %s: %.1f frames rendered per second, %.0f skipped for lag\n", name,
                    p.frames / p.seconds, p.skipped);
    std::printf("%-8s %8s %10s %14s %14s %18s %16s\n", "pace", "seconds", "shots/min", "OBS ms/shot",
                "Wendrel ms/pass", "OBS shot CPU s/min", "Wendrel CPU s/min");
    for (const auto& [name, p] : {std::pair<const char*, const Phase&>{"usual", usual}, {"light", light}}) {
        const double shots_per_minute = static_cast<double>(p.shots) / p.seconds * 60.0;
        std::printf("%-8s %8.1f %10.1f %14.1f %14.2f %18.2f %16.2f\n", name, p.seconds, shots_per_minute,
                    p.shots ? p.obs_cpu / static_cast<double>(p.shots) * 1000.0 : 0.0,
                    p.shots ? p.own_cpu / static_cast<double>(p.shots) * 1000.0 : 0.0, per_minute(p),
                    p.own_cpu / p.seconds * 60.0);
    }
    std::printf("OBS screenshot CPU per minute in OTHER: %.1fx lower with the lighter pace\n",
                per_minute(light) > 0 ? per_minute(usual) / per_minute(light) : 0.0);
    std::printf("selection recognised (%d trials each), seconds: median / max\n", trials);
    std::printf("  usual: from the switch %.3f / %.3f, from appearing at most %.3f / %.3f\n",
                percentile(usual_switch, 0.5), percentile(usual_switch, 1.0), percentile(usual_appearing, 0.5),
                percentile(usual_appearing, 1.0));
    std::printf("  light: from the switch %.3f / %.3f, from appearing at most %.3f / %.3f\n",
                percentile(light_switch, 0.5), percentile(light_switch, 1.0), percentile(light_appearing, 0.5),
                percentile(light_appearing, 1.0));
    on_tools(obs.disconnect());
    tools.stop();
    return 0;
}
