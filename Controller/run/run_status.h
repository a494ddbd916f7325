#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace wendrel {

// What a running run knows, as its status shows it: the screen that its
// passes recognise and the last result counted.
struct RunSight {
    enum class Screen {
        none,       // no pass of this run has ended yet
        selection,  // 選出画面
        battle,     // 対戦中, with the countdown
        other,      // その他 (between the selection and the battle too)
    };
    enum class Result { none, win, loss };

    Screen screen = Screen::none;
    // battle: the remaining battle time as the overlay shows it ("17:48").
    std::string battle_time;
    // The last result counted since the program began (none before), and
    // its local time ("20:15").
    Result last = Result::none;
    std::string last_at;

    bool operator==(const RunSight&) const = default;
};

// Where a recognition run stands, as the window's status label shows it.
struct RunStatus {
    enum class Phase {
        connecting,  // opening the connection to OBS
        running,     // connected and recognising
        waiting,     // the link failed: waiting before the next attempt
        refused,     // connected, but OBS refuses the screenshot: trying again
    };
    Phase phase = Phase::connecting;
    // waiting: the reconnect attempt that follows (1 for the first) and the
    // wait before it; `port` set when no connect has succeeded in this run
    // yet (OBS was never reached, rather than lost).
    int attempt = 0;
    std::chrono::milliseconds wait{0};
    std::string port;
    // running: a miss that repeats at every pass and keeps recognition from
    // working (a template or a region that is not there), in short; empty
    // when there is none.
    std::string miss;
    // running: what the run knows.
    RunSight sight;
    // running: what OBS lacks for the overlay, as the check after the
    // connect found it (obs_gaps_status); empty when nothing.
    std::string obs_setup;
    // refused: the source and OBS's answer (its comment, else its code).
    std::string source;
    std::string obs_answer;
    // Why the status changed, for the console (a close code, an error text);
    // may be empty.
    std::string reason;

    static RunStatus connecting() { return RunStatus{}; }
    static RunStatus running(std::string miss = {}, RunSight sight = {}) {
        RunStatus s;
        s.phase = Phase::running;
        s.miss = std::move(miss);
        s.sight = std::move(sight);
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
    // Waiting, OBS not reached yet on `port`.
    static RunStatus unreached(std::string port, int attempt, std::chrono::milliseconds wait,
                               std::string reason = {}) {
        RunStatus s = waiting(attempt, wait, std::move(reason));
        s.port = std::move(port);
        return s;
    }

    static RunStatus refused(std::string source, std::string obs_answer) {
        RunStatus s;
        s.phase = Phase::refused;
        s.source = std::move(source);
        s.obs_answer = std::move(obs_answer);
        return s;
    }

    bool operator==(const RunStatus&) const = default;
};

// The one-line Japanese text of the status label:
//   running: "起動中", then " — " and the screen ("選出画面", "対戦中 {mm:ss}",
//   "その他") once a pass has recognised one, then " — 前回: 勝ち {hh:mm}" (or
//   負け) once a result has been counted: "起動中 — 対戦中 03:12 — 前回: 勝ち 20:15";
//   with a miss, "起動中 — {miss}" alone (recognition does not work);
//   then, when OBS lacks something, " — {obs_setup}";
//   "OBSに接続しています…",
//   "OBSとの接続が切れました。再接続します（{attempt}回目、{seconds}秒後）",
//   "OBSに接続できません（ポート{port}）。{seconds}秒後にもう一度試します",
//   "ソース「{source}」の画像を取得できません — OBSの応答: {obs_answer}".
std::string status_text(const RunStatus& status);

// The console lines of a change of status, one language each: its text,
// then the reason (the error's English text) if there is one.
std::vector<std::string> status_console_lines(const RunStatus& status);

}  // namespace wendrel
