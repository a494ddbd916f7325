#pragma once

#include "Models/config_model.h"
#include "utils/file_ops.h"
#include "utils/wait_clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace wendrel {

// Keeps the tally of config/settings.json up to date without the save
// button. A change of win_count or lose_count is written on the writer's own
// thread kDelay after the first change that is not yet on disk, so that a
// burst of changes is one write and no write ever waits on the worker (which
// a strip save can hold up for seconds) or holds up the window. The counts
// are taken from the model in one locked step; the file is written after
// the lock is released (see write_tallies_to_settings_file for what else
// the file keeps).
//
// A write that does not happen leaves the counts in the model and the file
// as it was. It is printed to standard error each time, and reported once
// (until a write succeeds again or the reason changes); it is tried again at
// the next change and at flush.
class TallyWriter {
public:
    // Called on the writer's thread, with no lock held, with the error of a
    // write that did not happen: UnreadableSettingsFile (the file is left as
    // it is) or the failure of the write.
    using Report = std::function<void(std::exception_ptr error)>;

    // From the first unsaved change to its write.
    static constexpr std::chrono::milliseconds kDelay{500};

    TallyWriter(std::filesystem::path base_dir, ConfigModel& model, Report report,
                FileOps& files = real_file_ops(), WaitClock& clock = steady_wait_clock());
    // Writes what is unsaved, then ends the thread.
    ~TallyWriter();
    TallyWriter(const TallyWriter&) = delete;
    TallyWriter& operator=(const TallyWriter&) = delete;

    // A tally has changed in the model. Safe from any thread; never waits
    // for a write.
    void changed();

    // Writes what is unsaved now (a change not yet written, or one whose
    // write failed) and returns when that write has ended. Nothing is written
    // when everything is on disk already.
    void flush();

    // A write that another program stops for the moment, holding the file
    // (an antivirus scanning the file just written; on Windows anything that
    // has it open), is tried again after kRetryStep times its attempt, up to
    // kAttempts attempts, before it counts as not done.
    static constexpr int kAttempts = 5;
    static constexpr std::chrono::milliseconds kRetryStep{200};

private:
    enum class Problem { none, unreadable_file, write_failed };
    enum class Outcome { written, held, failed };

    void run();
    // Writes the model's counts with the lock released; `lock` is held on
    // entry and on return.
    void write_unlocked(std::unique_lock<std::mutex>& lock);
    // The write itself. A file held for the moment is reported only on the
    // last attempt.
    Outcome write_once(bool last_attempt);

    const std::filesystem::path base_dir_;
    ConfigModel& model_;
    const Report report_;
    FileOps& files_;
    WaitClock& clock_;

    std::mutex mutex_;
    std::condition_variable wake_;     // a change, a flush or the end
    std::condition_variable flushed_;  // flush_done_ moved on
    bool dirty_ = false;               // a change not yet tried
    bool failed_ = false;              // the last write did not happen
    WaitClock::time_point due_{};      // when dirty_: when it is written
    std::uint64_t flush_asked_ = 0;
    std::uint64_t flush_done_ = 0;
    bool stopping_ = false;

    // The writer's thread only.
    Problem reported_ = Problem::none;

    std::thread thread_;  // last: starts when everything above is set
};

}  // namespace wendrel
