/*
 * Formats match results as CSV lines and appends them to the log file. Each new line first joins
 * the text in pending_, and the whole of pending_ is then written in one append, so lines left
 * from a failed write go out ahead of it in their order.
 */
#include "Controller/results/match_log.h"

#include "utils/mmss_text.h"
#include "utils/app_error.h"
#include "utils/base_path.h"
#include "utils/local_time.h"

#include <exception>
#include <span>

namespace wendrel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr const char* kShownName = "history/results.csv";

std::string picks_field(const SelectionList& picks) {
    std::string out;
    for (const int slot : picks) {
        // Slots count from 0 here and from 1 in the file: {2, 0, 5, -1} gives "3 1 6".
        if (slot < 0 || slot > 5) break;  // the picks seen form a run from the first
        if (!out.empty()) out += ' ';
        out += std::to_string(slot + 1);
    }
    return out;
}

}  // namespace

MatchLog::MatchLog(const fs::path& base_dir, FileOps& files)
    : path_(base_dir / "history" / "results.csv"), files_(&files) {}

std::string MatchLog::line(const MatchRecord& record) {
    std::string out = iso8601(local_time(record.when));
    out += record.won ? ",win," : ",lose,";
    if (record.battle_length) out += format_mmss(*record.battle_length);
    out += ',';
    out += picks_field(record.picks);
    out += ',' + std::to_string(record.win_count) + ',' + std::to_string(record.lose_count);
    return out;
}

void MatchLog::append(const MatchRecord& record) {
    if (pending_lines_ == kMaxPending) {
        // Drops the oldest line with its CRLF before the new one is added, so the count never
        // passes kMaxPending.
        pending_.erase(0, pending_.find(kLineEnd) + kLineEnd.size());
        --pending_lines_;
    }
    pending_ += line(record);
    pending_ += kLineEnd;
    ++pending_lines_;

    try {
        std::string text;
        const fs::path folder = path_.parent_path();
        if (!files_->exists(folder)) files_->create_directories(folder);
        // Looked up at every append, so a file removed between two matches starts with a header
        // again.
        if (!files_->exists(path_)) {
            text += kHeader;
            text += kLineEnd;
        }
        text += pending_;
        files_->append_file(path_, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    } catch (const std::exception& e) {
        std::throw_with_nested(AppError(ErrorKind::file_not_writable, kShownName,
                                        "cannot append to the match log " + path_to_utf8(path_) + ": " + e.what()));
    }
    // Reached only when the append did not throw; otherwise the lines stay for the next call.
    pending_.clear();
    pending_lines_ = 0;
}

}  // namespace wendrel
