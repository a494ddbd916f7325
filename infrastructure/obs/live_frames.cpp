/*
 * Delivers frames from one OBS source until the stream is stopped, replaced or ended by an error.
 * start() takes a turn number from the shared session and submits a task to the worker loop; there
 * the session's run() drives a Stream, which supplies the address, fetches the frames and passes
 * failures to the reconnect policy. The turn number ties these together: once goes_on(turn) is
 * false, the stream delivers no further frame or error.
 */
#include "infrastructure/obs/live_frames.h"

#include <algorithm>
#include <utility>

namespace wendrel {
namespace asio = boost::asio;

// One stream's part of its session's turn: frames from the source, paced by
// the interval, the reconnect policy's waits and what it is told.
class LiveFrames::Stream : public ReconnectingSession::Work {
public:
    Stream(ReconnectingSession& session, std::uint64_t turn, ObsAddress address, std::string source,
           OnFrame on_frame, std::chrono::milliseconds interval, Reconnect reconnect)
        : session_(session),
          turn_(turn),
          address_(std::move(address)),
          source_(std::move(source)),
          on_frame_(std::move(on_frame)),
          interval_(interval),
          reconnect_(std::move(reconnect)) {}

    ObsAddress attempt() override { return address_; }

    asio::awaitable<void> connected(ObsSession&, bool again) override {
        if (reconnect_.on_connected) reconnect_.on_connected(again);
        co_return;
    }

    // The next request begins only after the last answer, its callback and the wait, so a slow
    // callback slows the stream instead of piling up requests.
    asio::awaitable<void> use(ObsSession& session) override {
        while (session_.goes_on(turn_)) {
            const auto began = std::chrono::steady_clock::now();
            EncodedFrame frame = co_await session.encoded_frame(source_);
            // The stream may have been stopped while the answer was under way; its frame is then
            // dropped.
            if (!session_.goes_on(turn_)) break;
            on_frame_(std::move(frame));
            // Until `interval` after the request began; at least a turn of the
            // loop, for the worker's other tasks.
            const auto left = began + interval_ - std::chrono::steady_clock::now();
            // With an interval of 333 ms, a request and callback that took 100 ms leave 233 ms to
            // wait; if they took 400 ms, the -67 ms left become 0. Rounding up keeps the wait from
            // ending a fraction early.
            co_await session_.wait(turn_, std::max(std::chrono::ceil<std::chrono::milliseconds>(left),
                                                   std::chrono::milliseconds(0)));
        }
    }

    std::optional<std::chrono::milliseconds> retry(std::exception_ptr failure, int failures) override {
        return reconnect_.retry ? reconnect_.retry(failure, failures) : std::nullopt;
    }

    void waiting(std::exception_ptr failure, int failures, std::chrono::milliseconds wait, bool reached) override {
        if (reconnect_.on_wait) reconnect_.on_wait(failure, failures, wait, reached);
    }

private:
    // A plain reference is enough, because the task that holds this Stream also holds a shared_ptr
    // to the session.
    ReconnectingSession& session_;
    const std::uint64_t turn_;
    const ObsAddress address_;
    const std::string source_;
    const OnFrame on_frame_;
    const std::chrono::milliseconds interval_;
    const Reconnect reconnect_;
};

LiveFrames::LiveFrames(WorkerLoop& loop, ObsFactory obs_factory)
    : loop_(loop), session_(std::make_shared<ReconnectingSession>(std::move(obs_factory))) {}

LiveFrames::~LiveFrames() { stop(); }

void LiveFrames::stop() { session_->set_running(false); }

void LiveFrames::start(std::string port, std::string password, std::string source, OnFrame on_frame,
                       OnError on_error, std::chrono::milliseconds interval) {
    // Taken on the calling thread, before the task is queued, so an earlier stream is out of its
    // turn without waiting for the worker to reach the new one.
    const std::uint64_t turn = session_->begin();
    loop_.submit([session = session_, turn, address = ObsAddress{std::move(port), std::move(password)},
                  source = std::move(source), on_frame = std::move(on_frame), on_error = std::move(on_error),
                  interval, reconnect = reconnect_]() -> asio::awaitable<void> {
        Stream stream(*session, turn, address, source, on_frame, interval, reconnect);
        const std::exception_ptr failure = co_await session->run(turn, stream);
        // A stream stopped meanwhile tells nothing more.
        if (!failure || !session->goes_on(turn)) co_return;
        // The turn is ended before the callback runs, so an on_error that starts another stream
        // does so after this one has finished with the session.
        session->end_own(turn);
        on_error(failure);
    });
}

}  // namespace wendrel
