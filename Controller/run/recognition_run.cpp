#include "Controller/run/recognition_run.h"

#include "Controller/run/link_faults.h"
#include "infrastructure/worker_loop.h"
#include "utils/app_error.h"
#include "utils/console.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>
#include <string>
#include <utility>

namespace wendrel {
namespace asio = boost::asio;

RecognitionRun::RecognitionRun(const std::atomic<ConfigModel*>& context, ObsFactory obs_factory)
    : context_(context), session_(std::move(obs_factory)) {}

void RecognitionRun::set_link_retry(LinkRetry retry) {
    link_retry_ = std::move(retry);
    session_.set_timer(link_retry_.timer);
}

void RecognitionRun::set_obs_check(ObsCheck check) { obs_check_ = std::move(check); }

// The run's number and flag are its session's turn: a Stop or a newer Start
// also ends the wait or the connect under way.
std::uint64_t RecognitionRun::begin() { return session_.begin(); }

void RecognitionRun::set_running(bool running) { session_.set_running(running); }

bool RecognitionRun::goes_on(std::uint64_t run) const { return session_.goes_on(run); }

void RecognitionRun::clear_own_flag(std::uint64_t run) { session_.end_own(run); }

// One run's part of each attempt of its session: the model's port and
// password, the work's catching up and passes, the status of every phase.
class RecognitionRun::Attempts : public ReconnectingSession::Work {
public:
    Attempts(RecognitionRun& self, std::uint64_t run, ConfigModel& model, RunWork& work)
        : self_(self), run_(run), model_(model), work_(work) {}

    ObsAddress attempt() override {
        self_.report(run_, RunStatus::connecting(), work_);
        return model_.with_lock([](const ConfigFields& f) { return ObsAddress{f.obs_port, f.obs_password}; });
    }

    asio::awaitable<void> connected(ObsSession& session, bool again) override {
        co_await work_.connected(session.client(), again);
        if (self_.obs_check_ && self_.goes_on(run_))
            self_.obs_setup_ = co_await self_.obs_check_(*session.client(), model_.snapshot());
    }

    asio::awaitable<void> use(ObsSession&) override { co_await self_.passes(run_, work_); }

    void closing(ObsSession& session) override { work_.closing(session.client()); }

    // Only a fault of the link is ridden out.
    std::optional<std::chrono::milliseconds> retry(std::exception_ptr failure, int attempt) override {
        if (!is_link_fault(failure)) return std::nullopt;
        return self_.link_retry_.wait(attempt);
    }

    void waiting(std::exception_ptr failure, int attempt, std::chrono::milliseconds wait, bool reached) override {
        const std::string unreached_port =
            reached ? std::string() : model_.with_lock([](const ConfigFields& f) { return f.obs_port; });
        self_.report_wait(run_, attempt, wait, failure, unreached_port, work_);
    }

private:
    RecognitionRun& self_;
    const std::uint64_t run_;
    ConfigModel& model_;
    RunWork& work_;
};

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
    obs_setup_.clear();
    misses_.start_afresh();
    Attempts attempts(*this, run, *model, work);
    std::exception_ptr error = co_await session_.run(run, attempts);
    // A lost link no longer matters once the run has been stopped.
    if (error && is_link_fault(error)) error = nullptr;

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

void RecognitionRun::report_wait(std::uint64_t run, int attempt, std::chrono::milliseconds wait,
                                 std::exception_ptr failure, const std::string& unreached_port, RunWork& work) {
    std::string reason = console_message(failure);
    report(run,
           unreached_port.empty() ? RunStatus::waiting(attempt, wait, std::move(reason))
                                  : RunStatus::unreached(unreached_port, attempt, wait, std::move(reason)),
           work);
}

asio::awaitable<void> RecognitionRun::stoppable_wait(std::uint64_t run, std::chrono::milliseconds wait) {
    co_await session_.wait(run, wait);
}

void RecognitionRun::report(std::uint64_t run, const RunStatus& reported, RunWork& work) {
    RunStatus status = reported;
    if (status.phase == RunStatus::Phase::running) status.obs_setup = obs_setup_;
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
