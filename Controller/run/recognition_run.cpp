#include "Controller/run/recognition_run.h"

#include "Controller/run/link_faults.h"
#include "infrastructure/worker_loop.h"
#include "utils/app_error.h"
#include "utils/console.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>
#include <string>
#include <utility>

namespace wendrel {
namespace asio = boost::asio;

RecognitionRun::RecognitionRun(const std::atomic<ConfigModel*>& context, ObsFactory obs_factory)
    : context_(context), obs_factory_(std::move(obs_factory)) {}

void RecognitionRun::set_link_retry(LinkRetry retry) { link_retry_ = std::move(retry); }

std::uint64_t RecognitionRun::begin() {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::uint64_t run = ++latest_run_;
    running_.store(true);
    // A run waiting or connecting is over: the new one need not wait for it.
    cut_short_locked();
    return run;
}

void RecognitionRun::set_running(bool running) {
    std::lock_guard<std::mutex> guard(mutex_);
    running_.store(running);
    if (!running) cut_short_locked();
}

bool RecognitionRun::goes_on(std::uint64_t run) const {
    // The flag first: begin raises the number before it sets the flag.
    return running_.load() && latest_run_.load() == run;
}

void RecognitionRun::clear_own_flag(std::uint64_t run) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (latest_run_.load() == run) running_.store(false);
}

void RecognitionRun::cut_short_locked() {
    if (!retry_timer_ && !connecting_) return;
    // The timer and the client belong to the worker: cancelled and stopped
    // there, after the run has begun to wait on them (it checks its flag in
    // the same step). What is already gone needs nothing.
    asio::post(worker_, [timer_left = std::weak_ptr<asio::steady_timer>(retry_timer_),
                         client_left = std::weak_ptr<ObsApi>(connecting_)] {
        if (const auto timer = timer_left.lock()) timer->cancel();
        if (const auto client = client_left.lock()) client->stop_connecting();
    });
}

asio::awaitable<void> RecognitionRun::run(std::uint64_t run, RunWork& work) {
    if (!co_await wait_for_previous(run)) co_return;
    ConfigModel* model = context_.load();
    if (model == nullptr) {
        clear_own_flag(run);
        throw std::logic_error("no settings model registered before the recognition run");
    }
    work.run_began();

    const auto executor = co_await asio::this_coro::executor;
    run_ended_ = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    status_.reset();
    misses_.start_afresh();
    std::exception_ptr error;  // the error that ends the run
    int failures = 0;          // attempts that failed since the link last worked
    bool reached = false;      // a connect has succeeded in this run
    while (goes_on(run)) {
        report(run, RunStatus::connecting(), work);
        std::optional<ObsSession> session;
        // The first error of this attempt: its cause, not what follows it.
        std::exception_ptr failure;
        try {
            co_await connect(run, session, *model, failures > 0, reached, work);
            failures = 0;
            co_await passes(run, work);
        } catch (...) {
            failure = std::current_exception();
        }
        if (session) {
            const std::exception_ptr closed = co_await close(*session, work);
            if (!failure) failure = closed;
        }

        if (!failure) break;  // stopped
        if (!is_link_fault(failure)) {
            error = failure;
            break;
        }
        if (!goes_on(run)) break;  // stopped meanwhile: the lost link no longer matters
        ++failures;
        const std::string unreached_port =
            reached ? std::string() : model->with_lock([](const ConfigFields& f) { return f.obs_port; });
        co_await wait_before_reconnect(run, failures, failure, unreached_port, work);
    }

    std::exchange(run_ended_, nullptr)->cancel();
    if (error) {
        clear_own_flag(run);
        std::rethrow_exception(error);
    }
}

asio::awaitable<bool> RecognitionRun::wait_for_previous(std::uint64_t run) {
    while (run_ended_) {
        if (!goes_on(run)) co_return false;
        const std::shared_ptr<asio::steady_timer> ended = run_ended_;
        // Ends with "operation aborted" when that run has ended.
        co_await ended->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return goes_on(run);  // not if stopped before it began
}

asio::awaitable<void> RecognitionRun::connect(std::uint64_t run, std::optional<ObsSession>& session,
                                              ConfigModel& model, bool again, bool& reached, RunWork& work) {
    const auto [port, password] =
        model.with_lock([](const ConfigFields& f) { return std::pair{f.obs_port, f.obs_password}; });
    const auto executor = co_await asio::this_coro::executor;
    session.emplace(obs_factory_, executor, port, password);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        connecting_ = session->client();
        worker_ = executor;
    }
    // Published before the flag is tested, and the connect begun in the same
    // step: a Stop from here on stops it on this thread.
    struct Unpublish {
        RecognitionRun& self;
        ~Unpublish() {
            std::lock_guard<std::mutex> guard(self.mutex_);
            self.connecting_.reset();
        }
    } unpublish{*this};
    if (!goes_on(run)) co_return;
    co_await session->connect();
    reached = true;
    if (!goes_on(run)) co_return;  // stopped as the connect ended
    co_await work.connected(session->client(), again);
}

asio::awaitable<void> RecognitionRun::passes(std::uint64_t run, RunWork& work) {
    if (!goes_on(run)) co_return;  // stopped while connecting
    misses_.end_pass();  // what an interrupted pass left
    report(run, RunStatus::running({}, work.sight()), work);
    while (goes_on(run)) {
        std::optional<RunStatus> refused;
        try {
            co_await work.pass();
        } catch (const SourceRefused& e) {
            refused = RunStatus::refused(e.detail(), e.comment().empty() ? "コード" + std::to_string(e.code())
                                                                         : e.comment());
        }
        if (refused) {
            // The pass is skipped; the state and the counts stay as they are.
            misses_.end_pass();
            report(run, *refused, work);
            co_await stoppable_wait(run, link_retry_.refused_wait);
            continue;
        }
        report(run, RunStatus::running(misses_.end_pass(), work.sight()), work);
        co_await pause_for(work.pass_pause());
    }
}

asio::awaitable<std::exception_ptr> RecognitionRun::close(ObsSession& session, RunWork& work) {
    work.closing(session.client());
    co_return co_await session.close();
}

asio::awaitable<void> RecognitionRun::wait_before_reconnect(std::uint64_t run, int attempt,
                                                            std::exception_ptr failure,
                                                            const std::string& unreached_port, RunWork& work) {
    const std::chrono::milliseconds wait = link_retry_.wait(attempt);
    std::string reason = console_message(failure);
    report(run,
           unreached_port.empty() ? RunStatus::waiting(attempt, wait, std::move(reason))
                                  : RunStatus::unreached(unreached_port, attempt, wait, std::move(reason)),
           work);
    co_await stoppable_wait(run, wait);
}

asio::awaitable<void> RecognitionRun::stoppable_wait(std::uint64_t run, std::chrono::milliseconds wait) {
    const auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor);
    timer->expires_after(link_retry_.timer ? link_retry_.timer(wait) : wait);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        retry_timer_ = timer;
        worker_ = executor;
    }
    // Published before the flag is tested, and waited on in the same step:
    // a Stop from here on cancels the wait on this thread.
    if (goes_on(run)) co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (retry_timer_ == timer) retry_timer_.reset();
    }
}

void RecognitionRun::report(std::uint64_t run, const RunStatus& status, RunWork& work) {
    const bool new_phase = !status_ || status.phase != status_->phase || status.attempt != status_->attempt ||
                           status.wait != status_->wait || status.port != status_->port || status.source != status_->source ||
                           status.obs_answer != status_->obs_answer;
    // A running status is made at every pass: the window hears of it only
    // when what it shows changes.
    std::string text = status_text(status);
    if (!new_phase && text == status_text_) return;
    status_ = status;
    status_text_ = std::move(text);
    // A miss prints its own line (at most once a minute).
    if (new_phase) {
        for (const std::string& line : status_console_lines(status)) console_line(line);
    }
    work.status_changed(run, status);
}

}  // namespace wendrel
