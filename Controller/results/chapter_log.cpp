/*
 * Turns match results into chapter lines of a text file, grouped in one section per recording.
 * append estimates when the entry's recording began and compares that, and the entry's place, with
 * the section held in memory. With no section in memory yet, the file's last heading decides
 * whether its section is carried on. New text joins pending_, which is written whole and emptied
 * only after the write succeeded, so a failed write is made up for by the next entry.
 */
#include "Controller/results/chapter_log.h"

#include "Controller/results/output_times.h"
#include "utils/app_error.h"
#include "utils/base_path.h"
#include "utils/local_time.h"

#include <cstdio>
#include <exception>
#include <span>
#include <string_view>
#include <vector>

namespace wendrel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeading = "録画 ";
constexpr const char* kShownName = "history/chapters.txt";
// How far a restarted program's estimate of the recording's start may lie
// from the heading's (the clock's second and the answer's delay).
constexpr int kSameStartSeconds = 3;

// Headings are compared as text with what this returns, so a change of the format would stop a
// restarted program from finding its section again.
std::string start_text(std::chrono::system_clock::time_point start) {
    const std::tm& t = local_time(start).fields;
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

}  // namespace

ChapterLog::ChapterLog(const fs::path& base_dir, FileOps& files)
    : path_(base_dir / "history" / "chapters.txt"), files_(&files) {}

// The match number is the sum of the tallies, not a count of lines: 1 win and 1 loss give 第2戦 even
// as the first line of a section.
std::string ChapterLog::line(const ChapterEntry& entry) {
    return "第" + std::to_string(entry.win_count + entry.lose_count) + "戦 " + (entry.won ? "勝ち" : "負け") + "（" +
           std::to_string(entry.win_count) + "勝" + std::to_string(entry.lose_count) + "敗）";
}

std::string ChapterLog::last_heading() {
    std::string last_heading;
    try {
        if (!files_->exists(path_)) return {};
        const std::vector<unsigned char> bytes = files_->read_file(path_);
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        for (std::size_t at = 0; at < text.size();) {
            // A last line without a line end reaches to the end of the text; the next position
            // then lies past the size and ends the loop.
            std::size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            std::string_view l = text.substr(at, end - at);
            if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
            if (l.substr(0, kHeading.size()) == kHeading) last_heading = std::string(l.substr(kHeading.size()));
            at = end + 1;
        }
    } catch (const std::exception&) {
        return {};  // a new section then: nothing is lost
    }
    return last_heading;
}

void ChapterLog::append(const ChapterEntry& entry) {
    // A result at 20:30:00 at place 00:14:57 puts the start of the recording at 20:15:03.
    const auto recording_start = entry.when - entry.result_at;
    // Another recording: its place went back, or it began after the latest
    // result of this section (what a pause shifts is far less).
    const bool goes_on = section_ && !ended_ && entry.result_at >= section_->last_result_at &&
                         recording_start <= section_->last_when;
    std::string text;
    if (!goes_on) {
        std::string start = start_text(recording_start);
        bool same_as_file = false;
        if (!section_) {
            // The program began within the recording of the file's last
            // section: its estimate of the start lies near the heading's.
            const std::string heading = last_heading();
            // Tries each second from 3 before to 3 after the estimate, which spares parsing the
            // heading: an estimate of 20:15:05 meets the heading 20:15:03 at d = -2.
            for (int d = -kSameStartSeconds; d <= kSameStartSeconds && !heading.empty() && !same_as_file; ++d) {
                if (start_text(recording_start + std::chrono::seconds(d)) == heading) {
                    same_as_file = true;
                    start = heading;
                }
            }
        }
        if (!same_as_file) {
            // Text still pending will stand ahead of this heading, so it calls for the blank line
            // even while the file does not exist.
            bool file_has_text = !pending_.empty();
            try {
                file_has_text = file_has_text || files_->exists(path_);
            } catch (const std::exception&) {
                // Written or not, the heading follows.
            }
            if (file_has_text) text += kLineEnd;
            text += std::string(kHeading) + start;
            text += kLineEnd;
            text += "00:00:00 開始";
            text += kLineEnd;
        }
        // Set before the write: after a failure the heading waits in pending_, and the next entry
        // of the recording must not add a second one.
        section_ = Section{start, entry.result_at, entry.when};
        ended_ = false;
    }
    section_->last_result_at = entry.result_at;
    section_->last_when = entry.when;
    // The line shows the match's start; the result's place serves only to tell recordings apart.
    text += timecode_text(entry.start) + " " + line(entry);
    text += kLineEnd;
    pending_ += text;

    try {
        const fs::path folder = path_.parent_path();
        if (!files_->exists(folder)) files_->create_directories(folder);
        files_->append_file(path_, std::span(reinterpret_cast<const unsigned char*>(pending_.data()), pending_.size()));
    } catch (const std::exception& e) {
        std::throw_with_nested(AppError(ErrorKind::file_not_writable, kShownName,
                                        "cannot append to the chapters " + path_to_utf8(path_) + ": " + e.what()));
    }
    pending_.clear();
}

}  // namespace wendrel
