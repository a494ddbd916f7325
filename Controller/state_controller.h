#pragma once

#include "Controller/controller_events.h"
#include "Controller/overlay/overlay.h"
#include "Controller/results/match_tracker.h"
#include "Controller/run/recognition_run.h"
#include "Controller/tick/controller_tick_effects.h"
#include "Controller/tick/screen_state.h"
#include "Models/config_model.h"
#include "infrastructure/image_recognizer.h"
#include "infrastructure/obs_client.h"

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

namespace testing {
struct ControllerAccess;
}

// Watches the game through OBS and drives the stream: the recognition run,
// the screen-state machine, the win/loss tally, the battle countdown and the
// snapshot. Constructed and configured on the UI thread; everything that
// waits runs as a task on the worker loop. It composes its pieces: the run
// and its retries (RecognitionRun), the overlay's texts and scenes
// (Overlay), what the match log records (MatchTracker) and the tick's
// effects (ControllerTickEffects); the counters are its own.
class StateController : private RunWork, private TickOperations {
public:
    using Clock = std::chrono::system_clock;
    // Makes the client of a run from the port text and the password.
    using ObsFactory = wendrel::ObsFactory;
    using Now = std::function<Clock::time_point()>;

    // The pause after a pass that leaves the game on no screen of a match
    // (OTHER) while the model's light_pace is on; every other pass pauses
    // RecognitionRun::kPassPause.
    static constexpr std::chrono::milliseconds kLightPassPause{500};
    // How long a result waits at most for the recording's and the stream's
    // timecodes before its line is written without them (the count itself
    // never waits for them).
    static constexpr std::chrono::milliseconds kOutputTimesBound{300};

    // By default the real client and the local wall clock.
    explicit StateController(std::filesystem::path base_dir, ObsFactory obs_factory = real_obs_factory(),
                             Now now = &Clock::now);
    StateController(const StateController&) = delete;
    StateController& operator=(const StateController&) = delete;

    // UI thread. The model is read and written under its lock, on the worker.
    void set_context(ConfigModel& model);
    // Whom to tell of count changes, match-log failures and run statuses
    // (none: no one); it must outlive the controller's tasks. UI thread,
    // before any task runs.
    void set_events(ControllerEvents* events);
    void set_isrunning(bool running);

    // Start, on the caller's thread: takes the number of a new run and sets
    // the running flag. A later set_isrunning(false) ends that run, also one
    // that has not begun yet on the worker: it then never connects.
    std::uint64_t begin_run();
    // The recognition run numbered by begin_run, to its end (see
    // RecognitionRun). One run at a time: a run begun while the one before is
    // still finishing waits for its end.
    boost::asio::awaitable<void> startRecognition(std::uint64_t run);
    // A run that takes its number only when the worker begins it.
    boost::asio::awaitable<void> startRecognition();
    boost::asio::awaitable<void> recognizeSource();
    boost::asio::awaitable<void> setTimer();
    static std::string _format_mmss(std::chrono::duration<double> remaining);

    boost::asio::awaitable<void> increment_win();
    boost::asio::awaitable<void> decrement_win();
    boost::asio::awaitable<void> increment_lose();
    boost::asio::awaitable<void> decrement_lose();
    // A count set in the model by other means (typed into the window): its
    // text is sent as a counter change sends it, while a run holds the
    // connection.
    boost::asio::awaitable<void> send_win();
    boost::asio::awaitable<void> send_lose();

    boost::asio::awaitable<void> takeScreenshot();

private:
    // The test seam: what a test sets up before a tick or looks at after it.
    friend struct testing::ControllerAccess;

    // RunWork: the run's connection and passes.
    void run_began() override;
    boost::asio::awaitable<void> connected(const std::shared_ptr<ObsApi>& client, bool again) override;
    boost::asio::awaitable<void> pass() override;
    std::chrono::milliseconds pass_pause() const override;
    RunSight sight() const override;
    void closing(const std::shared_ptr<ObsApi>& client) override;
    void status_changed(std::uint64_t run, const RunStatus& status) override;

    // TickOperations: what the tick's effects ask of the controller.
    Clock::time_point now() override { return now_(); }
    boost::asio::awaitable<void> fetch_frame() override;
    boost::asio::awaitable<void> count_result(bool won) override;
    boost::asio::awaitable<void> count_down() override { co_await setTimer(); }
    boost::asio::awaitable<OutputTimes> output_times(std::chrono::milliseconds bound) override;

    // A counter operation: count() then the text.
    boost::asio::awaitable<void> change_counter(std::int64_t ConfigFields::*counter, bool increment,
                                                const char* text_source);
    // One locked read-modify-write of the model, then the count-changed
    // event: the new count, and both tallies of the locked step in `after`
    // when given; no value without a model.
    std::optional<std::int64_t> count(std::int64_t ConfigFields::*counter, bool increment, Tallies* after = nullptr);
    boost::asio::awaitable<void> send_counter(std::int64_t ConfigFields::*counter, const char* text_source);

    // Worker thread only after start-up, except context_ (atomic, written
    // by set_context on the UI thread) and the run's flag.
    std::atomic<ConfigModel*> context_{nullptr};
    ScreenState state_ = ScreenState::OTHER;
    ImageRecognizer recognizer_;
    // The client of the run in progress, from its connect to its disconnect;
    // none between runs, so that nothing is sent over a closed connection.
    std::shared_ptr<ObsApi> obsClient_;
    // The remaining battle time last computed.
    std::chrono::duration<double> timer_ = std::chrono::minutes(20);
    TickMemory memory_;  // the battle start time and the selection frame
    // For the run's status: whether a pass of this run has ended (before
    // it, the state is the one an earlier run left), and the last result
    // counted with its local time ("20:15").
    bool pass_ended_ = false;
    RunSight::Result last_result_ = RunSight::Result::none;
    std::string last_result_at_;
    Now now_;
    ControllerEvents* events_ = nullptr;
    Overlay overlay_{context_, obsClient_};
    MatchTracker matches_;
    RecognitionRun run_;
};

}  // namespace wendrel
