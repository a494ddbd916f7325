#include "Controller/state_controller.h"
#include "utils/mmss_text.h"

#include "Controller/run/link_faults.h"
#include "Controller/tick/screen_tick.h"

#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/image_data.h"
#include "utils/local_time.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <utility>

namespace wendrel {
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

asio::awaitable<void> pause_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

std::string format_snapshot_name(StateController::Clock::time_point now) {
    using namespace std::chrono;
    const std::tm& local = local_time(now).fields;
    const auto micros = duration_cast<microseconds>(now - floor<seconds>(now)).count();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d-%02d%02d%02d%06lld.jpg", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long long>(micros));
    return buffer;
}

}  // namespace

StateController::StateController(std::filesystem::path base_dir, ObsFactory obs_factory, Now now)
    : recognizer(base_dir), match_log(base_dir), obs_factory_(std::move(obs_factory)), now_(std::move(now)) {
    startTime = now_();
    recognizer.set_on_miss([this](const std::string& line, const std::string& shown) { misses.report(line, shown); });
}

void StateController::set_context(ConfigModel& model) { context.store(&model); }

void StateController::set_on_count_changed(std::function<void()> callback) {
    _on_count_changed = std::move(callback);
}

void StateController::set_on_match_log_failed(std::function<void(std::exception_ptr)> callback) {
    _on_match_log_failed = std::move(callback);
}

void StateController::set_link_retry(LinkRetry retry) { link_retry_ = std::move(retry); }

void StateController::set_on_status(OnStatus callback) { on_status_ = std::move(callback); }

void StateController::set_isrunning(bool running) {
    std::lock_guard<std::mutex> guard(run_mutex_);
    isRunning.store(running);
    if (!running) cancel_retry_wait_locked();
}

std::uint64_t StateController::begin_run() {
    std::lock_guard<std::mutex> guard(run_mutex_);
    const std::uint64_t run = ++latest_run_;
    isRunning.store(true);
    // A run waiting to reconnect is over: the new one need not wait for it.
    cancel_retry_wait_locked();
    return run;
}

void StateController::cancel_retry_wait_locked() {
    if (!retry_timer_) return;
    // The timer belongs to the worker: cancelled there, after the run has
    // begun to wait on it (it checks its flag in the same step). A timer
    // already gone needs nothing.
    asio::post(retry_executor_, [weak = std::weak_ptr<asio::steady_timer>(retry_timer_)] {
        if (const auto timer = weak.lock()) timer->cancel();
    });
}

asio::awaitable<void> StateController::startRecognition() { co_await startRecognition(begin_run()); }

// One run at a time. A run goes on only while the running flag is set AND it
// is still the latest run, so a stopped run is never revived by a later
// start, and a run stopped before the worker got to it never connects. A run
// begun during another run's last pass waits for that run's end signal
// before it creates its client.
asio::awaitable<void> StateController::startRecognition(std::uint64_t run) {
    // The flag first: begin_run raises the number before it sets the flag.
    const auto goes_on = [this, run] { return isRunning.load() && latest_run_.load() == run; };
    const auto clear_own_flag = [this, run] {
        std::lock_guard<std::mutex> guard(run_mutex_);
        if (latest_run_.load() == run) isRunning.store(false);
    };

    while (run_ended_) {
        if (!goes_on()) co_return;  // stopped while waiting for the run before
        const std::shared_ptr<asio::steady_timer> ended = run_ended_;
        // Ends with "operation aborted" when that run has ended.
        co_await ended->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (!goes_on()) co_return;  // stopped before it began

    ConfigModel* model = context.load();
    if (model == nullptr) {
        clear_own_flag();
        throw std::logic_error("no settings model registered before the recognition run");
    }
    // A match is logged with what this run saw of it.
    battle_began_.reset();
    picks_read_ = {-1, -1, -1, -1};

    const auto executor = co_await asio::this_coro::executor;
    run_ended_ = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    status_.reset();
    scene_due_ = nullptr;
    std::exception_ptr error;  // the error that ends the run
    int failures = 0;          // attempts that failed since the link last worked
    while (goes_on()) {
        report_status(run, RunStatus::connecting());
        std::shared_ptr<ObsApi> client;
        // The first error of this connection: its cause, not what follows it.
        std::exception_ptr failure;
        try {
            const auto [port, password] = model->with_lock(
                [](const ConfigFields& f) { return std::pair{f.obs_port, f.obs_password}; });
            client = obs_factory_(executor, port, password);
            co_await client->connect();
            // Open: counter changes send their texts through it from here on,
            // and the overlay catches up with changes made while no run went
            // (and, after a reconnect, with what a restarted OBS has lost).
            obsClient = client;
            if (failures == 0) {
                co_await send_tallies(*client, *model);
            } else {
                co_await restore_overlay(*client, *model);
            }
            failures = 0;
            misses.end_pass();  // what an interrupted pass left
            report_status(run, RunStatus::running());
            while (goes_on()) {
                co_await fetch_frame();
                co_await recognizeSource();
                report_status(run, RunStatus::running(misses.end_pass()));
                co_await pause_for(kPassPause);
            }
        } catch (...) {
            failure = std::current_exception();
        }

        // Closing: nothing more is sent through this client.
        if (obsClient == client) obsClient.reset();
        if (client) {
            try {
                co_await client->disconnect();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (!failure) break;  // stopped
        if (!is_link_fault(failure)) {
            error = failure;
            break;
        }
        if (!goes_on()) break;  // stopped meanwhile: the lost link no longer matters

        ++failures;
        const std::chrono::milliseconds wait = link_retry_.wait(failures);
        report_status(run, RunStatus::waiting(failures, wait, console_message(failure)));
        auto timer = std::make_shared<asio::steady_timer>(executor);
        timer->expires_after(link_retry_.timer ? link_retry_.timer(wait) : wait);
        {
            std::lock_guard<std::mutex> guard(run_mutex_);
            retry_timer_ = timer;
            retry_executor_ = executor;
        }
        // Published before the flag is tested, and waited on in the same step:
        // a Stop from here on cancels the wait on this thread.
        if (goes_on()) co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
        {
            std::lock_guard<std::mutex> guard(run_mutex_);
            if (retry_timer_ == timer) retry_timer_.reset();
        }
    }

    std::exchange(run_ended_, nullptr)->cancel();
    if (error) {
        // A run that died clears its own flag, so the controller never looks
        // as if it were still watching.
        clear_own_flag();
        std::rethrow_exception(error);
    }
}

void StateController::report_status(std::uint64_t run, const RunStatus& status) {
    const bool new_phase = !status_ || status.phase != status_->phase || status.attempt != status_->attempt ||
                           status.wait != status_->wait;
    if (!new_phase && status.miss == status_->miss) return;
    status_ = status;
    // A miss prints its own line (at most once a minute).
    if (new_phase) console_line(status_console_line(status));
    if (on_status_) on_status_(run, status);
}

asio::awaitable<void> StateController::restore_overlay(ObsApi& client, ConfigModel& model) {
    co_await send_tallies(client, model);
    if (state == ScreenState::BATTLE) co_await setTimer();
    if (scene_due_ != nullptr) co_await switch_scene(scene_due_);
}

asio::awaitable<void> StateController::send_tallies(ObsApi& client, ConfigModel& model) {
    const auto [win, lose] =
        model.with_lock([](const ConfigFields& f) { return std::pair{f.win_count, f.lose_count}; });
    co_await client.setText("win", std::to_string(win));
    co_await client.setText("lose", std::to_string(lose));
}

asio::awaitable<void> StateController::fetch_frame() {
    const std::string source = read_text_field(&ConfigFields::obs_source_name);
    std::shared_ptr<ObsApi> client = obsClient;
    if (!client) throw std::logic_error("no OBS connection for the screenshot");
    std::optional<std::string> data = co_await client->get_screenshot(source);
    // Kept encoded: the tick decodes only the regions it looks at.
    recognizer.setImg(LazyFrame(parse_image_data(data)));
}

asio::awaitable<void> StateController::switch_scene(std::string ConfigFields::*scene_field) {
    scene_due_ = scene_field;
    const std::string scene = read_text_field(scene_field);
    if (scene.empty()) co_return;
    if (std::shared_ptr<ObsApi> client = obsClient) co_await client->setScene(scene);
}

std::string StateController::read_text_field(std::string ConfigFields::*field) const {
    ConfigModel* model = context.load();
    if (model == nullptr) return {};
    return model->with_lock([field](const ConfigFields& f) { return f.*field; });
}

// The effects of a real tick: OBS requests, files, the clock.
class ControllerTickEffects : public TickEffects {
public:
    explicit ControllerTickEffects(StateController& c) : c_(c) {}

    bool test(const TemplateTest& test) override { return c_.recognizer.score(test).found; }
    void check(const TemplateTest& test) override { c_.recognizer.check(test); }
    asio::awaitable<void> enter_selection() override {
        co_await pause_for(StateController::kSelectEntryPause);
        co_await c_.switch_scene(&ConfigFields::select_scene_source_name);
        co_await c_.fetch_frame();
        // The rest of the tick reads the selection screen from this frame, and
        // the strip of this and later ticks is cut from it.
        static const std::string crops[] = {"myPokemon", "opoPokemon"};
        c_.recognizer.prepare(tests_made_in(ScreenState::SELECT), crops);
        c_.recognizer.prepare_strip(*c_.recognizer.img);
        c_.recognizer.cropAndSaveByCoordName("myPokemon", "myParty.jpg");
        c_.recognizer.cropAndSaveByCoordName("opoPokemon", "opoParty.jpg");
        c_.sensyutuImg = c_.recognizer.img;
        c_.picks_read_ = {-1, -1, -1, -1};
    }
    asio::awaitable<void> leave_selection() override {
        co_await c_.switch_scene(&ConfigFields::battle_scene_source_name);
    }
    void battle_started() override {
        c_.startTime = c_.now_();
        c_.battle_began_ = c_.startTime;
    }
    SelectionList read_picks() override { return c_.picks_read_ = c_.recognizer.recognizeSensyutu(); }
    void write_strip(const SelectionList& picks) override { c_.recognizer.cropSensyutu(*c_.sensyutuImg, picks); }
    asio::awaitable<void> count_result(bool won) override {
        // The screen after a result is the other one, even if OBS misses the count's text.
        c_.scene_due_ = &ConfigFields::other_scene_source_name;
        // Counted is counted: the line is written also when the text request
        // that follows the change fails.
        std::optional<StateController::Tallies> after;
        try {
            if (won) {
                co_await c_.change_counter(&ConfigFields::win_count, true, "win", &after);
            } else {
                co_await c_.change_counter(&ConfigFields::lose_count, true, "lose", &after);
            }
        } catch (...) {
            if (after) c_.log_match(won, *after);
            throw;
        }
        if (after) c_.log_match(won, *after);
    }
    asio::awaitable<void> show_other_scene() override {
        co_await c_.switch_scene(&ConfigFields::other_scene_source_name);
    }
    asio::awaitable<void> count_down() override { co_await c_.setTimer(); }

private:
    StateController& c_;
};

asio::awaitable<void> StateController::recognizeSource() {
    ControllerTickEffects effects(*this);
    // One decoding pass for the regions that this state's tick tests.
    recognizer.prepare(tests_made_in(state));
    co_await run_tick(state, effects);
}

asio::awaitable<void> StateController::setTimer() {
    std::int64_t minutes = 20;
    if (ConfigModel* model = context.load()) {
        minutes = model->with_lock([](const ConfigFields& f) { return f.battle_time_minutes; });
    }
    const std::chrono::duration<double> limit(static_cast<double>(std::max<std::int64_t>(0, minutes)) * 60.0);
    // A clock set back during a battle still counts as time passed.
    const auto now = now_();
    const std::chrono::duration<double> elapsed = now >= startTime ? now - startTime : startTime - now;
    const auto remaining = limit - elapsed;
    timer = remaining > std::chrono::duration<double>::zero() ? remaining : std::chrono::duration<double>::zero();
    if (std::shared_ptr<ObsApi> client = obsClient) co_await client->setText("time", _format_mmss(timer));
}

std::string StateController::_format_mmss(std::chrono::duration<double> remaining) {
    return format_mmss(remaining);
}

asio::awaitable<void> StateController::change_counter(std::int64_t ConfigFields::*counter, bool increment,
                                                      const char* text_source, std::optional<Tallies>* after) {
    ConfigModel* model = context.load();
    if (model == nullptr) co_return;
    const std::int64_t value = model->with_lock([&](ConfigFields& f) {
        std::int64_t& count = f.*counter;
        if (increment) {
            if (count < std::numeric_limits<std::int64_t>::max()) ++count;
        } else {
            count = count > 0 ? count - 1 : 0;  // never below 0, and no overflow at the lowest value
        }
        if (after != nullptr) *after = Tallies{f.win_count, f.lose_count};
        return count;
    });
    // Before the request: the window and the saved tally follow the count
    // whatever becomes of the text (it may stall or fail).
    if (_on_count_changed) _on_count_changed();
    if (std::shared_ptr<ObsApi> client = obsClient) co_await client->setText(text_source, std::to_string(value));
}

asio::awaitable<void> StateController::send_counter(std::int64_t ConfigFields::*counter, const char* text_source) {
    ConfigModel* model = context.load();
    if (model == nullptr) co_return;
    const std::int64_t value = model->with_lock([counter](const ConfigFields& f) { return f.*counter; });
    if (std::shared_ptr<ObsApi> client = obsClient) co_await client->setText(text_source, std::to_string(value));
}

asio::awaitable<void> StateController::increment_win() {
    co_await change_counter(&ConfigFields::win_count, true, "win");
}
asio::awaitable<void> StateController::decrement_win() {
    co_await change_counter(&ConfigFields::win_count, false, "win");
}
asio::awaitable<void> StateController::increment_lose() {
    co_await change_counter(&ConfigFields::lose_count, true, "lose");
}
asio::awaitable<void> StateController::decrement_lose() {
    co_await change_counter(&ConfigFields::lose_count, false, "lose");
}

asio::awaitable<void> StateController::send_win() { co_await send_counter(&ConfigFields::win_count, "win"); }
asio::awaitable<void> StateController::send_lose() { co_await send_counter(&ConfigFields::lose_count, "lose"); }

void StateController::log_match(bool won, const Tallies& after) {
    MatchRecord record;
    record.when = now_();
    record.won = won;
    if (battle_began_) {
        // A clock set back during the battle still counts as time passed.
        const auto began = *battle_began_;
        record.battle_length = record.when >= began ? record.when - began : began - record.when;
    }
    record.picks = picks_read_;
    record.win_count = after.win;
    record.lose_count = after.lose;
    battle_began_.reset();
    picks_read_ = {-1, -1, -1, -1};

    try {
        match_log.append(record);
        match_log_failing_ = false;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        error_line("対戦記録を書き込めませんでした: " + console_message(error));
        if (!std::exchange(match_log_failing_, true) && _on_match_log_failed) _on_match_log_failed(error);
    }
}

asio::awaitable<void> StateController::takeScreenshot() {
    recognizer.saveScreenshot(recognizer.base_dir() / "screenshot" / format_snapshot_name(now_()));
    co_return;
}

}  // namespace wendrel
