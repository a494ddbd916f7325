#pragma once

#include "infrastructure/obs/obs_api.h"
#include "infrastructure/obs/obs_session.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace wendrel {

// Where a session connects: the port text and the password.
struct ObsAddress {
    std::string port;
    std::string password;
};

// One OBS session that rides out a lost link, for one owner at a time: the
// recognition run and the studio's live frames. Each start is a numbered
// turn; a turn connects an ObsSession, hands it to its work until it is
// stopped or fails, closes it, and after a failure that the work gives a
// wait for, waits and connects again.
//
// A turn goes on only while the running flag is set AND it is still the
// latest turn, so a stopped turn is never revived by a later start, and a
// turn stopped before the worker got to it never connects. Stopping, or a
// newer turn, cuts a wait or a connect in progress short (ObsApi::
// stop_connecting); a wait in the middle of the work (wait) too.
//
// Threads: begin, set_running, end_own, goes_on and running from any thread;
// the rest on the worker (one single-threaded executor). The session must
// outlive the tasks that run its turns.
class ReconnectingSession {
public:
    // What a turn does with its connections: the owner's part. Called on the
    // worker within run.
    class Work {
    public:
        virtual ~Work() = default;
        // An attempt to connect begins: where to.
        virtual ObsAddress attempt() = 0;
        // The session is connected (`again`: after a failed attempt). The
        // failures in a row are counted afresh once this has returned.
        virtual boost::asio::awaitable<void> connected(ObsSession& session, bool again) = 0;
        // What the turn does with the connection, while it goes on.
        virtual boost::asio::awaitable<void> use(ObsSession& session) = 0;
        // Nothing more is sent through the session: it disconnects next.
        virtual void closing(ObsSession& /*session*/) {}
        // The wait before connecting again after `failure`, the `failures`-th
        // in a row since the link last worked (1 for the first); none ends
        // the turn with it.
        virtual std::optional<std::chrono::milliseconds> retry(std::exception_ptr failure, int failures) = 0;
        // That wait begins; `reached` tells whether a connect of this turn
        // succeeded before (the link was lost rather than never made).
        virtual void waiting(std::exception_ptr failure, int failures, std::chrono::milliseconds wait,
                             bool reached) = 0;
    };

    // How long the timer of a wait really runs: the wait itself unless a
    // test shortens it.
    using Timer = std::function<std::chrono::steady_clock::duration(std::chrono::milliseconds wait)>;

    explicit ReconnectingSession(ObsFactory factory);
    ReconnectingSession(const ReconnectingSession&) = delete;
    ReconnectingSession& operator=(const ReconnectingSession&) = delete;

    // Set before any turn.
    void set_timer(Timer timer) { timer_ = std::move(timer); }

    // Takes the number of a new turn and sets the running flag; the wait or
    // the connect of a turn before it is cut short.
    std::uint64_t begin();
    // The running flag of the latest turn; clearing it (the one stop) ends
    // that turn after the step under way of its work, and cuts a wait or a
    // connect in progress short.
    void set_running(bool running);
    bool running() const { return running_.load(); }
    bool goes_on(std::uint64_t turn) const;
    // A turn that ended on an error clears its own flag; a later turn's
    // flag stays.
    void end_own(std::uint64_t turn);

    // The turn numbered `turn`, to its end. Returns the failure it ended
    // with: one that the work gave no wait for, or the one at which it was
    // stopped; null when it was stopped without one. No errors of its own:
    // every error of an attempt (the factory's, the connect's, the work's,
    // the close's when none came before it) is such a failure.
    boost::asio::awaitable<std::exception_ptr> run(std::uint64_t turn, Work& work);

    // A wait of the turn (the Timer may shorten it) that a stop or a newer
    // turn cuts short. No errors.
    boost::asio::awaitable<void> wait(std::uint64_t turn, std::chrono::milliseconds wait);

private:
    // Connects the session unless the turn has ended; true when the turn
    // still goes on after it. A stop or a newer turn ends the connect at
    // once. Errors: ObsError of the connect.
    boost::asio::awaitable<bool> connect(std::uint64_t turn, ObsSession& session);
    // Notes a timer or a client for a stop to cut short, only while the turn
    // goes on (false otherwise): the caller waits on it in the same step, so
    // that a stop from then on reaches it.
    template <typename T>
    bool publish(std::uint64_t turn, std::shared_ptr<T>& slot, std::shared_ptr<T> mine,
                 boost::asio::any_io_executor worker);
    template <typename T>
    void unpublish(std::shared_ptr<T>& slot, const std::shared_ptr<T>& mine);
    // The end of a wait or of a connect of a turn that no longer goes on
    // (posted to the worker); mutex_ held.
    void cut_short_locked();

    const ObsFactory factory_;
    Timer timer_;

    // The latest turn and the running flag change together under mutex_;
    // both are atomic for the lock-free test at each step.
    std::mutex mutex_;
    std::atomic<std::uint64_t> latest_{0};
    std::atomic<bool> running_{false};
    // The timer of a turn waiting and the client of a turn connecting, for a
    // stop or a newer turn to cut short; under mutex_, null when none.
    std::shared_ptr<boost::asio::steady_timer> waiting_;
    std::shared_ptr<ObsApi> connecting_;
    boost::asio::any_io_executor worker_;  // where the timer is cancelled and the connect stopped
};

}  // namespace wendrel
