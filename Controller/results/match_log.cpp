/*
 * Writes each match result as a CSV line to a history file, with a bounded queue in memory for the
 * times when the file cannot be written. append queues the line first, sets a file with another
 * header aside before the first write, and then sends the header, if the file is missing, and the
 * whole queue in one call. The queue is emptied only after that call succeeded.
 */
#include "Controller/results/match_log.h"

#include "Controller/results/output_times.h"
#include "utils/mmss_text.h"
#include "utils/app_error.h"
#include "utils/base_path.h"
#include "utils/local_time.h"

#include <cstdio>
#include <exception>
#include <vector>
#include <span>
#include <utility>

namespace wendrel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr const char* kShownName = "history/results.csv";

// Slots count from 0 here and from 1 in the file: {2, 0, 5, 1} gives "3 1 6 2". The first value
// outside 0 to 5 ends the list, so all -1 gives an empty field.
std::string picks_field(const SelectionList& picks) {
    std::string out;
    for (const int slot : picks) {
        if (slot < 0 || slot > 5) break;  // the picks seen form a run from the first
        if (!out.empty()) out += ' ';
        out += std::to_string(slot + 1);
    }
    return out;
}

}  // namespace

MatchLog::MatchLog(const fs::path& base_dir, FileOps& files)
    : path_(base_dir / "history" / "results.csv"), files_(&files) {}

// The order must match kHeader. A missing value leaves its field empty but keeps its comma, so a
// line has eight fields in every case.
std::string MatchLog::line(const MatchRecord& record) {
    std::string out = iso8601(local_time(record.when));
    out += record.won ? ",win," : ",lose,";
    if (record.battle_length) out += format_mmss(*record.battle_length);
    out += ',';
    out += picks_field(record.picks);
    out += ',' + std::to_string(record.win_count) + ',' + std::to_string(record.lose_count);
    out += ',';
    if (record.record_time) out += timecode_text(*record.record_time);
    out += ',';
    if (record.stream_time) out += timecode_text(*record.stream_time);
    return out;
}

// Only the first line is compared, with or without a CR before its LF. An existing but empty file
// differs from the header too and is renamed.
std::optional<fs::path> MatchLog::set_aside_older_file(std::chrono::system_clock::time_point when) {
    if (!files_->exists(path_)) return std::nullopt;
    const std::vector<unsigned char> bytes = files_->read_file(path_);
    std::string_view first(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    first = first.substr(0, first.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    if (first == kHeader) return std::nullopt;

    const std::tm& t = local_time(when).fields;
    char date[40];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    fs::path kept;
    // Looks for a free name so that the rename does not meet an existing file:
    // results-2027-01-04.csv, then results-2027-01-04-2.csv and so on. The date is that of the
    // record being written.
    for (int n = 1;; ++n) {
        kept = path_.parent_path() / ("results-" + std::string(date) + (n > 1 ? "-" + std::to_string(n) : "") + ".csv");
        if (!files_->exists(kept)) break;
    }
    files_->rename_file(path_, kept);
    return kept;
}

std::optional<fs::path> MatchLog::append(const MatchRecord& record) {
    // A full queue loses its oldest line, up to and with the first line end. This relies on lines
    // holding no line break of their own; otherwise the count and the text would drift apart.
    if (pending_lines_ == kMaxPending) {
        pending_.erase(0, pending_.find(kLineEnd) + kLineEnd.size());
        --pending_lines_;
    }
    pending_ += line(record);
    pending_ += kLineEnd;
    ++pending_lines_;

    try {
        // A throw leaves the flag unset, so the next record checks again. The new name goes to a
        // member because the append below may still fail after the rename.
        if (!header_checked_) {
            kept_ = set_aside_older_file(record.when);
            header_checked_ = true;
        }
        // The header goes into this local text, not into the queue, so a failed attempt leaves no
        // header among the kept lines.
        std::string text;
        const fs::path folder = path_.parent_path();
        if (!files_->exists(folder)) files_->create_directories(folder);
        // Looked up at each append: a file removed while the program runs is begun again with its
        // header.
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
    pending_.clear();
    pending_lines_ = 0;
    return std::exchange(kept_, std::nullopt);
}

}  // namespace wendrel
