#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <type_traits>

namespace wendrel::testing {

// Runs a coroutine on `executor` (another thread) and waits for its result,
// rethrowing its error. A coroutine that hangs past `limit` aborts the test
// program: it may still use objects of the caller's frame.
template <typename T>
T run_on(boost::asio::any_io_executor executor, boost::asio::awaitable<T> task,
         std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::promise<T> promise;
    auto future = promise.get_future();
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(executor, std::move(task), [&promise](std::exception_ptr e) {
            if (e) promise.set_exception(e);
            else promise.set_value();
        });
    } else {
        boost::asio::co_spawn(executor, std::move(task), [&promise](std::exception_ptr e, T value) {
            if (e) promise.set_exception(e);
            else promise.set_value(std::move(value));
        });
    }
    if (future.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "run_on: the coroutine did not finish within %lld ms\n",
                     static_cast<long long>(limit.count()));
        std::abort();
    }
    return future.get();
}

}  // namespace wendrel::testing
