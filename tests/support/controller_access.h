#pragma once

#include "Controller/state_controller.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace wendrel::testing {

// The test seam of StateController: its worker fields, for a test that sets
// up a tick or a run and looks at what it left. Use it on the worker thread,
// or while no task of the controller runs.
struct ControllerAccess {
    static ScreenState& state(StateController& c) { return c.state_; }
    static ImageRecognizer& recognizer(StateController& c) { return c.recognizer_; }
    static std::optional<LazyFrame>& sensyutuImg(StateController& c) { return c.memory_.sensyutuImg; }
    static StateController::Clock::time_point& startTime(StateController& c) { return c.memory_.startTime; }
    // The client that a run would hold, for ticks and counter changes run on
    // their own.
    static void hold_client(StateController& c, std::shared_ptr<ObsApi> client) { c.obsClient_ = std::move(client); }
    static bool isRunning(const StateController& c) { return c.run_.running(); }
    // The pause the run would make after a pass that ended now.
    static std::chrono::milliseconds pass_pause(const StateController& c) { return c.pass_pause(); }
    static MissReporter& misses(StateController& c) { return c.run_.misses(); }
    // Before any run.
    static void set_link_retry(StateController& c, RecognitionRun::LinkRetry retry) {
        c.run_.set_link_retry(std::move(retry));
    }
};

// ControllerEvents that call what a test sets; none set: nothing.
struct CallbackEvents : ControllerEvents {
    std::function<void()> on_count_changed;
    std::function<void(std::exception_ptr)> on_match_log_failed;
    std::function<void(std::uint64_t, const RunStatus&)> on_status;
    std::function<void(const std::string&)> on_match_log_renewed;

    void count_changed() override {
        if (on_count_changed) on_count_changed();
    }
    void match_log_failed(std::exception_ptr error) override {
        if (on_match_log_failed) on_match_log_failed(error);
    }
    void match_log_renewed(const std::string& kept_name) override {
        if (on_match_log_renewed) on_match_log_renewed(kept_name);
    }
    void run_status(std::uint64_t run, const RunStatus& status) override {
        if (on_status) on_status(run, status);
    }
};

}  // namespace wendrel::testing
