#pragma once

#include "Controller/results/match_log.h"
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
// run saw. Worker thread only.
class MatchTracker {
public:
    using Clock = std::chrono::system_clock;

    explicit MatchTracker(const std::filesystem::path& base_dir, FileOps& files = real_file_ops());

    // A run begins: nothing of the match is known.
    void run_began();
    // The selection screen entered: the picks are read anew.
    void selection_entered();
    void battle_began(Clock::time_point when);
    void picks_read(const SelectionList& picks);

    // A result counted at `when`, with the tallies after it: its line is
    // appended to the match log. A failure to write it never throws (the run
    // goes on): its console line is printed each time, and the error is
    // returned once, until a line is written again; null otherwise.
    std::exception_ptr result(bool won, const Tallies& after, Clock::time_point when);

private:
    void forget();

    MatchLog log_;
    std::optional<Clock::time_point> battle_began_;
    SelectionList picks_read_{-1, -1, -1, -1};
    bool failing_ = false;
};

}  // namespace wendrel
