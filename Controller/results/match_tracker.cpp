/*
 * Gathers what is seen of one match, its start and its picks, until result() turns it into a
 * record and hands it to the match log.
 */
#include "Controller/results/match_tracker.h"

#include "utils/app_error.h"
#include "utils/console.h"

#include <utility>

namespace wendrel {

namespace {
constexpr SelectionList kNoPicks{-1, -1, -1, -1};
}

MatchTracker::MatchTracker(const std::filesystem::path& base_dir, FileOps& files) : log_(base_dir, files) {}

// failing_ is left as it is: a failure already returned is not returned again just because a new
// run begins.
void MatchTracker::run_began() { forget(); }

void MatchTracker::forget() {
    battle_began_.reset();
    picks_read_ = kNoPicks;
}

void MatchTracker::selection_entered() { picks_read_ = kNoPicks; }

void MatchTracker::battle_began(Clock::time_point when) { battle_began_ = when; }

void MatchTracker::picks_read(const SelectionList& picks) { picks_read_ = picks; }

std::exception_ptr MatchTracker::result(bool won, const Tallies& after, Clock::time_point when) {
    MatchRecord record;
    record.when = when;
    record.won = won;
    if (battle_began_) {
        // A clock set back during the battle still counts as time passed.
        const auto began = *battle_began_;
        record.battle_length = when >= began ? when - began : began - when;
    }
    record.picks = picks_read_;
    record.win_count = after.win;
    record.lose_count = after.lose;
    // Done before the write, so a failed append cannot leave this match's start or picks behind
    // for the next one.
    forget();  // the next result is another match's

    try {
        log_.append(record);
        failing_ = false;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        error_line("対戦記録を書き込めませんでした: " + console_message(error));
        // Sets the flag and tests its old value: the first failure returns the error, later ones
        // fall through to null.
        if (!std::exchange(failing_, true)) return error;
    }
    return nullptr;
}

}  // namespace wendrel
