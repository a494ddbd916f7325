/*
 * Saves the win and lose counts to the settings file on a thread of its own, so that a change of a
 * count does not wait for the disk. changed marks the counts unsaved and sets a due time, flush
 * asks for a write at once and waits for it, and run serves both. mutex_ guards the flags they
 * share and is released during each write; the counts themselves are read from the model at the
 * moment of writing.
 */
#include "Controller/results/tally_writer.h"

#include "Models/tally_file.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/file_ops.h"

#include <exception>
#include <string>
#include <system_error>
#include <utility>

namespace wendrel {

// The thread may enter run before this constructor returns. Members are initialised in the order
// of their declaration, so those that run uses must be declared ahead of thread_.
TallyWriter::TallyWriter(std::filesystem::path base_dir, ConfigModel& model, Report report, FileOps& files,
                         WaitClock& clock)
    : base_dir_(std::move(base_dir)),
      model_(model),
      report_(std::move(report)),
      files_(files),
      clock_(clock),
      thread_([this] { run(); }) {}

// An unsaved or failed tally gets a last write before the thread ends, and join waits for it,
// retries included.
TallyWriter::~TallyWriter() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TallyWriter::changed() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The first unsaved change sets the time: later ones join its write.
        if (!dirty_) {
            dirty_ = true;
            due_ = clock_.now() + kDelay;
        }
    }
    wake_.notify_all();
}

// Returns once the counts were written or the attempt was given up; a failure is not told here.
// The ticket keeps a flush asked during another's write from being answered by it: if 3 is being
// served when 4 arrives, flush_done_ becomes 3 and the loop goes round again.
void TallyWriter::flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = ++flush_asked_;
    wake_.notify_all();
    flushed_.wait(lock, [this, ticket] { return flush_done_ >= ticket; });
}

void TallyWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_ || flush_asked_ != flush_done_) {
            const std::uint64_t asked = flush_asked_;
            // A failed write is not repeated on a timer: a flush, the stop or a new change brings
            // the next attempt.
            if (dirty_ || failed_) write_unlocked(lock);
            flush_done_ = asked;
            flushed_.notify_all();
            if (stopping_) return;
            continue;
        }
        if (dirty_ && clock_.now() >= due_) {
            write_unlocked(lock);
            continue;
        }
        // With nothing unsaved it sleeps until notified. Each wake-up checks all conditions anew,
        // so one without a cause does no harm.
        clock_.wait_until(wake_, lock, dirty_ ? due_ : WaitClock::time_point::max());
    }
}

namespace {

// Whether the write failed because another program holds the file for the
// moment, as the failure nested in the error tells.
bool held_by_another_program(const std::exception& error) {
    // An error thrown with std::throw_with_nested also derives from nested_exception, which this
    // cast finds. The null check matters because rethrowing a null pointer is undefined.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    if (nested == nullptr || nested->nested_ptr() == nullptr) return false;
    try {
        std::rethrow_exception(nested->nested_ptr());
    } catch (const std::system_error& cause) {
        return is_permission_failure(cause.code());
    } catch (...) {
    }
    return false;
}

}  // namespace

// Called with the lock held and returns with it held, but lets go of it in between, so the flags
// may have changed by then.
void TallyWriter::write_unlocked(std::unique_lock<std::mutex>& lock) {
    dirty_ = false;  // a change from here on asks for a write of its own
    for (int attempt = 1;; ++attempt) {
        lock.unlock();
        const Outcome outcome = write_once(attempt == kAttempts);
        lock.lock();
        failed_ = outcome != Outcome::written;
        if (outcome != Outcome::held || attempt == kAttempts) return;
        // Each attempt writes the counts of its own moment.
        const WaitClock::time_point until = clock_.now() + kRetryStep * attempt;
        while (clock_.now() < until) clock_.wait_until(wake_, lock, until);
    }
}

TallyWriter::Outcome TallyWriter::write_once(bool last_attempt) {
    // Both counts are copied in one locked step, so they belong together, and the model is not
    // locked during the file access.
    const auto [win, lose] =
        model_.with_lock([](const ConfigFields& f) { return std::pair{f.win_count, f.lose_count}; });
    Problem problem = Problem::none;
    std::exception_ptr error;
    try {
        write_tallies_to_settings_file(base_dir_, win, lose, files_);
    } catch (const UnreadableSettingsFile&) {
        problem = Problem::unreadable_file;
        error = std::current_exception();
    } catch (const std::exception& e) {
        // While attempts remain, a held file gives neither a console line nor a report.
        if (!last_attempt && held_by_another_program(e)) return Outcome::held;
        problem = Problem::write_failed;
        error = std::current_exception();
    } catch (...) {
        problem = Problem::write_failed;
        error = std::current_exception();
    }
    if (problem == Problem::none) {
        reported_ = Problem::none;
        return Outcome::written;
    }

    error_line("The tally (" + std::to_string(win) + " wins, " + std::to_string(lose) +
               " losses) was not saved: " + console_message(error));
    // The console line comes with each failure, the report only when the kind of problem changes.
    // A success resets the kind, so the same problem is reported again after it.
    if (problem != reported_) {
        reported_ = problem;
        if (report_) report_(error);
    }
    return Outcome::failed;
}

}  // namespace wendrel
