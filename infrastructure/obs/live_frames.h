#pragma once

#include "infrastructure/obs/obs_session.h"
#include "infrastructure/obs_client.h"
#include "infrastructure/worker_loop.h"

#include <boost/asio/any_io_executor.hpp>

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace wendrel {

// A stream of frames from one OBS source for a viewer: on the worker loop, an
// ObsSession connects with the given port and password and asks for a
// screenshot of the source (decoded_screenshot: as a recognition run takes
// it) about every `interval`, one request at a time. Each decoded frame goes
// to on_frame; the first error ends the stream and goes to on_error
// (SourceRefused when OBS refuses the source). Both callbacks run on the
// worker thread.
class LiveFrames {
public:
    using ObsFactory = wendrel::ObsFactory;
    using OnFrame = std::function<void(cv::Mat)>;
    using OnError = std::function<void(std::exception_ptr)>;

    LiveFrames(WorkerLoop& loop, ObsFactory obs_factory);
    // Stops the stream; its task ends at its next step on the worker.
    ~LiveFrames();
    LiveFrames(const LiveFrames&) = delete;
    LiveFrames& operator=(const LiveFrames&) = delete;

    // Ends any earlier stream and starts a new one. From any thread.
    void start(std::string port, std::string password, std::string source, OnFrame on_frame, OnError on_error,
               std::chrono::milliseconds interval = std::chrono::milliseconds(333));
    // Ends the stream: no frame or error of it is delivered after this
    // returns, except one whose callback is already running. From any thread.
    void stop();
    bool running() const { return state_->running.load(); }

private:
    // Shared with the stream's task, which may outlive this object by a step.
    struct State {
        // The number of the latest start; a stream goes on while it is current.
        std::atomic<std::uint64_t> generation{0};
        std::atomic<bool> running{false};
    };

    WorkerLoop& loop_;
    ObsFactory obs_factory_;
    std::shared_ptr<State> state_;
};

}  // namespace wendrel
