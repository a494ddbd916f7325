// Decoding only the regions a pass looks at, against a full cv::imdecode of
// the same screenshot. Frames are made when the program starts: 1920×1080,
// smooth gradients and soft shapes with a few hard-edged marks, JPEG quality 100 (a few hundred KB, like real captures; noise alone
// would compress far worse and gradients alone far better).
//
// Each benchmark reports "x_imdecode": its CPU time per iteration divided by
// the CPU time of a full cv::imdecode of the same frame, measured in this
// run (CPU time, so that other load on the machine does not skew it).
#include "support/frames.h"
#include "utils/encoded_frame.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <ctime>
#include <cmath>
#include <map>
#include <random>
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

cv::Mat realistic_frame(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    cv::Mat f(1080, 1920, CV_32FC3);
    // Background: a few broad waves per channel.
    double fx[3], fy[3], ph[3];
    for (int c = 0; c < 3; ++c) fx[c] = 1 + 3 * u(rng), fy[c] = 1 + 3 * u(rng), ph[c] = 6.28 * u(rng);
    for (int y = 0; y < f.rows; ++y)
        for (int x = 0; x < f.cols; ++x) {
            cv::Vec3f& p = f.at<cv::Vec3f>(y, x);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<float>(128 + 90 * std::sin(fx[c] * x / 1920.0 * 3.14 + ph[c]) *
                                                     std::cos(fy[c] * y / 1080.0 * 3.14 + ph[c] / 2));
        }
    // Soft shapes: blurred ellipses and panels.
    cv::Mat shapes(f.size(), CV_32FC3, cv::Scalar::all(0));
    cv::Mat mask(f.size(), CV_32FC1, cv::Scalar(0));
    for (int i = 0; i < 40; ++i) {
        const cv::Scalar colour(255 * u(rng), 255 * u(rng), 255 * u(rng));
        const cv::Point centre(static_cast<int>(1920 * u(rng)), static_cast<int>(1080 * u(rng)));
        if (i % 3 == 0) {
            const cv::Point size(static_cast<int>(80 + 400 * u(rng)), static_cast<int>(40 + 200 * u(rng)));
            cv::rectangle(shapes, centre, centre + size, colour, -1, cv::LINE_AA);
            cv::rectangle(mask, centre, centre + size, cv::Scalar(1), -1, cv::LINE_AA);
        } else {
            const cv::Size axes(static_cast<int>(30 + 250 * u(rng)), static_cast<int>(30 + 150 * u(rng)));
            cv::ellipse(shapes, centre, axes, 180 * u(rng), 0, 360, colour, -1, cv::LINE_AA);
            cv::ellipse(mask, centre, axes, 180 * u(rng), 0, 360, cv::Scalar(1), -1, cv::LINE_AA);
        }
    }
    cv::GaussianBlur(shapes, shapes, {0, 0}, 6);
    cv::GaussianBlur(mask, mask, {0, 0}, 6);
    cv::Mat mask3;
    cv::merge(std::vector<cv::Mat>{mask, mask, mask}, mask3);
    cv::min(mask3, 1.0, mask3);
    f = f.mul(cv::Scalar::all(1.0) - mask3) + shapes;
    cv::Mat out;
    f.convertTo(out, CV_8UC3);
    // Hard-edged marks: text and the game's template marks.
    for (int i = 0; i < 12; ++i)
        cv::putText(out, "BATTLE 12:34", {static_cast<int>(1700 * u(rng)), static_cast<int>(40 + 1000 * u(rng))},
                    cv::FONT_HERSHEY_SIMPLEX, 1.5, cv::Scalar(255, 255, 255), 3, cv::LINE_AA);
    return out;
}

struct Frame {
    Bytes bytes;
    double imdecode_seconds = 0;  // one full decode, measured here
};

const std::vector<Frame>& frames() {
    static const std::vector<Frame> all = [] {
        std::vector<Frame> v;
        for (unsigned seed : {1u, 2u, 3u}) {
            Frame fr;
            cv::imencode(".jpg", realistic_frame(seed), fr.bytes, {cv::IMWRITE_JPEG_QUALITY, 100});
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
