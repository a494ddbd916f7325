// The per-pass work of a recognition run, without network: the screenshot's
// data URL decoded into the current frame, then one tick, in each state that
// does work. The client is a stand-in that answers at once. Every pass
// benchmark also times, between its iterations, a full cv::imdecode of the
// same frame and the pass's floor (pass_floor below), and reports the pass's
// ratios to them (ratio_cpu and ratio_wall to the decode, x_floor to the
// floor) as counters, so that the figures stay comparable on a loaded
// machine.
#include "Controller/tick/screen_tick.h"
#include "Controller/state_controller.h"
#include "game_frames.h"
#include "infrastructure/recognition/image_match.h"
#include "infrastructure/recognition/spectral_match.h"
#include "infrastructure/recognition/template_matcher.h"
#include "support/controller_access.h"
#include "support/frames.h"
#include "support/scripted_obs.h"
#include "support/temp_dir.h"
#include "utils/base_path.h"
#include "utils/image_data.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using wendrel::ScreenState;
using wendrel::StateController;
using Access = wendrel::testing::ControllerAccess;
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
    std::vector<double> pass_cpu, pass_wall, ref_cpu, ref_wall, floor_cpu;

    void add_pass(Cost c) { pass_cpu.push_back(c.cpu_ms); pass_wall.push_back(c.wall_ms); }
    void add_reference(Cost c) { ref_cpu.push_back(c.cpu_ms); ref_wall.push_back(c.wall_ms); }
    void add_floor(Cost c) { floor_cpu.push_back(c.cpu_ms); }

    void report(benchmark::State& state, std::size_t jpeg_bytes) const {
        const double pc = median(pass_cpu), pw = median(pass_wall);
        const double rc = median(ref_cpu), rw = median(ref_wall);
        state.counters["pass_cpu_ms"] = pc;
        state.counters["imdecode_cpu_ms"] = rc;
        state.counters["ratio_cpu"] = rc > 0 ? pc / rc : 0;
        state.counters["ratio_wall"] = rw > 0 ? pw / rw : 0;
        state.counters["jpeg_KB"] = static_cast<double>(jpeg_bytes) / 1024.0;
        state.counters["peak_rss_MB"] = peak_rss_mb();
        if (!floor_cpu.empty()) {
            const double fc = median(floor_cpu);
            state.counters["floor_cpu_ms"] = fc;
            state.counters["x_floor"] = fc > 0 ? pc / fc : 0;
        }
    }
};

// One full decode of the same bytes: the yardstick.
Cost reference_decode(const std::vector<unsigned char>& jpeg) {
    const cv::Mat buffer(1, static_cast<int>(jpeg.size()), CV_8UC1, const_cast<unsigned char*>(jpeg.data()));
    return timed([&] { benchmark::DoNotOptimize(cv::imdecode(buffer, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION)); });
}

// The screenshot step of a pass: the data URL made the current frame.
void take_screenshot(StateController& controller, const std::string& url) {
    Access::recognizer(controller).setImg(wendrel::LazyFrame(wendrel::parse_image_data(url)));
}

enum class Layout { today, generous };

// One transform of each region a pass matches in, at the size the matcher
// takes, with the rows the scores of its first template need: the cut's
// three colour planes (random floats) forward, one product back.
struct FloorTransform {
    std::array<cv::Mat, 3> planes;
    cv::Mat spectrum, back;
    int cut_rows = 0;
    int score_rows = 0;
};
std::vector<FloorTransform> floor_transforms(const std::filesystem::path& base_dir,
                                             const wendrel::RegionTable& regions,
                                             const std::vector<const wendrel::TemplateTest*>& tests) {
    std::vector<FloorTransform> transforms;
    std::set<std::string> seen;
    const cv::Size frame(wendrel::testing::kFrameWidth, wendrel::testing::kFrameHeight);
    cv::RNG rng(7);
    for (const wendrel::TemplateTest* test : tests) {
        if (!seen.insert(test->region).second) continue;
        const cv::Rect rect = wendrel::region_rect(regions.at(test->region), frame);
        const cv::Mat templ = cv::imread(wendrel::path_to_utf8(base_dir / "image" / test->templ));
        if (!wendrel::spectral_fits(rect.size(), templ.size()) ||
            wendrel::direct_is_cheaper(rect.size(), templ.size()))
            continue;
        const cv::Size dft = wendrel::CutSpectra::transform_size_for(rect.size());
        FloorTransform t;
        for (cv::Mat& plane : t.planes) {
            plane = cv::Mat::zeros(dft, CV_32F);
            rng.fill(plane(cv::Rect(cv::Point(), rect.size())), cv::RNG::UNIFORM, -128, 128);
        }
        t.cut_rows = rect.height;
        t.score_rows = rect.height - templ.rows + 1;
        transforms.push_back(std::move(t));
    }
    return transforms;
}

void run_floor_transforms(std::vector<FloorTransform>& transforms) {
    for (FloorTransform& t : transforms) {
        for (const cv::Mat& plane : t.planes) cv::dft(plane, t.spectrum, 0, t.cut_rows);
        cv::dft(t.spectrum, t.back, cv::DFT_INVERSE | cv::DFT_SCALE, t.score_rows);
    }
}

// The floor of a pass (see pass_floor), made ready once and then run on a
// screenshot as often as wanted: the data URL decoded, the regions the tick
// of `start` reads decoded, and the transforms.
class PassFloor {
public:
    PassFloor(ScreenState start, Layout layout)
        : regions_(layout == Layout::generous ? wendrel::testing::generous_regions()
                                              : wendrel::testing::game_regions()),
          recognizer_(installed(dir_, regions_)),
          tests_(wendrel::tests_made_in(start)),
          transforms_(floor_transforms(dir_.path(), regions_, tests_)) {}

    Cost run(const Screenshot& shot) {
        return timed([&] {
            recognizer_.setImg(wendrel::LazyFrame(wendrel::parse_image_data(shot.url)));
            recognizer_.prepare(tests_);
            run_floor_transforms(transforms_);
        });
    }

    std::size_t regions_transformed() const { return transforms_.size(); }

private:
    static const std::filesystem::path& installed(const wendrel::testing::TempDir& dir,
                                                  const wendrel::RegionTable& regions) {
        wendrel::testing::install_game_files(dir.path());
        wendrel::testing::write_coordinate_json(dir.path(), regions);
        return dir.path();
    }

    wendrel::testing::TempDir dir_;
    wendrel::RegionTable regions_;
    wendrel::ImageRecognizer recognizer_;
    std::vector<const wendrel::TemplateTest*> tests_;
    std::vector<FloorTransform> transforms_;
};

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
    Access::hold_client(controller, std::make_shared<ScriptedObs>(script, ""));
    // The selection frame of an earlier entry into the selection screen.
    take_screenshot(controller, shot.url);
    Access::sensyutuImg(controller) = Access::recognizer(controller).img;
    asio::io_context io;
    PassFloor floor(start, layout);
    Ratios ratios;
    for (auto _ : state) {
        Access::state(controller) = start;
        ratios.add_pass(timed([&] {
            take_screenshot(controller, shot.url);
            asio::co_spawn(io, controller.recognizeSource(), asio::detached);
            io.restart();
            io.run();
        }));
        state.PauseTiming();
        if (Access::state(controller) != start) state.SkipWithError("the tick changed the state");
        script->clear_calls();
        ratios.add_reference(reference_decode(shot.jpeg));
        ratios.add_floor(floor.run(shot));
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

// The least a pass in each state can cost with transforms of OpenCV's: the
// screenshot's data URL decoded, the regions the tick reads decoded, and, for
// every region it matches in, the cut's three colour planes transformed
// forward once and one product transformed back, at the sizes the matcher
// takes. No conversion, product, window sum or score is made, and the four
// pick numbers of a slot count as one. x_imdecode is this floor as a ratio to
// a full decode of the same frame. The pass benchmarks time the same floor
// beside each pass, for their x_floor.
void pass_floor(benchmark::State& state, ScreenState start, const GameScreen& screen, Layout layout) {
    const Screenshot& shot = screenshot(screen);
    PassFloor floor(start, layout);
    Ratios ratios;
    for (auto _ : state) {
        ratios.add_pass(floor.run(shot));
        state.PauseTiming();
        ratios.add_reference(reference_decode(shot.jpeg));
        state.ResumeTiming();
    }
    state.counters["x_imdecode"] = median(ratios.pass_cpu) / median(ratios.ref_cpu);
    state.counters["regions_transformed"] = static_cast<double>(floor.regions_transformed());
}
BENCHMARK_CAPTURE(pass_floor, other, ScreenState::OTHER, kBlank, Layout::today)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(pass_floor, select_four_picks, ScreenState::SELECT, kSelectionFourPicks, Layout::today)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(pass_floor, battle, ScreenState::BATTLE, kBattle, Layout::today)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(pass_floor, other_generous, ScreenState::OTHER, kBlank, Layout::generous)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(pass_floor, select_four_picks_generous, ScreenState::SELECT, kSelectionFourPicks, Layout::generous)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(pass_floor, battle_generous, ScreenState::BATTLE, kBattle, Layout::generous)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A pass taken apart, in each state and layout, all in the same iteration:
// the decoding of the screenshot and of the regions the tick reads; the
// matching by decisions (as the tick makes it, with the witnesses that the
// earlier iterations leave, as in a run); the matching by full maps of
// scores (as it was made before decisions, and as the studio still makes
// it); and the transforms alone of pass_floor. Medians in ms, the ratios of
// the matchings to the transforms, and the placements left to exact checks
// per test (after the coarsest bound, after it is taken again block by block,
// and at the end).
void pass_parts(benchmark::State& state, ScreenState start, const GameScreen& screen, Layout layout) {
    const Screenshot& shot = screenshot(screen);
    wendrel::testing::TempDir dir;
    wendrel::testing::install_game_files(dir.path());
    const wendrel::RegionTable regions =
        layout == Layout::generous ? wendrel::testing::generous_regions() : wendrel::testing::game_regions();
    wendrel::testing::write_coordinate_json(dir.path(), regions);
    wendrel::ImageRecognizer recognizer(dir.path());
    wendrel::TemplateMatcher by_scores(dir.path());
    const std::vector<const wendrel::TemplateTest*> tests = wendrel::tests_made_in(start);

    std::vector<FloorTransform> transforms = floor_transforms(dir.path(), regions, tests);

    std::vector<double> decode, decide, scores, transform;
    double survivors = 0, first_survivors = 0, block_survivors = 0, decisions = 0, fallbacks = 0;
    for (auto _ : state) {
        decode.push_back(timed([&] {
            recognizer.setImg(wendrel::LazyFrame(wendrel::parse_image_data(shot.url)));
            recognizer.prepare(tests);
        }).cpu_ms);
        const wendrel::LazyFrame& lazy = *recognizer.img;
        decide.push_back(timed([&] {
            for (const wendrel::TemplateTest* test : tests) {
                const wendrel::TestDecision d = recognizer.matcher().decide(*test, regions, lazy);
                survivors += static_cast<double>(d.survivors);
                first_survivors += static_cast<double>(d.first_survivors);
                block_survivors += static_cast<double>(d.block_survivors);
                fallbacks += d.path == wendrel::DecisionPath::fallback;
                decisions += 1;
            }
        }).cpu_ms);
        scores.push_back(timed([&] {
            for (const wendrel::TemplateTest* test : tests)
                benchmark::DoNotOptimize(by_scores.score(*test, regions, lazy));
        }).cpu_ms);
        transform.push_back(timed([&] {
            run_floor_transforms(transforms);
        }).cpu_ms);
    }
    const double tr = median(transform);
    state.counters["decode_ms"] = median(decode);
    state.counters["decide_ms"] = median(decide);
    state.counters["scores_ms"] = median(scores);
    state.counters["transforms_ms"] = tr;
    state.counters["decide_x_transforms"] = tr > 0 ? median(decide) / tr : 0;
    state.counters["scores_x_transforms"] = tr > 0 ? median(scores) / tr : 0;
    state.counters["survivors_per_test"] = decisions > 0 ? survivors / decisions : 0;
    state.counters["first_survivors_per_test"] = decisions > 0 ? first_survivors / decisions : 0;
    state.counters["block_survivors_per_test"] = decisions > 0 ? block_survivors / decisions : 0;
    state.counters["fallbacks_per_pass"] = decisions > 0 ? fallbacks / decisions * static_cast<double>(tests.size()) : 0;
}
BENCHMARK_CAPTURE(pass_parts, other, ScreenState::OTHER, kBlank, Layout::today)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(pass_parts, select_four_picks, ScreenState::SELECT, kSelectionFourPicks, Layout::today)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(pass_parts, battle, ScreenState::BATTLE, kBattle, Layout::today)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(pass_parts, other_generous, ScreenState::OTHER, kBlank, Layout::generous)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(pass_parts, select_four_picks_generous, ScreenState::SELECT, kSelectionFourPicks, Layout::generous)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(pass_parts, battle_generous, ScreenState::BATTLE, kBattle, Layout::generous)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Placements left to exact checks on hostile frames, per test of the SELECT
// state (its 27 tests), once each, the first decision of a run (no witness
// yet) and the next (with them), beside the same tests scored in full maps: a pattern repeated over every region, the
// selection mark a near miss (0.925 against 0.95 and 0.9: found at 0.9 only),
// and a frame flat but for noise of one level.
void hostile_survivors(benchmark::State& state, int kind) {
    wendrel::testing::TempDir dir;
    wendrel::testing::install_game_files(dir.path());
    const wendrel::RegionTable regions = wendrel::testing::game_regions();
    cv::Mat frame;
    const char* label = "";
    if (kind == 0) {
        label = "repeated pattern";
        cv::Mat tile(12, 12, CV_8UC3);
        cv::RNG(5).fill(tile, cv::RNG::UNIFORM, 0, 256);
        cv::repeat(tile, wendrel::testing::kFrameHeight / 12, wendrel::testing::kFrameWidth / 12, frame);
    } else if (kind == 1) {
        label = "near miss";
        frame = wendrel::bench::game_like_screen(GameScreen{.selection = Mark::weak, .picks = {1, 4, 0, 5}});
    } else {
        label = "flat but for noise";
        frame = cv::Mat(wendrel::testing::kFrameHeight, wendrel::testing::kFrameWidth, CV_8UC3);
        cv::RNG(6).fill(frame, cv::RNG::UNIFORM, 127, 130);
    }
    const std::vector<const wendrel::TemplateTest*> tests = wendrel::tests_made_in(ScreenState::SELECT);
    std::vector<double> first_ms, next_ms, scores_ms;
    double first = 0, next = 0, fallbacks = 0;
    for (auto _ : state) {
        wendrel::TemplateMatcher by_scores(dir.path());
        const wendrel::LazyFrame scored(frame.clone());
        for (const wendrel::TemplateTest* test : tests) by_scores.score(*test, regions, scored);  // templates read
        const wendrel::LazyFrame again(frame.clone());
        scores_ms.push_back(timed([&] {
            for (const wendrel::TemplateTest* test : tests) benchmark::DoNotOptimize(by_scores.score(*test, regions, again));
        }).cpu_ms);
        wendrel::TemplateMatcher matcher(dir.path());
        for (const wendrel::TemplateTest* test : tests) matcher.check(*test, regions, frame.size());  // templates read
        first = next = fallbacks = 0;
        for (int round = 0; round < 2; ++round) {
            const wendrel::LazyFrame lazy(frame.clone());
            const Cost c = timed([&] {
                for (const wendrel::TemplateTest* test : tests) {
                    const wendrel::TestDecision d = matcher.decide(*test, regions, lazy);
                    (round == 0 ? first : next) += static_cast<double>(d.survivors);
                    if (round == 0) fallbacks += d.path == wendrel::DecisionPath::fallback;
                }
            });
            (round == 0 ? first_ms : next_ms).push_back(c.cpu_ms);
        }
    }
    const double n = static_cast<double>(tests.size());
    state.counters["survivors_first"] = first / n;
    state.counters["survivors_next"] = next / n;
    state.counters["fallbacks"] = fallbacks;
    state.counters["first_ms"] = median(first_ms);
    state.counters["next_ms"] = median(next_ms);
    state.counters["scores_ms"] = median(scores_ms);
    state.SetLabel(label);
}
BENCHMARK_CAPTURE(hostile_survivors, repeated, 0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(hostile_survivors, near_miss, 1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(hostile_survivors, flat_noise, 2)->Unit(benchmark::kMillisecond)->Iterations(5);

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

// One test decided on pixels already decoded, a new frame each time (the
// witness of the frame before kept, as in a run), beside BM_TemplateTest.
void BM_TemplateDecision(benchmark::State& state) {
    const wendrel::TickTests& tests = wendrel::tick_tests();
    const std::array<const wendrel::TemplateTest*, 5> kinds{&tests.selection_enter, &tests.battle, &tests.win_left,
                                                            &tests.picks[0][0], &tests.picks[1][0]};
    const wendrel::TemplateTest* test = kinds.at(static_cast<std::size_t>(state.range(0)));
    wendrel::testing::TempDir dir;
    wendrel::testing::install_game_files(dir.path());
    wendrel::ImageRecognizer recognizer(dir.path());
    const Screenshot& shot = screenshot(kSelectionFourPicks);
    const cv::Mat frame = cv::imdecode(shot.jpeg, cv::IMREAD_COLOR);
    double survivors = 0, first = 0;
    for (auto _ : state) {
        recognizer.setImg(frame);
        const wendrel::TestDecision d = recognizer.matcher().decide(*test, recognizer.coords(), *recognizer.img);
        survivors += static_cast<double>(d.survivors);
        first += static_cast<double>(d.first_survivors);
    }
    state.counters["survivors"] = survivors / static_cast<double>(state.iterations());
    state.counters["first_survivors"] = first / static_cast<double>(state.iterations());
    state.SetLabel(test->templ + " in " + test->region);
}
BENCHMARK(BM_TemplateDecision)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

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
