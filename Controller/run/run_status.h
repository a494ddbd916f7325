#pragma once

#include <chrono>
#include <string>
#include <utility>

namespace wendrel {

// Where a recognition run stands, as the window's status label shows it.
struct RunStatus {
    enum class Phase {
        connecting,  // opening the connection to OBS
        running,     // connected and recognising
        waiting,     // the link failed: waiting before the next attempt
    };
    Phase phase = Phase::connecting;
    // waiting: the reconnect attempt that follows (1 for the first) and the
    // wait before it.
    int attempt = 0;
    std::chrono::milliseconds wait{0};
    // running: a miss that repeats at every pass and keeps recognition from
    // working (a template or a region that is not there), in short; empty
    // when there is none.
    std::string miss;
    // Why the status changed, for the console (a close code, an error text);
    // may be empty.
    std::string reason;

    static RunStatus connecting() { return RunStatus{}; }
    static RunStatus running(std::string miss = {}) {
        RunStatus s;
        s.phase = Phase::running;
        s.miss = std::move(miss);
        return s;
    }
    static RunStatus waiting(int attempt, std::chrono::milliseconds wait, std::string reason = {}) {
        RunStatus s;
        s.phase = Phase::waiting;
        s.attempt = attempt;
        s.wait = wait;
        s.reason = std::move(reason);
        return s;
    }

    bool operator==(const RunStatus&) const = default;
};

// The one-line Japanese text of the status label:
//   "起動中", "起動中 — {miss}", "OBSに接続しています…",
//   "OBSとの接続が切れました。再接続します（{attempt}回目、{seconds}秒後）".
std::string status_text(const RunStatus& status);

// The console line of a change of status: its text, and the reason after it.
std::string status_console_line(const RunStatus& status);

}  // namespace wendrel
