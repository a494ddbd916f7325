#include "infrastructure/worker_loop.h"

#include "utils/console.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>
#include <utility>

namespace wendrel {

namespace asio = boost::asio;

WorkerLoop::WorkerLoop() {
    guard_.emplace(asio::make_work_guard(context_));
    thread_ = std::thread([this] { start_async_loop(); });
}

void WorkerLoop::start_async_loop() {
    // A Done callback that throws must not end the worker: report it and
    // keep serving the other tasks.
    for (;;) {
        try {
            context_.run();
            return;
        } catch (const std::exception& e) {
            error_line(std::string("worker loop: uncaught error: ") + e.what());
        } catch (...) {
            error_line("worker loop: uncaught error");
        }
    }
}

WorkerLoop::~WorkerLoop() { stop(); }

void WorkerLoop::submit(Task task, Done on_done) {
    // Posting the spawn keeps the start order equal to the submission order:
    // the io_context runs posted handlers first in, first out.
    asio::post(context_, [this, task = std::move(task), on_done = std::move(on_done)]() mutable {
        auto finish = [on_done = std::move(on_done)](std::exception_ptr error) {
            if (on_done) on_done(error);
        };
        // Spawning the function itself (not the awaitable it returns) keeps
        // it, and with it a capturing lambda's state, alive until the task
        // ends; an error thrown by the call reaches `finish` like any other.
        asio::co_spawn(context_, std::move(task), std::move(finish));
    });
}

asio::any_io_executor WorkerLoop::executor() { return context_.get_executor(); }

void WorkerLoop::stop() {
    guard_.reset();
    context_.stop();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // stopping from inside a task: the thread ends by itself
        else
            thread_.join();
    }
}

bool WorkerLoop::running_in_this_thread() const {
    return const_cast<boost::asio::io_context&>(context_).get_executor().running_in_this_thread();
}

boost::asio::awaitable<void> pause_for(std::chrono::steady_clock::duration duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace wendrel
