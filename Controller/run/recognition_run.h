#pragma once

#include "Controller/run/miss_reporter.h"
#include "Controller/run/reconnect_waits.h"
#include "Controller/run/run_status.h"
#include "Models/config_model.h"
#include "infrastructure/obs/obs_api.h"
#include "infrastructure/obs/reconnecting_session.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wendrel {

// What a recognition run does with its connection: the part of the one who
// runs it (the controller). Called on the worker thread, within the run's
// task; an error of connected or pass ends that attempt of the run.
class RunWork {
public:
    virtual ~RunWork() = default;

    // The run begins, after the run before it has ended.
    virtual void run_began() = 0;
    // The connection is open (`again`: after a failed attempt). Until
    // closing, `client` is the connection that others send through.
    virtual boost::asio::awaitable<void> connected(const std::shared_ptr<ObsApi>& client, bool again) = 0;
    // One pass: a screenshot and one tick on it (the pause after it is the run's).
    virtual boost::asio::awaitable<void> pass() = 0;
    // How long the run pauses after the pass that has just ended.
    virtual std::chrono::milliseconds pass_pause() const = 0;
    // What the run knows for its status, as the last pass left it.
    virtual RunSight sight() const = 0;
    // The attempt is over: nothing more is sent through `client`.
    virtual void closing(const std::shared_ptr<ObsApi>& client) = 0;
    // The status of run `run` has changed: its phase or its text.
    virtual void status_changed(std::uint64_t run, const RunStatus& status) = 0;
};

// The recognition run and its bookkeeping: one run at a time, each numbered
// (a turn of its ReconnectingSession); a run connects to OBS with the model's
// port and password, makes passes while it goes on, and when the link fails
// (is_link_fault) it waits (ReconnectWaits) and connects again, until it is
// connected or stopped. Every other error ends the run with that error.
//
// A run goes on only while the running flag is set AND it is still the
// latest run, so a stopped run is never revived by a later start, and a run
// stopped before the worker got to it never connects. A run begun while the
// one before it is still finishing (its last pass or its disconnect) waits
// for its end before it makes its client.
//
// Threads: begin and set_running from any thread (the UI thread); the rest
// on the worker.
class RecognitionRun {
public:
    // `wait` gives the wait before reconnect attempt n (1 for the first
    // after a failure); `timer` how long the run's timer really runs for a
    // wait, which is the wait itself unless a test shortens it. Both are
    // called on the worker.
    struct LinkRetry {
        std::function<std::chrono::milliseconds(int attempt)> wait = ReconnectWaits();
        std::function<std::chrono::steady_clock::duration(std::chrono::milliseconds)> timer;
        // The wait before the next pass after OBS refused a screenshot.
        std::chrono::milliseconds refused_wait{1000};
    };

    // The pause after each pass, unless the work asks for a longer one.
    static constexpr std::chrono::milliseconds kPassPause{50};

    // `context` is read at the start of each run; it must outlive the run.
    RecognitionRun(const std::atomic<ConfigModel*>& context, ObsFactory obs_factory);
    RecognitionRun(const RecognitionRun&) = delete;
    RecognitionRun& operator=(const RecognitionRun&) = delete;

    // Start: takes the number of a new run and sets the running flag. A
    // later set_running(false) ends that run, also one that has not begun
    // yet on the worker: it then never connects. Ends the wait or the
    // connect of a run before it.
    std::uint64_t begin();
    // The running flag of the latest run; clearing it (Stop) ends that run
    // after its pass under way, and cuts a wait or a connect in progress
    // short (ObsApi::stop_connecting).
    void set_running(bool running);
    bool running() const { return session_.running(); }

    // Set before any run.
    void set_link_retry(LinkRetry retry);

    // The look at OBS's set-up after each connect (check_obs_setup): what it
    // gives (empty: nothing lacking) shows in the run's status until the
    // next connect. It must not throw but for cancellation, and waits only
    // for its requests. Set before any run; none: OBS is not looked at.
    using ObsCheck = std::function<boost::asio::awaitable<std::string>(ObsApi& client, const ConfigFields& settings)>;
    void set_obs_check(ObsCheck check);

    // The misses of the run's template tests, shown in its status; each
    // run begins them afresh.
    MissReporter& misses() { return misses_; }

    // The run numbered `run`, to its end: after a Stop, once it has
    // disconnected; at once on an error that is not of the link, with that
    // error (and its running flag cleared). Without a model it fails before
    // it makes a client.
    boost::asio::awaitable<void> run(std::uint64_t run, RunWork& work);

private:
    // The phases of a run, each with the errors that end it.
    // Waits until the run before has ended; false when this run was stopped
    // meanwhile. No errors.
    boost::asio::awaitable<bool> wait_for_previous(std::uint64_t run);
    // The run's part of each attempt of its session: the address, the
    // work (then OBS's set-up is looked at: ObsCheck), the waits' statuses.
    class Attempts;
    // Passes while the run goes on, with the pause after each. A screenshot
    // that OBS refuses (SourceRefused) skips the pass: the status names it
    // and the next pass follows after LinkRetry::refused_wait. Errors: the
    // other errors of the pass.
    boost::asio::awaitable<void> passes(std::uint64_t run, RunWork& work);
    // Reports the wait before reconnect attempt `attempt`; `unreached_port`
    // when OBS has not been reached in this run yet, else empty.
    void report_wait(std::uint64_t run, int attempt, std::chrono::milliseconds wait, std::exception_ptr failure,
                     const std::string& unreached_port, RunWork& work);
    // A wait of the run (`timer` may shorten it) that Stop or a newer Start
    // cuts short. No errors.
    boost::asio::awaitable<void> stoppable_wait(std::uint64_t run, std::chrono::milliseconds wait);

    bool goes_on(std::uint64_t run) const;
    // A run that died clears its own flag, so that the controller never
    // looks as if it were still watching; a later run's flag stays.
    void clear_own_flag(std::uint64_t run);
    // Notes the status of the run and reports a change of its text; a new
    // phase also prints its console lines.
    void report(std::uint64_t run, const RunStatus& status, RunWork& work);

    const std::atomic<ConfigModel*>& context_;
    LinkRetry link_retry_;
    ObsCheck obs_check_;
    MissReporter misses_;

    // The run's number, its running flag and its connection; Stop and a
    // newer Start cut its wait or its connect short.
    ReconnectingSession session_;

    // Worker thread only: while a run holds the connection, the signal that
    // its end gives to a run waiting for it (a timer that never expires and
    // is cancelled when that run has disconnected); null between runs.
    std::shared_ptr<boost::asio::steady_timer> run_ended_;
    // Worker thread only: the status last reported, and its text.
    std::optional<RunStatus> status_;
    std::string status_text_;
    // Worker thread only: what the latest check found lacking in OBS.
    std::string obs_setup_;
};

}  // namespace wendrel
