/*
 * Connects end-to-end tests to a running OBS and prepares scenes and inputs in it through JSON
 * requests. The helpers are coroutines that a fixture drives to their end with run() on its worker
 * loop, once SetUp has connected the client. Requests go through call, which hands back refusals,
 * or call_ok, which turns them into ObsError; creating goes through call, so that an item that
 * exists already can count as success.
 */
#include "support/real_obs.h"

#include "support/build_machine.h"
#include "support/temp_dir.h"

#include "utils/base_path.h"
#include "utils/image_data.h"

#include <opencv2/imgcodecs.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace wendrel::testing {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr int kAlreadyExists = 601;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so OBS is taken as present only when port and password
    // both have text.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// data is a reference that is read when the coroutine runs, so callers keep it in a named local
// until the co_await is over.
asio::awaitable<Obs::Response> call(Obs& obs, std::string type, const json::object& data) {
    co_return co_await obs.request(std::move(type), json::serialize(data));
}

asio::awaitable<json::object> call_ok(Obs& obs, std::string type, const json::object& data) {
    const Obs::Response response = co_await call(obs, type, data);
    if (!response.ok)
        throw ObsError(type + " failed: " + std::to_string(response.code) + " " + response.comment);
    co_return json::parse(response.response_data_json).as_object();
}

}  // namespace

std::optional<RealObsSettings> real_obs_settings() {
    auto port = env("WENDREL_OBS_PORT");
    auto password = env("WENDREL_OBS_PASSWORD");
    if (!port || !password) return std::nullopt;
    return RealObsSettings{*port, *password};
}

void write_picture(const std::filesystem::path& file, const cv::Mat& picture) {
    std::vector<unsigned char> bytes;
    const std::string extension = path_to_utf8(file.extension());
    if (!cv::imencode(extension, picture, bytes))
        throw std::runtime_error("cannot encode the picture " + path_to_utf8(file));
    write_bytes(file, bytes);
}

bool real_obs_required() { return env("WENDREL_REQUIRE_OBS") == "1"; }

std::string unique_name(std::string_view prefix) {
    // The process id keeps programs apart and the atomic counter keeps calls within one apart:
    // prefix "game" in process 4711 gives "game-4711-1", then "game-4711-2".
    static std::atomic<int> counter{0};
    return std::string(prefix) + "-" + std::to_string(process_id()) + "-" + std::to_string(++counter);
}

asio::awaitable<void> ensure_scene(Obs& obs, std::string scene) {
    const json::object data{{"sceneName", scene}};
    const auto response = co_await call(obs, "CreateScene", data);
    if (!response.ok && response.code != kAlreadyExists)
        throw ObsError("CreateScene " + scene + " failed: " + std::to_string(response.code) + " " +
                       response.comment);
}

namespace {

// Creates the input in `scene`, or gives an existing input of that name the
// new settings.
asio::awaitable<void> ensure_input(Obs& obs, std::string scene, std::string input, std::string kind,
                                   json::object settings) {
    const json::object data{{"sceneName", scene},
                            {"inputName", input},
                            {"inputKind", kind},
                            {"inputSettings", settings},
                            {"sceneItemEnabled", true}};
    const auto response = co_await call(obs, "CreateInput", data);
    if (response.ok) co_return;
    if (response.code != kAlreadyExists)
        throw ObsError("CreateInput " + input + " failed: " + std::to_string(response.code) + " " +
                       response.comment);
    // An existing input only gets the settings; its scene and kind stay as they were, so calling
    // again with another scene does not move it.
    const json::object update{{"inputName", input}, {"inputSettings", settings}};
    co_await call_ok(obs, "SetInputSettings", update);
}

}  // namespace

asio::awaitable<void> ensure_image_input(Obs& obs, std::string scene, std::string input,
                                         std::filesystem::path file) {
    // Built before the co_await: g++ 12 can't keep a braced temporary
    // holding string literals across a suspension.
    json::object settings{{"file", build_machine_path(file)}};
    co_await ensure_input(obs, std::move(scene), std::move(input), "image_source", std::move(settings));
}

asio::awaitable<void> ensure_text_input(Obs& obs, std::string scene, std::string input, std::string text) {
    json::object settings{{"text", text}};
    co_await ensure_input(obs, std::move(scene), std::move(input), "text_ft2_source_v2", std::move(settings));
}

asio::awaitable<void> use_cut_transition(Obs& obs) {
    const json::object data{{"transitionName", "Cut"}};
    co_await call_ok(obs, "SetCurrentSceneTransition", data);
}

asio::awaitable<json::object> input_settings(Obs& obs, std::string input) {
    const json::object request{{"inputName", input}};
    const json::object data = co_await call_ok(obs, "GetInputSettings", request);
    const json::value* settings = data.if_contains("inputSettings");
    co_return settings && settings->is_object() ? settings->as_object() : json::object{};
}

asio::awaitable<std::string> program_scene(Obs& obs) {
    const json::object request;
    const json::object data = co_await call_ok(obs, "GetCurrentProgramScene", request);
    // obs-websocket 5.1 names it currentProgramSceneName; later versions add sceneName.
    static constexpr std::string_view keys[] = {"currentProgramSceneName", "sceneName"};
    // The keys are tried in order and a value that is no string is passed over, so either name
    // alone is enough.
    for (const std::string_view key : keys)
        if (const json::value* v = data.if_contains(key); v && v->is_string()) co_return std::string(v->as_string());
    throw ObsError("GetCurrentProgramScene gave no scene name: " + json::serialize(data));
}

asio::awaitable<cv::Mat> wait_for_screenshot(Obs& obs, std::string source,
                                             std::function<bool(const cv::Mat&)> shows,
                                             std::chrono::milliseconds timeout) {
    // The deadline is checked only after an attempt, so even a zero timeout takes one screenshot.
    // The variable last tells in the error whether a picture came at all.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    std::string last = "no screenshot";
    for (;;) {
        const auto data = co_await obs.get_screenshot(source);
        if (data) {
            cv::Mat frame = decode_image_data(data);
            if (shows(frame)) co_return frame;
            last = "the picture did not show";
        }
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("screenshot of " + source + ": " + last + " within " +
                                     std::to_string(timeout.count()) + " ms");
        // Waiting on the timer suspends this coroutine and leaves the thread free; a sleep would
        // hold up everything else that runs on the same loop.
        pause.expires_after(std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::use_awaitable);
    }
}

void RealObsTest::SetUp() {
    auto found = find_obs();
    // An override of find_obs may report a failure and return no value; going on would then mark
    // the test as skipped or add a misleading message.
    if (HasFailure()) return;
    if (!found) {
        // FAIL and GTEST_SKIP return from this function only, so a derived SetUp must check
        // IsSkipped() and HasFailure() before it uses obs.
        if (real_obs_required()) FAIL() << "WENDREL_REQUIRE_OBS=1 but WENDREL_OBS_PORT/WENDREL_OBS_PASSWORD are not set";
        GTEST_SKIP() << "no OBS Studio (run through scripts/test-env.sh)";
    }
    settings = *found;
    obs = make_client(settings.password);
    run(obs->connect());
}

void RealObsTest::TearDown() {
    // gtest runs TearDown after a skipped or failed SetUp too, when obs may still be null. The
    // disconnect has to finish before the client is destroyed.
    if (obs) {
        run(obs->disconnect());
        obs.reset();
    }
}

// The port comes from settings, so this works only after SetUp has filled them; the password is
// the caller's and may differ from the right one.
std::unique_ptr<Obs> RealObsTest::make_client(std::string password) {
    return std::make_unique<Obs>(loop.executor(), settings.port, std::move(password));
}

}  // namespace wendrel::testing
