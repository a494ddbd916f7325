#pragma once

// The headless OBS Studio of the test run (scripts/test-env.sh starts it and
// sets WENDREL_OBS_PORT and WENDREL_OBS_PASSWORD). Without it, end-to-end
// tests are skipped, unless WENDREL_REQUIRE_OBS=1 makes them fail.
//
// One OBS instance serves every test program of a run, one after another:
// prepare what a test needs with the ensure_* helpers (they accept items
// that already exist) under names from unique_name().

#include "infrastructure/obs_client.h"
#include "infrastructure/worker_loop.h"
#include "support/run_on.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <opencv2/core/mat.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wendrel::testing {

struct RealObsSettings {
    std::string port;
    std::string password;
};

// From the environment; no value when OBS is not there.
std::optional<RealObsSettings> real_obs_settings();
bool real_obs_required();

// Writes `picture` as a file in the format its extension names. Through
// bytes, since OpenCV's own file writing cannot open every path of Windows.
void write_picture(const std::filesystem::path& file, const cv::Mat& picture);

// A name no other test program of this run uses: prefix, process id, counter.
std::string unique_name(std::string_view prefix);

// Requests through Obs::request. Each throws ObsError when OBS refuses.
boost::asio::awaitable<void> ensure_scene(Obs& obs, std::string scene);
// An image input showing `file` (a file of this machine, named to OBS as
// the build machine names it) at the top left of `scene` (an existing
// input of that name gets the new file).
boost::asio::awaitable<void> ensure_image_input(Obs& obs, std::string scene, std::string input,
                                                std::filesystem::path file);
// A FreeType 2 text input (text_ft2_source_v2) in `scene`.
boost::asio::awaitable<void> ensure_text_input(Obs& obs, std::string scene, std::string input,
                                               std::string text);
// Scene switches without the default 300 ms fade.
boost::asio::awaitable<void> use_cut_transition(Obs& obs);
boost::asio::awaitable<boost::json::object> input_settings(Obs& obs, std::string input);
boost::asio::awaitable<std::string> program_scene(Obs& obs);
// Polls screenshots of `source` (1920x1080 JPEG) until `shows` accepts one;
// throws std::runtime_error after `timeout`. OBS shows a changed image file
// only after a few hundred milliseconds.
boost::asio::awaitable<cv::Mat> wait_for_screenshot(Obs& obs, std::string source,
                                                    std::function<bool(const cv::Mat&)> shows,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Base of end-to-end test fixtures: a worker loop and `obs`, a client of
// the real OBS connected with the right password (disconnected after the
// test). SetUp skips or fails when OBS is not there.
class RealObsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return run_on(loop.executor(), std::move(task));
    }
    // A new client of the real OBS, not yet connected.
    std::unique_ptr<Obs> make_client(std::string password);
    // The OBS a test talks to: by default the one of the test run
    // (real_obs_settings); a test may start one of its own instead.
    virtual std::optional<RealObsSettings> find_obs() { return real_obs_settings(); }

    WorkerLoop loop;
    RealObsSettings settings;
    std::unique_ptr<Obs> obs;
};

}  // namespace wendrel::testing
