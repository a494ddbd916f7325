/*
 * Gathers what is seen of one match and, at its result, turns it into a line of the match log and
 * a chapter of the recording. The selection, battle and pick calls only store notes; result
 * combines them with the tallies and the outputs' places, writes both files and then clears the
 * notes. The two writes are independent: each has its own failure flag, and a failure of one does
 * not keep the other from being tried.
 */
#include "Controller/results/match_tracker.h"

#include "utils/app_error.h"
#include "utils/console.h"

#include <utility>

namespace wendrel {

namespace {
constexpr SelectionList kNoPicks{-1, -1, -1, -1};
}

MatchTracker::MatchTracker(const std::filesystem::path& base_dir, FileOps& files)
    : log_(base_dir, files), chapters_(base_dir, files) {}

void MatchTracker::run_began() { forget(); }

// Clears the notes of the match alone. The failure flags and the open chapter section live on, so
// a new run neither repeats a known failure to the caller nor starts a section by itself.
void MatchTracker::forget() {
    battle_began_.reset();
    picks_read_ = kNoPicks;
    selection_place_.reset();
}

void MatchTracker::selection_entered(const OutputTimes& at) {
    picks_read_ = kNoPicks;
    selection_place_ = OutputTimes::place(at.record);
    // Only a status that says "not active" ends the section. An unknown status proves nothing, and
    // ending on it would split one recording in two.
    if (at.record && !at.record->active) chapters_.recording_ended();
}

void MatchTracker::battle_began(Clock::time_point when) { battle_began_ = when; }

void MatchTracker::picks_read(const SelectionList& picks) { picks_read_ = picks; }

MatchTracker::Logged MatchTracker::result(bool won, const Tallies& after, Clock::time_point when,
                                          const OutputTimes& times) {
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
    record.record_time = OutputTimes::place(times.record);
    record.stream_time = OutputTimes::place(times.stream);

    Logged logged;
    try {
        logged.older_log_kept_as = log_.append(record);
        failing_ = false;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        error_line("対戦記録を書き込めませんでした: " + console_message(error));
        // The first failure sets the flag and hands the error out; later ones reach the console
        // only. A successful append clears the flag, so a new failure after it is handed out
        // again.
        if (!std::exchange(failing_, true)) logged.error = error;
    }
    const std::exception_ptr chapter_error = chapter(won, after, when, times, record.battle_length);
    if (!logged.error) logged.error = chapter_error;
    // Must come after chapter, which still reads the selection's place.
    forget();  // the next result is another match's
    return logged;
}

std::exception_ptr MatchTracker::chapter(bool won, const Tallies& after, Clock::time_point when,
                                         const OutputTimes& times,
                                         const std::optional<std::chrono::duration<double>>& battle_length) {
    const std::optional<std::chrono::milliseconds> at = OutputTimes::place(times.record);
    if (!at) {
        if (times.record) chapters_.recording_ended();  // told: not recording
        return nullptr;
    }
    ChapterEntry entry;
    entry.when = when;
    entry.result_at = *at;
    entry.start = *at;
    // A selection place beyond the result's means that the recording was restarted in between, so
    // the place belongs to another recording and is passed over.
    if (selection_place_ && *selection_place_ <= *at) {
        entry.start = *selection_place_;
    } else if (battle_length) {
        const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(*battle_length);
        // A result at 00:10:00 after a battle of 07:42 starts the chapter at 00:02:18. A battle
        // longer than the recording so far began before it, so the chapter starts at 0.
        entry.start = length < *at ? *at - length : std::chrono::milliseconds(0);
    }
    entry.won = won;
    entry.win_count = after.win;
    entry.lose_count = after.lose;
    try {
        chapters_.append(entry);
        chapters_failing_ = false;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        error_line("チャプターを書き込めませんでした: " + console_message(error));
        if (!std::exchange(chapters_failing_, true)) return error;
    }
    return nullptr;
}

}  // namespace wendrel
