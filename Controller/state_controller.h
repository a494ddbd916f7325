#pragma once

#include "Models/config_model.h"
#include "infrastructure/image_recognizer.h"
#include "infrastructure/obs_client.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wendrel {

enum class ScreenState { UNKNOWN, SELECT, BEFOREBATTLE, BATTLE, OTHER };

const char* to_string(ScreenState state);

// Watches the game through OBS and drives the stream: the recognition run,
// the screen-state machine, the win/loss tally, the battle countdown and the
// snapshot. Constructed and configured on the UI thread; everything that
// waits runs as a task on the worker loop.
class StateController {
public:
    using Clock = std::chrono::system_clock;
    // Makes the client of a run from the port text and the password.
    using ObsFactory = std::function<std::shared_ptr<ObsApi>(
        boost::asio::any_io_executor executor, const std::string& port, const std::string& password)>;
    using Now = std::function<Clock::time_point()>;

    // The real client, and the local wall clock.
    static ObsFactory default_obs_factory();

    explicit StateController(std::filesystem::path base_dir, ObsFactory obs_factory = default_obs_factory(),
                             Now now = &Clock::now);
    StateController(const StateController&) = delete;
    StateController& operator=(const StateController&) = delete;

    std::atomic<ConfigModel*> context{nullptr};
    ScreenState state = ScreenState::OTHER;
    ImageRecognizer recognizer;
    std::shared_ptr<ObsApi> obsClient;
    std::chrono::duration<double> timer = std::chrono::minutes(20);
    Clock::time_point startTime;
    std::atomic<bool> isRunning{false};
    std::function<void()> _on_count_changed;
    std::optional<cv::Mat> sensyutuImg;

    void set_context(ConfigModel& model);
    void set_on_count_changed(std::function<void()> callback);
    void set_isrunning(bool running);

    boost::asio::awaitable<void> startRecognition();
    boost::asio::awaitable<void> recognizeSource();
    boost::asio::awaitable<void> setTimer();
    static std::string _format_mmss(std::chrono::duration<double> remaining);

    boost::asio::awaitable<void> increment_win();
    boost::asio::awaitable<void> decrement_win();
    boost::asio::awaitable<void> increment_lose();
    boost::asio::awaitable<void> decrement_lose();

    boost::asio::awaitable<void> takeScreenshot();

    // Pauses of a pass and of a selection-screen entry.
    static constexpr std::chrono::milliseconds kPassPause{50};
    static constexpr std::chrono::milliseconds kSelectEntryPause{500};

private:
    friend class ControllerTickEffects;

    // Screenshot of the recognition source, decoded and made the current frame.
    boost::asio::awaitable<void> fetch_frame();
    // Switches the program scene to the scene the model names, unless empty.
    boost::asio::awaitable<void> switch_scene(std::string ConfigFields::*scene_field);
    std::string read_text_field(std::string ConfigFields::*field) const;
    boost::asio::awaitable<void> change_counter(std::int64_t ConfigFields::*counter, bool increment,
                                                const char* text_source);

    ObsFactory obs_factory_;
    Now now_;
    // Run bookkeeping (worker thread and set_isrunning); see startRecognition.
    std::atomic<std::uint64_t> latest_run_{0};
    bool run_active_ = false;
};

}  // namespace wendrel
