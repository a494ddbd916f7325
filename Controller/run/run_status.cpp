/*
 * Words a run's status for its two outlets: one Japanese line for the window's label, and that
 * line plus the reason for the console. The phase picks the wording, and fields that belong to
 * other phases are ignored. RecognitionRun::report compares the finished text with the last one,
 * so anything added to it here also decides how often the window is told.
 */
#include "Controller/run/run_status.h"

#include <algorithm>

namespace wendrel {

std::string status_text(const RunStatus& status) {
    switch (status.phase) {
        case RunStatus::Phase::connecting:
            return "OBSに接続しています…";
        case RunStatus::Phase::running: {
            const std::string setup = status.obs_setup.empty() ? std::string() : " — " + status.obs_setup;
            // A miss replaces the screen and the last result, but what OBS lacks still follows it.
            if (!status.miss.empty()) return "起動中 — " + status.miss + setup;
            const RunSight& sight = status.sight;
            std::string text = "起動中";
            switch (sight.screen) {
                case RunSight::Screen::none: break;
                case RunSight::Screen::selection: text += " — 選出画面"; break;
                case RunSight::Screen::battle: text += " — 対戦中 " + sight.battle_time; break;
                case RunSight::Screen::other: text += " — その他"; break;
            }
            if (sight.last != RunSight::Result::none)
                text += std::string(" — 前回: ") + (sight.last == RunSight::Result::win ? "勝ち " : "負け ") +
                        sight.last_at;
            return text + setup;
        }
        // 1499 ms reads as 1 and 1500 ms as 2; 300 ms would round to 0 and is raised to 1.
        case RunStatus::Phase::waiting: {
            // Whole seconds, rounded; never "0秒後" for a wait that is still to come.
            const long long seconds = std::max<long long>(1, (status.wait.count() + 500) / 1000);
            if (!status.port.empty())
                return "OBSに接続できません（ポート" + status.port + "）。" + std::to_string(seconds) +
                       "秒後にもう一度試します";
            return "OBSとの接続が切れました。再接続します（" + std::to_string(status.attempt) + "回目、" +
                   std::to_string(seconds) + "秒後）";
        }
        case RunStatus::Phase::refused:
            return "ソース「" + status.source + "」の画像を取得できません — OBSの応答: " + status.obs_answer;
    }
    return {};
}

std::vector<std::string> status_console_lines(const RunStatus& status) {
    std::vector<std::string> lines = {status_text(status)};
    if (!status.reason.empty()) lines.push_back(status.reason);
    return lines;
}

}  // namespace wendrel
