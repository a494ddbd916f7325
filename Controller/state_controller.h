#pragma once

#include "Controller/results/match_log.h"
#include "Controller/run/reconnect_waits.h"
#include "Controller/run/run_status.h"
#include "Controller/tick/screen_state.h"
#include "Models/config_model.h"
#include "infrastructure/image_recognizer.h"
#include "Controller/run/miss_reporter.h"
#include "infrastructure/obs_client.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace wendrel {

// Watches the game through OBS and drives the stream: the recognition run,
// the screen-state machine, the win/loss tally, the battle countdown and the
// snapshot. Constructed and configured on the UI thread; everything that
// waits runs as a task on the worker loop.
class StateController {
public:
    using Clock = std::chrono::system_clock;
    // Makes the client of a run from the port text and the password.
    using ObsFactory = wendrel::ObsFactory;
    using Now = std::function<Clock::time_point()>;

    // By default the real client and the local wall clock.
    explicit StateController(std::filesystem::path base_dir, ObsFactory obs_factory = real_obs_factory(),
                             Now now = &Clock::now);
    StateController(const StateController&) = delete;
    StateController& operator=(const StateController&) = delete;

    std::atomic<ConfigModel*> context{nullptr};
    ScreenState state = ScreenState::OTHER;
    ImageRecognizer recognizer;
    // The client of the run in progress, from its connect to its disconnect;
    // none between runs, so that nothing is sent over a closed connection.
    std::shared_ptr<ObsApi> obsClient;
    std::chrono::duration<double> timer = std::chrono::minutes(20);
    Clock::time_point startTime;
    std::atomic<bool> isRunning{false};
    std::function<void()> _on_count_changed;
    std::optional<LazyFrame> sensyutuImg;
    // history/results.csv: a line per recognised result.
    MatchLog match_log;
    // Called on the worker thread, with no lock held, when the match log
    // cannot be written: once, until a later line is written again.
    std::function<void(std::exception_ptr)> _on_match_log_failed;

    // The misses of the run's template tests: printed at most once a minute
    // each, and the one that repeats shown in the run's status.
    MissReporter misses;

    void set_context(ConfigModel& model);
    void set_on_count_changed(std::function<void()> callback);
    void set_on_match_log_failed(std::function<void(std::exception_ptr)> callback);
    void set_isrunning(bool running);

    // A run that loses its link to OBS, or cannot reach it, waits and
    // connects again until it is connected or stopped. `wait` gives the wait
    // before reconnect attempt n (1 for the first after a failure); `timer`
    // how long the run's timer really runs for a wait, which is the wait
    // itself unless a test shortens it. Both are called on the worker. Set
    // before any run.
    struct LinkRetry {
        std::function<std::chrono::milliseconds(int attempt)> wait = ReconnectWaits();
        std::function<std::chrono::steady_clock::duration(std::chrono::milliseconds)> timer;
    };
    void set_link_retry(LinkRetry retry);

    // Called on the worker thread, with the number of the run (begin_run),
    // at each change of that run's status; no lock is held. Set before any
    // run.
    using OnStatus = std::function<void(std::uint64_t run, const RunStatus& status)>;
    void set_on_status(OnStatus callback);

    // Start, on the caller's thread: takes the number of a new run and sets
    // the running flag. A later set_isrunning(false) ends that run, also one
    // that has not begun yet on the worker: it then never connects.
    std::uint64_t begin_run();
    // The recognition run numbered by begin_run. One run at a time: a run
    // begun while the one before is still finishing waits for its end.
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
    struct Tallies {
        std::int64_t win = 0;
        std::int64_t lose = 0;
    };
    // `after`, when given, receives both tallies of the locked step that
    // made the change, before any request.
    boost::asio::awaitable<void> change_counter(std::int64_t ConfigFields::*counter, bool increment,
                                                const char* text_source, std::optional<Tallies>* after = nullptr);
    boost::asio::awaitable<void> send_counter(std::int64_t ConfigFields::*counter, const char* text_source);
    // The match log's line of a result just counted; a failure to write it
    // never ends the run.
    void log_match(bool won, const Tallies& after);
    // The "win" and "lose" texts of the model, sent when a run has connected.
    boost::asio::awaitable<void> send_tallies(ObsApi& client, ConfigModel& model);
    // What a restarted OBS has lost, sent when a run has connected again:
    // the tallies, the countdown of a battle and the scene of the screen.
    boost::asio::awaitable<void> restore_overlay(ObsApi& client, ConfigModel& model);
    // Notes the status of the run and reports a change of it.
    void report_status(std::uint64_t run, const RunStatus& status);
    // The end of the wait before a reconnect (posted to the worker); run_mutex_ held.
    void cancel_retry_wait_locked();

    ObsFactory obs_factory_;
    Now now_;
    // What this run saw of the match being played, for the match log:
    // worker thread only, forgotten at the start of a run and after a result.
    std::optional<Clock::time_point> battle_began_;
    SelectionList picks_read_{-1, -1, -1, -1};
    bool match_log_failing_ = false;
    // Run bookkeeping; see startRecognition. The latest run number and the
    // running flag change together under run_mutex_ (the UI thread starts and
    // stops, a failing run clears its own flag on the worker); both are
    // atomic for the run's lock-free test at each pass.
    std::mutex run_mutex_;
    std::atomic<std::uint64_t> latest_run_{0};
    // Worker thread only: while a run holds the connection, the signal that
    // its end gives to a run waiting for it (a timer that never expires and
    // is cancelled when that run has disconnected); null between runs.
    std::shared_ptr<boost::asio::steady_timer> run_ended_;
    // The timer of a run waiting to reconnect, for Stop and a newer Start to
    // cut the wait short; under run_mutex_, null when no run waits.
    std::shared_ptr<boost::asio::steady_timer> retry_timer_;
    boost::asio::any_io_executor retry_executor_;  // the worker's, where the timer is cancelled
    LinkRetry link_retry_;
    OnStatus on_status_;
    // Worker thread only: the status last reported, and the scene that the
    // run switched to for the current screen (null when none).
    std::optional<RunStatus> status_;
    std::string ConfigFields::*scene_due_ = nullptr;
};

}  // namespace wendrel
