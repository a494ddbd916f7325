#pragma once

#include "utils/file_ops.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace wendrel {

// One match of a recording, for its chapter.
struct ChapterEntry {
    std::chrono::system_clock::time_point when;  // the result, on the local clock
    std::chrono::milliseconds result_at{0};      // the result's place in the recording
    std::chrono::milliseconds start{0};          // the match's start in the recording
    bool won = false;
    // The tallies after the result.
    std::int64_t win_count = 0;
    std::int64_t lose_count = 0;
};

// history/chapters.txt beside config/: the matches of each recording as
// chapters that a video site reads from the video's description, to be
// pasted there. UTF-8, CRLF line ends. Each recording is a section:
//
//   録画 2027-01-04 20:15:03          the recording's start on the local clock
//   00:00:00 開始                      (sites want a first chapter at 00:00:00)
//   00:03:12 第1戦 勝ち（1勝0敗）       one line per match, at the match's start;
//   00:11:40 第2戦 負け（1勝1敗）       N counts the tallies after its result
//
// and a blank line stands before every heading but the first of the file.
// A match belongs to the section of the recording that is going on: the
// next section begins once OBS has told that it is not recording
// (recording_ended), when the place in the recording goes back, or when the
// recording began after the section's latest result (another recording). After a restart of the program, the file's last section goes
// on when its heading names the same start (within a few seconds).
//
// Used on one thread (the worker's).
class ChapterLog {
public:
    explicit ChapterLog(const std::filesystem::path& base_dir, FileOps& files = real_file_ops());

    // Appends the entry's chapter, with a new section first when it is due,
    // creating the folder and the file when missing. A failure throws AppError
    // of kind file_not_writable; the text is then kept and written ahead of
    // the next entry's.
    void append(const ChapterEntry& entry);
    // OBS told that it does not record: the next entry begins a new section.
    void recording_ended() { ended_ = true; }

    const std::filesystem::path& path() const { return path_; }

    // "第2戦 負け（1勝1敗）" for the entry, after its place.
    static std::string line(const ChapterEntry& entry);

private:
    // The start that the file's last heading names; empty when there is
    // none or the file cannot be read.
    std::string last_heading();

    std::filesystem::path path_;
    FileOps* files_;
    // The section being written: its recording's start as the heading shows
    // it, the place and the time of its latest result; none before the
    // first entry.
    struct Section {
        std::string start_text;
        std::chrono::milliseconds last_result_at{0};
        std::chrono::system_clock::time_point last_when;
    };
    std::optional<Section> section_;
    bool ended_ = false;
    std::string pending_;  // text not yet written
};

}  // namespace wendrel
