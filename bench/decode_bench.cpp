// Decoding only the regions a pass looks at, against a full cv::imdecode of
// the same screenshot. The frames are the game-like screens of the pass
// benchmarks (OTHER, BATTLE and SELECT), JPEG quality 100, taken in turn.
//
// Each benchmark reports "x_imdecode": its CPU time per iteration divided by
// the CPU time of a full cv::imdecode of the same frame, measured in this
// run (CPU time, so that other load on the machine does not skew it).
#include "game_frames.h"
#include "support/frames.h"
#include "utils/encoded_frame.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <ctime>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// CPU time of this thread, in seconds.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Frame {
    Bytes bytes;
    double imdecode_seconds = 0;  // one full decode, measured here
};

const std::vector<Frame>& frames() {
    static const std::vector<Frame> all = [] {
        std::vector<Frame> v;
        using wendrel::testing::GameScreen;
        using wendrel::testing::Mark;
        const GameScreen screens[] = {{}, {.battle = true}, {.selection = Mark::full, .picks = {1, 4, 0, 5}}};
        unsigned seed = 1;
        for (const GameScreen& screen : screens) {
            Frame fr;
            cv::imencode(".jpg", wendrel::bench::game_like_screen(screen, seed++), fr.bytes,
                         {cv::IMWRITE_JPEG_QUALITY, 100});
            cv::imdecode(fr.bytes, cv::IMREAD_COLOR);  // warm-up
            constexpr int kRuns = 15;
            const double start = cpu_seconds();
            for (int i = 0; i < kRuns; ++i) benchmark::DoNotOptimize(cv::imdecode(fr.bytes, cv::IMREAD_COLOR));
            fr.imdecode_seconds = (cpu_seconds() - start) / kRuns;
            v.push_back(std::move(fr));
        }
        return v;
    }();
    return all;
}

cv::Rect region(const std::string& name) { return wendrel::testing::to_rect(wendrel::testing::game_regions().at(name)); }

std::vector<cv::Rect> regions(const std::vector<std::string>& names) {
    std::vector<cv::Rect> out;
    for (const auto& n : names) out.push_back(region(n));
    return out;
}

// Runs `work` on each frame in turn and reports the ratio to imdecode.
template <class Work>
void run(benchmark::State& state, Work work) {
    const auto& all = frames();
    std::size_t i = 0;
    double reference = 0;
    std::size_t bytes = 0;
    const double start = cpu_seconds();
    for (auto _ : state) {
        const Frame& f = all[i++ % all.size()];
        reference += f.imdecode_seconds;
        bytes += f.bytes.size();
        work(f.bytes);
    }
    const double spent = cpu_seconds() - start;
    state.counters["x_imdecode"] = spent / reference;
    state.counters["KB"] = static_cast<double>(bytes) / 1024.0 / static_cast<double>(state.iterations());
}

void BM_Imdecode(benchmark::State& state) {
    run(state, [](const Bytes& b) { benchmark::DoNotOptimize(cv::imdecode(b, cv::IMREAD_COLOR)); });
}

void BM_DecodeFull(benchmark::State& state) {
    run(state, [](const Bytes& b) { benchmark::DoNotOptimize(wendrel::EncodedFrame::from_bytes(b).decode_full()); });
}

void decode_regions(benchmark::State& state, const std::vector<cv::Rect>& rects) {
    run(state, [&](const Bytes& b) {
        benchmark::DoNotOptimize(wendrel::EncodedFrame::from_bytes(b).decode_regions(rects));
    });
}

}  // namespace

BENCHMARK(BM_Imdecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFull)->Unit(benchmark::kMillisecond);
// The header and the checks alone.
BENCHMARK_CAPTURE(decode_regions, nothing, std::vector<cv::Rect>{})->Unit(benchmark::kMillisecond);
// What the ticks of each state look at (a selection screen also crops both
// parties), and one small band near the top and one near the bottom.
BENCHMARK_CAPTURE(decode_regions, other, regions({"sensyutu", "battle"}))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_regions, battle, regions({"battle", "winleft", "winright"}))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_regions, select,
                  regions({"sensyutu", "banme1", "banme2", "banme3", "banme4", "banme5", "banme6"}))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_regions, select_with_party_crops,
                  regions({"sensyutu", "banme1", "banme2", "banme3", "banme4", "banme5", "banme6", "myPokemon",
                           "opoPokemon"}))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_regions, top_band, std::vector<cv::Rect>{{100, 40, 600, 100}})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_regions, bottom_band, std::vector<cv::Rect>{{1480, 960, 400, 100}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
