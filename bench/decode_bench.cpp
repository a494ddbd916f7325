// Decoding only the regions a pass looks at, against a full cv::imdecode of
// the same screenshot. The frames are the game-like screens of the pass
// benchmarks (OTHER, BATTLE and SELECT), JPEG quality 100, taken in turn.
//
// Each benchmark reports "x_imdecode": its CPU time divided by the CPU time
// of full cv::imdecode calls of the same frames, made in its own iterations
// (CPU time, so that other load on the machine does not skew it).
#include "game_frames.h"
#include "support/frames.h"
#include "utils/encoded_frame.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using Bytes = std::vector<unsigned char>;

// CPU time of this thread, in seconds.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const std::vector<Bytes>& frames() {
    static const std::vector<Bytes> all = [] {
        std::vector<Bytes> v;
        using wendrel::testing::GameScreen;
        using wendrel::testing::Mark;
        const GameScreen screens[] = {{}, {.battle = true}, {.selection = Mark::full, .picks = {1, 4, 0, 5}}};
        unsigned seed = 1;
        for (const GameScreen& screen : screens) {
            Bytes bytes;
            cv::imencode(".jpg", wendrel::bench::game_like_screen(screen, seed++), bytes,
                         {cv::IMWRITE_JPEG_QUALITY, 100});
            v.push_back(std::move(bytes));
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

// Runs `work` on each frame in turn and, outside the timed part of each
// iteration, a full cv::imdecode of the same frame; reports the ratio of the
// two CPU times, so both are measured under the same conditions.
template <class Work>
void run(benchmark::State& state, Work work) {
    const auto& all = frames();
    std::size_t i = 0;
    double spent = 0, reference = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const Bytes& b = all[i++ % all.size()];
        bytes += b.size();
        const double t0 = cpu_seconds();
        work(b);
        const double t1 = cpu_seconds();
        state.PauseTiming();
        benchmark::DoNotOptimize(cv::imdecode(b, cv::IMREAD_COLOR));
        reference += cpu_seconds() - t1;
        spent += t1 - t0;
        state.ResumeTiming();
    }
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

// The least any decoder of the same bytes must do before it can show row
// `rows`: read the header and entropy-decode every scan row above it, with
// no pixel made (libjpeg-turbo's skipping, the cheapest way the library
// has). A pass that looks at a region ending at that row pays at least this.
void BM_EntropyOnly(benchmark::State& state) {
    const auto rows = static_cast<JDIMENSION>(state.range(0));
    run(state, [rows](const Bytes& b) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr jerr{};
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, b.data(), static_cast<unsigned long>(b.size()));
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        benchmark::DoNotOptimize(jpeg_skip_scanlines(&cinfo, rows));
        jpeg_abort_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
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

// Down to the bottom of the result banners (the lowest row a tick in BATTLE
// needs) and of the battle mark (the lowest in the other states).
BENCHMARK(BM_EntropyOnly)->Arg(460)->Arg(1060)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
