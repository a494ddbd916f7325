/*
 * Runs each stream as one coroutine on the worker loop and ends it through a shared number. start
 * and stop both raise the generation; the coroutine keeps the number of its own start and compares
 * it after each wait. An outer loop opens sessions, an inner one fetches frames, and a failure
 * goes to the retry policy, which gives a wait or ends the stream.
 */
#include "infrastructure/obs/live_frames.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <utility>

namespace wendrel {
namespace asio = boost::asio;

LiveFrames::LiveFrames(WorkerLoop& loop, ObsFactory obs_factory)
    : loop_(loop), obs_factory_(std::move(obs_factory)), state_(std::make_shared<State>()) {}

LiveFrames::~LiveFrames() { stop(); }

void LiveFrames::stop() {
    ++state_->generation;
    state_->running.store(false);
}

void LiveFrames::start(std::string port, std::string password, std::string source, OnFrame on_frame,
                       OnError on_error, std::chrono::milliseconds interval) {
    // A start, a stop and a start give 1, 2 and 3; the first stream, holding 1, ends at its next
    // check.
    const std::uint64_t mine = ++state_->generation;
    state_->running.store(true);
    auto current = [state = state_, mine] { return state->generation.load() == mine; };
    // Captures copies and never `this`, because the task may outlive the object; a later
    // set_reconnect does not reach it.
    loop_.submit([state = state_, current, factory = obs_factory_, port = std::move(port),
                  password = std::move(password), source = std::move(source), on_frame, on_error, interval,
                  reconnect = reconnect_]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        asio::steady_timer timer(executor);
        int failures = 0;      // since the link last worked
        bool reached = false;  // a connect of this stream succeeded
        while (current()) {
            std::optional<ObsSession> session;
            std::exception_ptr failure;
            try {
                session.emplace(factory, executor, port, password);
                co_await session->connect();
                // Must read `failures` before the reset below, or `again` would always be false.
                if (reconnect.on_connected && current()) reconnect.on_connected(failures > 0);
                failures = 0;
                reached = true;
                while (current()) {
                    const auto began = std::chrono::steady_clock::now();
                    EncodedFrame frame = co_await session->encoded_frame(source);
                    if (!current()) break;
                    on_frame(std::move(frame));
                    // Counted from the start of the request: at 333 ms, a request of 100 ms leaves
                    // a wait of 233 ms, and one of 400 ms none.
                    timer.expires_at(began + interval);
                    co_await timer.async_wait(asio::use_awaitable);
                }
            } catch (...) {
                // Kept for later because a catch block may not contain co_await, which the close
                // needs.
                failure = std::current_exception();
            }
            // The session is over either way: an error of the close is dropped.
            if (session) co_await session->close();
            if (!failure || !current()) break;

            ++failures;
            const std::optional<std::chrono::milliseconds> wait =
                reconnect.retry ? reconnect.retry(failure, failures) : std::nullopt;
            if (!wait) {
                // Cleared before the callback, so that on_error sees running() false and may start
                // a new stream without its flag being overwritten.
                state->running.store(false);
                on_error(failure);
                break;
            }
            if (reconnect.on_wait) reconnect.on_wait(failure, failures, *wait, reached);
            timer.expires_after(*wait);
            co_await timer.async_wait(asio::use_awaitable);
        }
    });
}

}  // namespace wendrel
