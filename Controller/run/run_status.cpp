#include "Controller/run/run_status.h"

#include <algorithm>

namespace wendrel {

std::string status_text(const RunStatus& status) {
    switch (status.phase) {
        case RunStatus::Phase::connecting:
            return "OBSに接続しています…";
        case RunStatus::Phase::running:
            return status.miss.empty() ? "起動中" : "起動中 — " + status.miss;
        case RunStatus::Phase::waiting: {
            // Whole seconds, rounded; never "0秒後" for a wait that is still to come.
            const long long seconds = std::max<long long>(1, (status.wait.count() + 500) / 1000);
            return "OBSとの接続が切れました。再接続します（" + std::to_string(status.attempt) + "回目、" +
                   std::to_string(seconds) + "秒後）";
        }
    }
    return {};
}

std::string status_console_line(const RunStatus& status) {
    std::string line = status_text(status);
    if (!status.reason.empty()) line += ": " + status.reason;
    return line;
}

}  // namespace wendrel
