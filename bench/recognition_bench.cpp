// The per-pass work of a recognition run, without network: decoding the
// screenshot and one tick in each state that does work. The client is a
// stand-in that answers at once.
#include "Controller/state_controller.h"
#include "support/frames.h"
#include "support/scripted_obs.h"
#include "support/temp_dir.h"
#include "utils/image_data.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <opencv2/imgcodecs.hpp>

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

const std::string& frame_url() {
    static const std::string url = wendrel::testing::jpeg_data_url(wendrel::testing::render_screen(kSelectionFourPicks), 100);
    return url;
}

void BM_DecodeImageData(benchmark::State& state) {
    const std::optional<std::string> url = frame_url();
    for (auto _ : state) benchmark::DoNotOptimize(wendrel::decode_image_data(url));
    state.SetLabel(std::to_string(url->size() / 1024) + " KiB data URL");
}
BENCHMARK(BM_DecodeImageData)->Unit(benchmark::kMillisecond);

void BM_PlainImdecode(benchmark::State& state) {
    const auto bytes = wendrel::testing::encode_jpeg(wendrel::testing::render_screen(kSelectionFourPicks), 100);
    const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<unsigned char*>(bytes.data()));
    for (auto _ : state) benchmark::DoNotOptimize(cv::imdecode(buffer, cv::IMREAD_COLOR));
}
BENCHMARK(BM_PlainImdecode)->Unit(benchmark::kMillisecond);

// One tick on a decoded frame in the given state.
void run_tick(benchmark::State& state, ScreenState start, const GameScreen& screen) {
    wendrel::testing::TempDir dir;
    wendrel::testing::install_game_files(dir.path());
    wendrel::ConfigModel model;
    auto script = std::make_shared<ScriptedObs::Script>();
    StateController controller(dir.path(), ScriptedObs::factory(script));
    controller.set_context(model);
    controller.obsClient = std::make_shared<ScriptedObs>(script, "");
    const cv::Mat frame = wendrel::decode_image_data(wendrel::testing::jpeg_data_url(wendrel::testing::render_screen(screen), 100));
    controller.sensyutuImg = frame;
    asio::io_context io;
    for (auto _ : state) {
        controller.state = start;
        controller.recognizer.setImg(frame);
        asio::co_spawn(io, controller.recognizeSource(), asio::detached);
        io.restart();
        io.run();
        if (controller.state != start) state.SkipWithError("the tick changed the state");
    }
}

void BM_TickOther(benchmark::State& state) { run_tick(state, ScreenState::OTHER, kBlank); }
void BM_TickSelectFourPicks(benchmark::State& state) { run_tick(state, ScreenState::SELECT, kSelectionFourPicks); }
void BM_TickBattle(benchmark::State& state) { run_tick(state, ScreenState::BATTLE, kBattle); }
BENCHMARK(BM_TickOther)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickSelectFourPicks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickBattle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
