#pragma once

#include "Controller/run/run_status.h"

#include <cstdint>
#include <exception>
#include <string>

namespace wendrel {

// What the controller tells the one who registered with it (the window).
// Every call comes on the worker thread with no lock held: an implementation
// must not touch widgets itself (it posts to the UI thread), must not wait and
// must not throw.
class ControllerEvents {
public:
    virtual ~ControllerEvents() = default;

    // The count-changed callback: after each change of win_count or
    // lose_count by a counter operation (the tick's included), before the
    // change's text is sent to OBS, so it comes also when that request
    // stalls or fails. Not for a count sent as it stands (send_win,
    // send_lose).
    virtual void count_changed() = 0;

    // The match log (history/results.csv) cannot be written: once, until a
    // later line is written again. The run goes on; the lines are kept.
    virtual void match_log_failed(std::exception_ptr error) = 0;

    // An older match log (of other columns) was set aside under `kept_name`
    // ("history/results-2027-01-04.csv") and a new one begun: once.
    virtual void match_log_renewed(const std::string& kept_name) { (void)kept_name; }

    // A change of the status of run `run` (the number begin_run gave it):
    // of its phase, or of its text (status_text), which while running
    // follows what the run sees (the countdown changes it once a second).
    virtual void run_status(std::uint64_t run, const RunStatus& status) = 0;
};

}  // namespace wendrel
