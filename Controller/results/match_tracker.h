#pragma once

#include "Controller/results/chapter_log.h"
#include "Controller/results/match_log.h"
#include "Controller/results/output_times.h"
#include "infrastructure/recognition/selection_strip.h"  // SelectionList
#include "utils/file_ops.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>

namespace wendrel {

// The tallies after a result, from the locked step that counted it.
struct Tallies {
    std::int64_t win = 0;
    std::int64_t lose = 0;
};

// What a run sees of the match being played, and the match log's line of
// its result: the battle's start and the picks read on the selection screen
// are noted as the ticks see them, and forgotten at the start of a run and
// after each result, so that a line never carries what an earlier match or
// run saw. While OBS records, each result also gives the match's chapter
// (ChapterLog), which begins where the recording was when the selection
// screen appeared; for a match whose selection this run did not see while
// recording, at the battle's start (the result's place less the battle's
// length), and without either at the result itself. Worker thread only.
class MatchTracker {
public:
    using Clock = std::chrono::system_clock;

    explicit MatchTracker(const std::filesystem::path& base_dir, FileOps& files = real_file_ops());

    // A run begins: nothing of the match is known.
    void run_began();
    // The selection screen entered, with the outputs' statuses then: the
    // picks are read anew, and the match's chapter begins here.
    void selection_entered(const OutputTimes& at = {});
    void battle_began(Clock::time_point when);
    void picks_read(const SelectionList& picks);

    // What became of a result's line.
    struct Logged {
        // A failure to write the match log or the chapters: returned once
        // for each, until it is written again; null otherwise.
        std::exception_ptr error;
        // The name an older match log was kept under, once.
        std::optional<std::filesystem::path> older_log_kept_as;
    };
    // A result counted at `when`, with the tallies after it and the outputs'
    // statuses when it was recognised: its line is appended to the match
    // log, and its chapter while OBS records. A failure to write never throws
    // (the run goes on): its console line is printed each time.
    Logged result(bool won, const Tallies& after, Clock::time_point when, const OutputTimes& times = {});

private:
    void forget();

    // The chapter of a result recorded at `times`.
    std::exception_ptr chapter(bool won, const Tallies& after, Clock::time_point when, const OutputTimes& times,
                               const std::optional<std::chrono::duration<double>>& battle_length);

    MatchLog log_;
    ChapterLog chapters_;
    std::optional<Clock::time_point> battle_began_;
    SelectionList picks_read_{-1, -1, -1, -1};
    // The recording's place when the selection screen of this match appeared.
    std::optional<std::chrono::milliseconds> selection_place_;
    bool failing_ = false;
    bool chapters_failing_ = false;
};

}  // namespace wendrel
