#pragma once

#include "infrastructure/obs/obs_api.h"
#include "infrastructure/obs/reconnecting_session.h"
#include "infrastructure/worker_loop.h"
#include "utils/encoded_frame.h"

#include <boost/asio/any_io_executor.hpp>

#include <opencv2/core/mat.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wendrel {

// A stream of frames from one OBS source for a viewer: on the worker loop, a
// ReconnectingSession connects with the given port and password and asks for a
// screenshot of the source (ObsSession::encoded_frame: as a recognition run
// takes it, checked and kept encoded, so that a viewer decodes only the
// frames it uses) about every `interval`, one request at a time. Each frame goes to
// on_frame. An error ends the stream and goes to on_error (SourceRefused when
// OBS refuses the source), unless the reconnect policy set gives a wait for
// it: then the session is closed, on_wait is told, and after the wait a new
// session connects (on_connected is told) and the frames go on. All
// callbacks run on the worker thread.
class LiveFrames {
public:
    using ObsFactory = wendrel::ObsFactory;
    using OnFrame = std::function<void(EncodedFrame)>;
    using OnError = std::function<void(std::exception_ptr)>;

    // The wait before connecting again after `error`, the `failures`-th in a
    // row since the link last worked (1 for the first); none ends the stream.
    using Retry = std::function<std::optional<std::chrono::milliseconds>(std::exception_ptr error, int failures)>;
    // A wait begins; `reached` tells whether a connect of this stream
    // succeeded before (the link was lost rather than never made).
    using OnWait =
        std::function<void(std::exception_ptr error, int failures, std::chrono::milliseconds wait, bool reached)>;
    // A connect succeeded; `again` after a failure.
    using OnConnected = std::function<void(bool again)>;
    struct Reconnect {
        Retry retry;
        OnWait on_wait;
        OnConnected on_connected;
    };

    LiveFrames(WorkerLoop& loop, ObsFactory obs_factory);
    // Stops the stream; its task ends at its next step on the worker (a
    // wait or a connect under way is cut short).
    ~LiveFrames();
    LiveFrames(const LiveFrames&) = delete;
    LiveFrames& operator=(const LiveFrames&) = delete;

    // How the streams started from now on ride out a lost link; by default
    // the first error ends a stream. Before start, from the thread that
    // starts.
    void set_reconnect(Reconnect reconnect) { reconnect_ = std::move(reconnect); }

    // Ends any earlier stream (cutting its wait or connect short) and starts
    // a new one. From any thread.
    void start(std::string port, std::string password, std::string source, OnFrame on_frame, OnError on_error,
               std::chrono::milliseconds interval = std::chrono::milliseconds(333));
    // Ends the stream, cutting a wait between frames or before a reconnect,
    // or a connect, short: no frame or error of it is delivered after this
    // returns, except one whose callback is already running. From any thread.
    void stop();
    bool running() const { return session_->running(); }

private:
    class Stream;

    WorkerLoop& loop_;
    Reconnect reconnect_;
    // Shared with the stream's task, which may outlive this object by a step.
    std::shared_ptr<ReconnectingSession> session_;
};

}  // namespace wendrel
