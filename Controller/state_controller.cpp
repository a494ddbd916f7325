#include "Controller/state_controller.h"

#include "infrastructure/obs/obs_session.h"
#include "infrastructure/obs/obs_setup.h"
#include "utils/app_error.h"
#include "utils/base_path.h"
#include "utils/console.h"
#include "utils/local_time.h"
#include "utils/mmss_text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <utility>

namespace wendrel {
namespace asio = boost::asio;

namespace {

// The frame the regions are drawn on: the size of the screenshots the run
// asks OBS for (get_screenshot's own).
constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;

// A screenshot of another size would be cut by regions meant for another
// frame: it is refused with its size named.
void check_frame_size(const EncodedFrame& frame) {
    if (frame.width() == kFrameWidth && frame.height() == kFrameHeight) return;
    const std::string w = std::to_string(frame.width());
    const std::string h = std::to_string(frame.height());
    throw AppError(ErrorKind::wrong_frame_size, w + "×" + h,
                   "the screenshot is " + w + "x" + h + ", the regions are drawn for " +
                       std::to_string(kFrameWidth) + "x" + std::to_string(kFrameHeight));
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
    : recognizer_(base_dir), now_(std::move(now)), matches_(base_dir), run_(context_, std::move(obs_factory)) {
    memory_.startTime = now_();
    recognizer_.set_on_miss(
        [this](const std::string& line, const std::string& shown) { run_.misses().report(line, shown); });
    run_.set_obs_check([base_dir](ObsApi& client, const ConfigFields& settings) {
        return check_obs_setup(client, ObsExpectations::from_settings(settings, base_dir));
    });
}

void StateController::set_context(ConfigModel& model) { context_.store(&model); }

void StateController::set_events(ControllerEvents* events) { events_ = events; }

void StateController::set_isrunning(bool running) { run_.set_running(running); }

std::uint64_t StateController::begin_run() { return run_.begin(); }

asio::awaitable<void> StateController::startRecognition() { co_await startRecognition(begin_run()); }

asio::awaitable<void> StateController::startRecognition(std::uint64_t run) { co_await run_.run(run, *this); }

// ---------------------------------------------------------------- the run

void StateController::run_began() {
    // A match is logged with what this run saw of it, and no scene is due
    // before this run has seen a screen.
    matches_.run_began();
    overlay_.forget_scene();
    pass_ended_ = false;
    // The regions as the file holds them now: a table made in the studio
    // while this program stays open counts from the next Start on.
    recognizer_.reload_coords();
}

asio::awaitable<void> StateController::connected(const std::shared_ptr<ObsApi>& client, bool again) {
    // Open: counter changes send their texts through it from here on, and
    // the overlay catches up with changes made while no run went.
    obsClient_ = client;
    co_await overlay_.send_tallies();
    if (!again) co_return;
    // After a reconnect, also what a restarted OBS has lost: the countdown
    // of a battle and the scene of the screen.
    if (state_ == ScreenState::BATTLE) co_await setTimer();
    co_await overlay_.restore_scene();
}

asio::awaitable<void> StateController::pass() {
    co_await fetch_frame();
    co_await recognizeSource();
    pass_ended_ = true;
}

std::chrono::milliseconds StateController::pass_pause() const {
    // A selection screen or a battle is never waited for longer: only the
    // wait for the next match is eased, read at each pass so that the
    // window's switch takes effect at once.
    if (state_ != ScreenState::OTHER) return RecognitionRun::kPassPause;
    const ConfigModel* model = context_.load();
    const bool light = model != nullptr && model->with_lock([](const ConfigFields& f) { return f.light_pace; });
    return light ? kLightPassPause : RecognitionRun::kPassPause;
}

RunSight StateController::sight() const {
    RunSight sight;
    if (pass_ended_) {
        switch (state_) {
            case ScreenState::SELECT: sight.screen = RunSight::Screen::selection; break;
            case ScreenState::BATTLE:
                sight.screen = RunSight::Screen::battle;
                sight.battle_time = format_mmss(timer_);  // as the overlay shows it
                break;
            case ScreenState::UNKNOWN:
            case ScreenState::BEFOREBATTLE:
            case ScreenState::OTHER: sight.screen = RunSight::Screen::other; break;
        }
    }
    sight.last = last_result_;
    sight.last_at = last_result_at_;
    return sight;
}

void StateController::closing(const std::shared_ptr<ObsApi>& client) {
    if (obsClient_ == client) obsClient_.reset();
}

void StateController::status_changed(std::uint64_t run, const RunStatus& status) {
    if (events_ != nullptr) events_->run_status(run, status);
}

// ---------------------------------------------------------------- the tick

asio::awaitable<void> StateController::fetch_frame() {
    std::string source;
    if (ConfigModel* model = context_.load()) {
        source = model->with_lock([](const ConfigFields& f) { return f.obs_source_name; });
    }
    std::shared_ptr<ObsApi> client = obsClient_;
    if (!client) throw std::logic_error("no OBS connection for the screenshot");
    EncodedFrame frame = co_await screenshot_frame(*client, source);
    check_frame_size(frame);
    // Kept encoded: the tick decodes only the regions it looks at.
    recognizer_.setImg(LazyFrame(std::move(frame)));
}

asio::awaitable<void> StateController::recognizeSource() {
    ControllerTickEffects effects(recognizer_, overlay_, matches_, memory_, *this);
    // One decoding pass for the regions that this state's tick tests.
    recognizer_.prepare(tests_made_in(state_));
    co_await run_tick(state_, effects);
}

asio::awaitable<void> StateController::count_result(bool won) {
    // The result's time is now, when it has been recognised, whatever the
    // count's text then takes to reach OBS.
    const Clock::time_point when = now_();
    Tallies after;
    const std::optional<std::int64_t> value =
        count(won ? &ConfigFields::win_count : &ConfigFields::lose_count, true, &after);
    if (!value) co_return;

    // Counted is counted: the result is noted, told and logged before its
    // text is sent, which may stall or fail.
    const std::tm& local = local_time(when).fields;
    char at[16];
    std::snprintf(at, sizeof at, "%02d:%02d", local.tm_hour, local.tm_min);
    last_result_ = won ? RunSight::Result::win : RunSight::Result::loss;
    last_result_at_ = at;
    console_line(std::string("結果: ") + (won ? "勝ち" : "負け") + "（" + std::to_string(after.win) + "勝 " +
                 std::to_string(after.lose) + "敗）");
    // The outputs' places when the result was recognised, for its line: a
    // request that fails or is late leaves them out.
    const OutputTimes times = co_await output_times(kOutputTimesBound);
    const MatchTracker::Logged logged = matches_.result(won, after, when, times);
    if (logged.error && events_ != nullptr) events_->match_log_failed(logged.error);
    if (logged.older_log_kept_as) {
        const std::string kept = "history/" + path_to_utf8(logged.older_log_kept_as->filename());
        console_line("以前の形式の対戦記録を " + kept + " に残し、新しい history/results.csv を始めました");
        if (events_ != nullptr) events_->match_log_renewed(kept);
    }

    co_await overlay_.send_count(won ? "win" : "lose", *value);
}

asio::awaitable<OutputTimes> StateController::output_times(std::chrono::milliseconds bound) {
    co_return co_await wendrel::output_times(obsClient_, bound);
}

asio::awaitable<void> StateController::setTimer() {
    std::int64_t minutes = 20;
    if (ConfigModel* model = context_.load()) {
        minutes = model->with_lock([](const ConfigFields& f) { return f.battle_time_minutes; });
    }
    const std::chrono::duration<double> limit(static_cast<double>(std::max<std::int64_t>(0, minutes)) * 60.0);
    // A clock set back during a battle still counts as time passed.
    const auto now = now_();
    const auto began = memory_.startTime;
    const std::chrono::duration<double> elapsed = now >= began ? now - began : began - now;
    const auto remaining = limit - elapsed;
    timer_ = remaining > std::chrono::duration<double>::zero() ? remaining : std::chrono::duration<double>::zero();
    co_await overlay_.show_countdown(timer_);
}

std::string StateController::_format_mmss(std::chrono::duration<double> remaining) {
    return format_mmss(remaining);
}

// ---------------------------------------------------------------- the counters

std::optional<std::int64_t> StateController::count(std::int64_t ConfigFields::*counter, bool increment,
                                                   Tallies* after) {
    ConfigModel* model = context_.load();
    if (model == nullptr) return std::nullopt;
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
    if (events_ != nullptr) events_->count_changed();
    return value;
}

asio::awaitable<void> StateController::change_counter(std::int64_t ConfigFields::*counter, bool increment,
                                                      const char* text_source) {
    const std::optional<std::int64_t> value = count(counter, increment);
    if (value) co_await overlay_.send_count(text_source, *value);
}

asio::awaitable<void> StateController::send_counter(std::int64_t ConfigFields::*counter, const char* text_source) {
    ConfigModel* model = context_.load();
    if (model == nullptr) co_return;
    const std::int64_t value = model->with_lock([counter](const ConfigFields& f) { return f.*counter; });
    co_await overlay_.send_count(text_source, value);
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

asio::awaitable<void> StateController::takeScreenshot() {
    recognizer_.saveScreenshot(recognizer_.base_dir() / "screenshot" / format_snapshot_name(now_()));
    co_return;
}

}  // namespace wendrel
