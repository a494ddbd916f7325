#include "infrastructure/obs/reconnecting_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace wendrel {
namespace asio = boost::asio;

ReconnectingSession::ReconnectingSession(ObsFactory factory) : factory_(std::move(factory)) {}

std::uint64_t ReconnectingSession::begin() {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::uint64_t turn = ++latest_;
    running_.store(true);
    // A turn waiting or connecting is over: the new one need not wait for it.
    cut_short_locked();
    return turn;
}

void ReconnectingSession::set_running(bool running) {
    std::lock_guard<std::mutex> guard(mutex_);
    running_.store(running);
    if (!running) cut_short_locked();
}

bool ReconnectingSession::goes_on(std::uint64_t turn) const {
    // The flag first: begin raises the number before it sets the flag.
    return running_.load() && latest_.load() == turn;
}

void ReconnectingSession::end_own(std::uint64_t turn) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (latest_.load() == turn) running_.store(false);
}

void ReconnectingSession::cut_short_locked() {
    if (!waiting_ && !connecting_) return;
    // The timer and the client belong to the worker: cancelled and stopped
    // there, after the turn has begun to wait on them (it publishes them and
    // waits in the same step). What is already gone needs nothing.
    asio::post(worker_, [timer_left = std::weak_ptr<asio::steady_timer>(waiting_),
                         client_left = std::weak_ptr<ObsApi>(connecting_)] {
        if (const auto timer = timer_left.lock()) timer->cancel();
        if (const auto client = client_left.lock()) client->stop_connecting();
    });
}

asio::awaitable<std::exception_ptr> ReconnectingSession::run(std::uint64_t turn, Work& work) {
    const auto executor = co_await asio::this_coro::executor;
    int failures = 0;      // attempts that failed since the link last worked
    bool reached = false;  // a connect has succeeded in this turn
    while (goes_on(turn)) {
        std::optional<ObsSession> session;
        // The first error of this attempt: its cause, not what follows it.
        std::exception_ptr failure;
        try {
            const ObsAddress address = work.attempt();
            session.emplace(factory_, executor, address.port, address.password);
            if (co_await connect(turn, *session)) {
                reached = true;
                if (goes_on(turn)) {  // not if stopped as the connect ended
                    co_await work.connected(*session, failures > 0);
                    failures = 0;
                    if (goes_on(turn)) co_await work.use(*session);
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (session) {
            work.closing(*session);
            const std::exception_ptr closed = co_await session->close();
            if (!failure) failure = closed;
        }

        if (!failure) co_return nullptr;        // stopped
        if (!goes_on(turn)) co_return failure;  // stopped meanwhile: the work judges what is left
        ++failures;
        const std::optional<std::chrono::milliseconds> pause = work.retry(failure, failures);
        if (!pause) co_return failure;
        work.waiting(failure, failures, *pause, reached);
        co_await wait(turn, *pause);
    }
    co_return nullptr;
}

asio::awaitable<bool> ReconnectingSession::connect(std::uint64_t turn, ObsSession& session) {
    if (!publish(turn, connecting_, session.client(), co_await asio::this_coro::executor)) co_return false;
    struct Unpublish {
        ReconnectingSession& self;
        const std::shared_ptr<ObsApi>& client;
        ~Unpublish() { self.unpublish(self.connecting_, client); }
    } unpublish{*this, session.client()};
    co_await session.connect();
    co_return true;
}

asio::awaitable<void> ReconnectingSession::wait(std::uint64_t turn, std::chrono::milliseconds wait) {
    const auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor);
    timer->expires_after(timer_ ? timer_(wait) : wait);
    // Ends with "operation aborted" when cut short.
    if (publish(turn, waiting_, timer, executor)) co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    unpublish(waiting_, timer);
}

template <typename T>
bool ReconnectingSession::publish(std::uint64_t turn, std::shared_ptr<T>& slot, std::shared_ptr<T> mine,
                                  asio::any_io_executor worker) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Tested under the lock that a stop takes: a turn that has ended never
    // takes the place of the one that goes on.
    if (!goes_on(turn)) return false;
    slot = std::move(mine);
    worker_ = std::move(worker);
    return true;
}

template <typename T>
void ReconnectingSession::unpublish(std::shared_ptr<T>& slot, const std::shared_ptr<T>& mine) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (slot == mine) slot.reset();
}

}  // namespace wendrel
