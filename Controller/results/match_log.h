#pragma once

#include "infrastructure/recognition/selection_strip.h"  // SelectionList
#include "utils/file_ops.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wendrel {

// One recognised result, as the match log records it.
struct MatchRecord {
    std::chrono::system_clock::time_point when;
    bool won = false;
    // From entering the battle to the result; none when the run did not see
    // the battle begin.
    std::optional<std::chrono::duration<double>> battle_length;
    // As read on the selection screen; all -1 when none were read.
    SelectionList picks{-1, -1, -1, -1};
    // The tallies after the result.
    std::int64_t win_count = 0;
    std::int64_t lose_count = 0;
    // The places in the recording and in the stream when the result was
    // recognised; none when that output was not active or OBS did not tell.
    std::optional<std::chrono::milliseconds> record_time;
    std::optional<std::chrono::milliseconds> stream_time;
};

// history/results.csv beside config/: one line per recognised result, for
// a spreadsheet. CSV as in RFC 4180 (comma, CRLF line ends, a header line
// first), with these fields:
//   date_time      local time to the second with the UTC offset,
//                  "2026-12-16T19:22:05+09:00"
//   result         "win" or "lose"
//   battle_length  mm:ss, minutes not capped ("07:42", "125:03"); empty
//                  when the battle's start was not seen
//   picks          the party slots (1 to 6, as numbered on the selection
//                  screen) in pick order, separated by single spaces
//                  ("3 1 6 2"); empty when no pick was read
//   win_count, lose_count
//   record_time    the recording's timecode, hh:mm:ss; empty when OBS did
//                  not record or did not tell
//   stream_time    the stream's, likewise
// No field can hold a comma, a quote or a line break, so none is quoted.
//
// A file of another header (the columns of an earlier version) is never
// added to: before the first line of the program's life it is renamed to
// history/results-<date>.csv (-2, -3, ... when that name is taken) and a new
// file is begun.
//
// Used on one thread (the worker's).
class MatchLog {
public:
    static constexpr std::string_view kHeader =
        "date_time,result,battle_length,picks,win_count,lose_count,record_time,stream_time";
    // Lines kept while the file cannot be written; the oldest go first.
    static constexpr std::size_t kMaxPending = 1000;

    explicit MatchLog(const std::filesystem::path& base_dir, FileOps& files = real_file_ops());

    // Appends the record's line, creating the folder, and the file with its
    // header line, when missing. A failure throws AppError of kind
    // file_not_writable; the line is then kept, with any kept before, and
    // written ahead of the next record's line (a streamer may hold the file
    // open in a spreadsheet that locks it). Returns, once, the name an
    // older file was kept under, with the first line written after it was
    // set aside; else none.
    std::optional<std::filesystem::path> append(const MatchRecord& record);

    // The record's line, without its line end.
    static std::string line(const MatchRecord& record);

    const std::filesystem::path& path() const { return path_; }
    // Lines not yet written.
    std::size_t pending() const { return pending_lines_; }

private:
    // Before the first line: a file with another header is renamed to a
    // dated name that is free; its new path, or none. Throws what the file
    // operations throw.
    std::optional<std::filesystem::path> set_aside_older_file(std::chrono::system_clock::time_point when);

    std::filesystem::path path_;
    FileOps* files_;
    std::string pending_;  // whole lines with their ends
    std::size_t pending_lines_ = 0;
    bool header_checked_ = false;  // the file's header has been seen to be this one's
    std::optional<std::filesystem::path> kept_;  // where an older file went, until an append succeeds
};

}  // namespace wendrel
