#pragma once

#include "infrastructure/obs_client.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace wendrel::testing {

// An error of a coroutine, taken apart on the thread that ran it. The
// exception object itself does not cross threads: its reference count lives
// in the uninstrumented C++ runtime, which ThreadSanitizer would report as a
// race when the object is freed on the other thread.
struct CaughtError {
    enum class Kind { obs, app, system, runtime, logic, other } kind = Kind::other;
    std::string message;
    boost::system::error_code code;
    ErrorKind app_kind = ErrorKind::other;  // obs and app
    std::string detail;                     // obs and app

    static CaughtError from(std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const ObsError& e) {
            return {Kind::obs, e.what(), {}, e.kind(), e.detail()};
        } catch (const AppError& e) {
            return {Kind::app, e.what(), {}, e.kind(), e.detail()};
        } catch (const boost::system::system_error& e) {
            return {Kind::system, e.what(), e.code(), ErrorKind::other, {}};
        } catch (const std::logic_error& e) {
            return {Kind::logic, e.what(), {}, ErrorKind::other, {}};
        } catch (const std::runtime_error& e) {
            return {Kind::runtime, e.what(), {}, ErrorKind::other, {}};
        } catch (const std::exception& e) {
            return {Kind::other, e.what(), {}, ErrorKind::other, {}};
        } catch (...) {
            return {Kind::other, "unknown error", {}, ErrorKind::other, {}};
        }
    }

    // Throws an error of the same kind and message on the calling thread.
    [[noreturn]] void rethrow() const {
        switch (kind) {
            case Kind::obs: throw ObsError(app_kind, detail, message);
            case Kind::app: throw AppError(app_kind, detail, message);
            case Kind::system: throw boost::system::system_error(code);
            case Kind::logic: throw std::logic_error(message);
            case Kind::runtime:
            case Kind::other: break;
        }
        throw std::runtime_error(message);
    }
};

// Runs a coroutine on `executor` (another thread) and waits for its result,
// throwing its error again (same kind and message). A coroutine that hangs
// past `limit` aborts the test program: it may still use objects of the
// caller's frame.
template <typename T>
T run_on(boost::asio::any_io_executor executor, boost::asio::awaitable<T> task,
         std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct Outcome {
        std::optional<Value> value;
        std::optional<CaughtError> error;
    };
    std::promise<Outcome> promise;
    auto future = promise.get_future();
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(executor, std::move(task), [&promise](std::exception_ptr e) {
            Outcome outcome;
            if (e) outcome.error = CaughtError::from(e);
            else outcome.value = true;
            promise.set_value(std::move(outcome));
        });
    } else {
        boost::asio::co_spawn(executor, std::move(task), [&promise](std::exception_ptr e, T value) {
            Outcome outcome;
            if (e) outcome.error = CaughtError::from(e);
            else outcome.value = std::move(value);
            promise.set_value(std::move(outcome));
        });
    }
    if (future.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "run_on: the coroutine did not finish within %lld ms\n",
                     static_cast<long long>(limit.count()));
        std::abort();
    }
    Outcome outcome = future.get();
    if (outcome.error) outcome.error->rethrow();
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

}  // namespace wendrel::testing
