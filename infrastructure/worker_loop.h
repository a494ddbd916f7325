#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace wendrel {

// The worker loop: one io_context run by one thread, kept alive by a work
// guard. Tasks are coroutines; they interleave only where they wait.
class WorkerLoop {
public:
    using Task = std::function<boost::asio::awaitable<void>()>;
    // Called on the worker thread with nullptr on a normal end, or with the
    // error that ended the task.
    using Done = std::function<void(std::exception_ptr)>;

    // Starts the worker thread.
    WorkerLoop();
    // Stops and joins (see stop()).
    ~WorkerLoop();
    WorkerLoop(const WorkerLoop&) = delete;
    WorkerLoop& operator=(const WorkerLoop&) = delete;

    // Safe from any thread; returns at once. Tasks start in submission order.
    void submit(Task task, Done on_done = {});

    boost::asio::any_io_executor executor();
    boost::asio::io_context& context() { return context_; }

    // The program never stops its loop (the process just ends). Tests and
    // orderly teardown call this: stop the io_context and join the thread.
    // Pending tasks are destroyed with the loop, not run.
    void stop();

    bool running_in_this_thread() const;

private:
    // The body of the worker thread: runs the loop until it is stopped.
    void start_async_loop();

    boost::asio::io_context context_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    std::thread thread_;
};

// A pause of the calling task on its executor: other tasks run meanwhile.
boost::asio::awaitable<void> pause_for(std::chrono::steady_clock::duration duration);

}  // namespace wendrel
