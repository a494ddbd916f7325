// The per-pass work of a recognition run, without network: the screenshot's
// data URL decoded into the current frame, then one tick, in each state that
// does work. The client is a stand-in that answers at once. Every pass
// benchmark also times a full cv::imdecode of the same frame between its
// iterations and reports the ratio of the two (CPU and wall) as counters, so
// the figures stay comparable on a loaded machine.
#include "Controller/screen_tick.h"
#include "Controller/state_controller.h"
#include "game_frames.h"
#include "support/frames.h"
#include "support/scripted_obs.h"
#include "support/temp_dir.h"
#include "utils/image_data.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <opencv2/imgcodecs.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <map>
#include <vector>

namespace {

namespace asio = boost::asio;
using wendrel::ScreenState;
using wendrel::StateController;
using wendrel::testing::GameScreen;
using wendrel::testing::Mark;
using wendrel::testing::ScriptedObs;

const GameScreen kSelectionFourPicks{.selection = Mark::full, .picks = {1, 4, 0, 5}};
const GameScreen kBattle{.battle = true};
const GameScreen kBlank{};

// A frame as OBS sends it: JPEG at quality 100, in a data URL.
struct Screenshot {
    std::vector<unsigned char> jpeg;
    std::string url;
};

const Screenshot& screenshot(const GameScreen& screen) {
    static std::map<const GameScreen*, Screenshot> cache;
    auto it = cache.find(&screen);
    if (it == cache.end()) {
        const cv::Mat frame = wendrel::bench::game_like_screen(screen);
        Screenshot s;
        s.jpeg = wendrel::testing::encode_jpeg(frame, 100);
        s.url = "data:image/jpg;base64," + wendrel::testing::base64_encode(s.jpeg);
        it = cache.emplace(&screen, std::move(s)).first;
    }
    return it->second;
}

struct Cost {
    double cpu_ms = 0;
    double wall_ms = 0;
};

double process_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

template <class F>
Cost timed(F&& f) {
    const double cpu0 = process_cpu_ms();
    const auto wall0 = std::chrono::steady_clock::now();
    f();
    const auto wall1 = std::chrono::steady_clock::now();
    const double cpu1 = process_cpu_ms();
    return {cpu1 - cpu0, std::chrono::duration<double, std::milli>(wall1 - wall0).count()};
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Collects the pass and the reference decode per iteration and reports the
// medians and their ratios.
struct Ratios {
    std::vector<double> pass_cpu, pass_wall, ref_cpu, ref_wall;

    void add_pass(Cost c) { pass_cpu.push_back(c.cpu_ms); pass_wall.push_back(c.wall_ms); }
    void add_reference(Cost c) { ref_cpu.push_back(c.cpu_ms); ref_wall.push_back(c.wall_ms); }

    void report(benchmark::State& state, std::size_t jpeg_bytes) const {
        const double pc = median(pass_cpu), pw = median(pass_wall);
        const double rc = median(ref_cpu), rw = median(ref_wall);
        state.counters["pass_cpu_ms"] = pc;
        state.counters["imdecode_cpu_ms"] = rc;
        state.counters["ratio_cpu"] = rc > 0 ? pc / rc : 0;
        state.counters["ratio_wall"] = rw > 0 ? pw / rw : 0;
        state.counters["jpeg_KB"] = static_cast<double>(jpeg_bytes) / 1024.0;
        state.counters["peak_rss_MB"] = peak_rss_mb();
    }
};

// One full decode of the same bytes: the yardstick.
Cost reference_decode(const std::vector<unsigned char>& jpeg) {
    const cv::Mat buffer(1, static_cast<int>(jpeg.size()), CV_8UC1, const_cast<unsigned char*>(jpeg.data()));
    return timed([&] { benchmark::DoNotOptimize(cv::imdecode(buffer, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION)); });
}

// The screenshot step of a pass: the data URL made the current frame.
void take_screenshot(StateController& controller, const std::string& url) {
    controller.recognizer.setImg(wendrel::LazyFrame(wendrel::parse_image_data(url)));
}

enum class Layout { today, generous };

// One pass (screenshot decoding + tick) in the given state, again and again.
void run_pass(benchmark::State& state, ScreenState start, const GameScreen& screen, Layout layout = Layout::today) {
    const Screenshot& shot = screenshot(screen);
    wendrel::testing::TempDir dir;
    wendrel::testing::install_game_files(dir.path());
    if (layout == Layout::generous)
        wendrel::testing::write_coordinate_json(dir.path(), wendrel::testing::generous_regions());
    wendrel::ConfigModel model;
    auto script = std::make_shared<ScriptedObs::Script>();
    StateController controller(dir.path(), ScriptedObs::factory(script));
    controller.set_context(model);
    controller.obsClient = std::make_shared<ScriptedObs>(script, "");
    // The selection frame of an earlier entry into the selection screen.
    take_screenshot(controller, shot.url);
    controller.sensyutuImg = controller.recognizer.img;
    asio::io_context io;
    Ratios ratios;
    for (auto _ : state) {
        controller.state = start;
        ratios.add_pass(timed([&] {
            take_screenshot(controller, shot.url);
            asio::co_spawn(io, controller.recognizeSource(), asio::detached);
            io.restart();
            io.run();
        }));
        state.PauseTiming();
        if (controller.state != start) state.SkipWithError("the tick changed the state");
        script->clear_calls();
        ratios.add_reference(reference_decode(shot.jpeg));
        state.ResumeTiming();
    }
    ratios.report(state, shot.jpeg.size());
}

void BM_PassOther(benchmark::State& state) { run_pass(state, ScreenState::OTHER, kBlank); }
void BM_PassSelectFourPicks(benchmark::State& state) { run_pass(state, ScreenState::SELECT, kSelectionFourPicks); }
void BM_PassBattle(benchmark::State& state) { run_pass(state, ScreenState::BATTLE, kBattle); }
BENCHMARK(BM_PassOther)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime();
BENCHMARK(BM_PassSelectFourPicks)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime();
BENCHMARK(BM_PassBattle)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime();

// The same passes with the regions drawn generously around the marks.
void BM_PassOtherGenerous(benchmark::State& state) { run_pass(state, ScreenState::OTHER, kBlank, Layout::generous); }
void BM_PassSelectFourPicksGenerous(benchmark::State& state) {
    run_pass(state, ScreenState::SELECT, kSelectionFourPicks, Layout::generous);
}
void BM_PassBattleGenerous(benchmark::State& state) { run_pass(state, ScreenState::BATTLE, kBattle, Layout::generous); }
BENCHMARK(BM_PassOtherGenerous)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime();
BENCHMARK(BM_PassSelectFourPicksGenerous)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime();
BENCHMARK(BM_PassBattleGenerous)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime();

// The parts of a pass on their own, for its profile: one template test on
// pixels already decoded (the template read and transformed once, the region
// anew), and the decoding of the regions that a tick in each state asks for.
// A test's cost is also given as a ratio to a full decode of the frame.
void BM_TemplateTest(benchmark::State& state) {
    const wendrel::TickTests& tests = wendrel::tick_tests();
    const std::array<const wendrel::TemplateTest*, 4> kinds{&tests.selection_enter, &tests.battle, &tests.win_left,
                                                            &tests.picks[0][0]};
    const wendrel::TemplateTest* test = kinds.at(static_cast<std::size_t>(state.range(0)));
    wendrel::testing::TempDir dir;
    wendrel::testing::install_game_files(dir.path());
    wendrel::ImageRecognizer recognizer(dir.path());
    const Screenshot& shot = screenshot(kSelectionFourPicks);
    const cv::Mat frame = cv::imdecode(shot.jpeg, cv::IMREAD_COLOR);
    Ratios ratios;
    for (auto _ : state) {
        // A new frame each time: nothing of an earlier match is reused.
        ratios.add_pass(timed([&] {
            recognizer.setImg(frame);
            benchmark::DoNotOptimize(recognizer.score(*test));
        }));
        state.PauseTiming();
        ratios.add_reference(reference_decode(shot.jpeg));
        state.ResumeTiming();
    }
    state.counters["x_imdecode"] = median(ratios.pass_cpu) / median(ratios.ref_cpu);
    state.SetLabel(test->templ + " in " + test->region);
}
BENCHMARK(BM_TemplateTest)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_DecodeTickRegions(benchmark::State& state) {
    const auto start = static_cast<ScreenState>(state.range(0));
    const Screenshot& shot = screenshot(kSelectionFourPicks);
    wendrel::testing::TempDir dir;
    wendrel::testing::install_game_files(dir.path());
    wendrel::ImageRecognizer recognizer(dir.path());
    for (auto _ : state) {
        recognizer.setImg(wendrel::LazyFrame(wendrel::EncodedFrame::from_bytes(shot.jpeg)));
        recognizer.prepare(wendrel::tests_made_in(start));
    }
    state.SetLabel(wendrel::to_string(start));
}
BENCHMARK(BM_DecodeTickRegions)
    ->Arg(static_cast<int>(ScreenState::OTHER))
    ->Arg(static_cast<int>(ScreenState::SELECT))
    ->Arg(static_cast<int>(ScreenState::BATTLE))
    ->Unit(benchmark::kMillisecond);

void BM_DecodeImageData(benchmark::State& state) {
    const std::optional<std::string> url = screenshot(kSelectionFourPicks).url;
    for (auto _ : state) benchmark::DoNotOptimize(wendrel::decode_image_data(url));
    state.SetLabel(std::to_string(url->size() / 1024) + " KiB data URL");
}
BENCHMARK(BM_DecodeImageData)->Unit(benchmark::kMillisecond);

void BM_PlainImdecode(benchmark::State& state) {
    const auto& bytes = screenshot(kSelectionFourPicks).jpeg;
    const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<unsigned char*>(bytes.data()));
    for (auto _ : state) benchmark::DoNotOptimize(cv::imdecode(buffer, cv::IMREAD_COLOR));
}
BENCHMARK(BM_PlainImdecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
