#include "support/obs_game.h"

#include <boost/json/object.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>
#include <thread>

namespace wendrel::testing {

namespace asio = boost::asio;

ObsGameTest::ObsGameTest(std::string_view prefix) : run_name(unique_name(prefix)) {}

void ObsGameTest::SetUp() {
    RealObsTest::SetUp();
    // A skip or failure in the base SetUp only returns from that function, possibly with obs still
    // null, so stop before prepare dereferences it.
    if (IsSkipped() || HasFailure()) return;
    install_game_files(base.path());
    run(prepare());
}

void ObsGameTest::write_port_and_source() {
    write_text(base / "config/settings.json",
               "{\"obs_port\": \"" + settings.port + "\", \"obs_source_name\": \"" + capture + "\"}");
}

asio::awaitable<void> ObsGameTest::prepare() {
    co_await use_cut_transition(*obs);
    for (const auto& scene : {game_scene, select_scene, battle_scene, other_scene}) co_await ensure_scene(*obs, scene);
    co_await ensure_image_input(*obs, game_scene, capture, picture("blank", GameScreen{}));
    for (const char* text : {"win", "lose", "time"}) co_await ensure_text_input(*obs, game_scene, text, "-");
    co_await obs->setScene(game_scene);
}

// Lossless, so that what OBS renders can be compared with the screen itself.
std::filesystem::path ObsGameTest::picture(const std::string& name, const GameScreen& screen) {
    const std::filesystem::path file = pictures.path() / (name + ".png");
    if (!std::filesystem::exists(file)) write_picture(file, render_screen(screen));
    return file;
}

namespace {

// The screens differ only in their marks, a small part of the frame, so a
// mean over the whole frame would pass the screen before as well (and did,
// a whole-frame mean stays near 1.6 between the battle and the win). Each
// tile of 24x24 pixels must match instead, and the smallest mark (44x44)
// covers most of one tile wherever it sits: OBS's render of a lossless
// picture, screenshot as JPEG at quality 100, stays within about 6 grey
// levels in every tile, while a mark missing or left over, or the empty
// picture OBS draws while it loads the next file, differs by 60 or more.
constexpr int kTile = 24;
constexpr double kTileTolerance = 16.0;

double worst_tile_difference(const cv::Mat& frame, const cv::Mat& expected) {
    if (frame.size() != expected.size() || frame.type() != expected.type()) return 255.0;
    cv::Mat diff;
    cv::absdiff(frame, expected, diff);
    cv::Mat grey;
    cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
    cv::Mat tiles;  // the mean of each tile (the frame's sides are whole multiples of it)
    cv::resize(grey, tiles, cv::Size(grey.cols / kTile, grey.rows / kTile), 0, 0, cv::INTER_AREA);
    double worst = 0.0;
    cv::minMaxLoc(tiles, nullptr, &worst);
    return worst;
}

}  // namespace

void ObsGameTest::show(const std::string& name, const GameScreen& screen) {
    const cv::Mat expected = render_screen(screen);
    run(ensure_image_input(*obs, game_scene, capture, picture(name, screen)));
    run(wait_for_screenshot(*obs, capture, [&](const cv::Mat& frame) {
        return worst_tile_difference(frame, expected) < kTileTolerance;
    }));
}

std::string ObsGameTest::text_of(const std::string& input) {
    const boost::json::object settings_object = run(input_settings(*obs, input));
    const auto* text = settings_object.if_contains("text");
    return text && text->is_string() ? std::string(text->as_string()) : std::string();
}

std::string ObsGameTest::scene_now() { return run(program_scene(*obs)); }

bool ObsGameTest::eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        pause(std::chrono::milliseconds(50));
    }
    // With a limit of zero the loop body never runs and this is the only check.
    return condition();
}

void ObsGameTest::pause(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

}  // namespace wendrel::testing
