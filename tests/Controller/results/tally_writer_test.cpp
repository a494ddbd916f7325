#include "Controller/results/tally_writer.h"

#include "Models/config_model.h"
#include "Models/settings_file.h"
#include "Models/tally_file.h"
#include "support/manual_wait_clock.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace wendrel {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ManualWaitClock;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
using Counts = std::pair<std::int64_t, std::int64_t>;

// Real files; the writes of the settings file are counted, and can be made
// to fail or to wait for the test.
class WatchedFiles : public FileOps {
public:
    void write_file(const fs::path& path, std::span<const unsigned char> bytes) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++writes_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_; });
        if (fail_) throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write");
        if (held_writes_ > 0) {
            --held_writes_;
            throw FileError("cannot open the file for writing", path, std::make_error_code(std::errc::permission_denied));
        }
        lock.unlock();
        FileOps::write_file(path, bytes);
    }

    int writes() {
        std::lock_guard<std::mutex> guard(mutex_);
        return writes_;
    }
    void set_fail(bool fail) {
        std::lock_guard<std::mutex> guard(mutex_);
        fail_ = fail;
    }
    // The next n writes fail as when another program holds the file.
    void set_held_writes(int n) {
        std::lock_guard<std::mutex> guard(mutex_);
        held_writes_ = n;
    }
    void hold() {
        std::lock_guard<std::mutex> guard(mutex_);
        hold_ = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            hold_ = false;
        }
        changed_.notify_all();
    }
    // Waits until the count of writes begun reaches n.
    void wait_for_writes(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 30s, [&] { return writes_ >= n; }));
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int writes_ = 0;
    bool fail_ = false;
    int held_writes_ = 0;
    bool hold_ = false;
};

class TallyWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        writer = std::make_unique<TallyWriter>(
            dir.path(), model,
            [this](std::exception_ptr error) {
                std::lock_guard<std::mutex> guard(mutex);
                reports.push_back(error);
            },
            files, clock);
        clock.advance();  // the writer waits
    }

    void count(std::int64_t win, std::int64_t lose) {
        model.with_lock([&](ConfigFields& f) {
            f.win_count = win;
            f.lose_count = lose;
        });
        writer->changed();
    }

    ConfigFields on_disk() const { return ConfigModel::fields_from_dict(load_settings_object(dir.path())); }
    Counts counts_on_disk() const {
        const ConfigFields f = on_disk();
        return {f.win_count, f.lose_count};
    }
    std::size_t report_count() {
        std::lock_guard<std::mutex> guard(mutex);
        return reports.size();
    }

    fs::path settings() const { return settings_file_path(dir.path()); }

    TempDir dir;
    ConfigModel model;
    WatchedFiles files;
    ManualWaitClock clock;
    std::mutex mutex;
    std::vector<std::exception_ptr> reports;
    std::unique_ptr<TallyWriter> writer;
};

TEST_F(TallyWriterTest, AChangeIsWrittenOnceItsDelayHasPassed) {
    count(1, 0);
    clock.advance(TallyWriter::kDelay - 1ms);
    EXPECT_EQ(files.writes(), 0);
    EXPECT_FALSE(fs::exists(settings()));
    clock.advance(1ms);
    EXPECT_EQ(files.writes(), 1);
    EXPECT_EQ(counts_on_disk(), Counts(1, 0));
    // Nothing more without a change.
    clock.advance(10s);
    EXPECT_EQ(files.writes(), 1);
    EXPECT_EQ(report_count(), 0u);
}

// The time runs from the first unsaved change: a steady stream of changes
// still reaches the disk every kDelay, and a burst is one write.
TEST_F(TallyWriterTest, ABurstOfChangesIsOneWrite) {
    for (int i = 1; i <= 10; ++i) {
        count(i, 0);
        clock.advance(TallyWriter::kDelay / 20);
    }
    EXPECT_EQ(files.writes(), 0);
    clock.advance(TallyWriter::kDelay / 2);
    EXPECT_EQ(files.writes(), 1);
    EXPECT_EQ(counts_on_disk().first, 10);

    for (int i = 11; i <= 40; ++i) {
        count(i, 0);
        clock.advance(TallyWriter::kDelay / 10);
    }
    clock.advance(TallyWriter::kDelay);
    EXPECT_EQ(files.writes(), 1 + 3);  // 1.5 s of changes
    EXPECT_EQ(counts_on_disk().first, 40);
}

// The model's lock is free while the file is written, and a change made
// meanwhile gets a write of its own.
TEST_F(TallyWriterTest, AChangeDuringAWriteIsWrittenAfterIt) {
    files.hold();
    count(1, 1);
    clock.move(TallyWriter::kDelay);
    files.wait_for_writes(1);
    count(2, 1);  // takes the model's lock: the write does not hold it
    files.release();
    clock.advance();
    EXPECT_EQ(counts_on_disk(), Counts(1, 1));
    clock.advance(TallyWriter::kDelay);
    EXPECT_EQ(files.writes(), 2);
    EXPECT_EQ(counts_on_disk(), Counts(2, 1));
}

// A failed write keeps the old file, is reported once, and is tried again
// at the next change, not before.
TEST_F(TallyWriterTest, AFailedWriteIsReportedOnceAndTriedAgainAtTheNextChange) {
    count(1, 0);
    clock.advance(TallyWriter::kDelay);
    const std::string saved = read_text(settings());

    files.set_fail(true);
    count(2, 0);
    clock.advance(TallyWriter::kDelay);
    EXPECT_EQ(files.writes(), 2);
    ASSERT_EQ(report_count(), 1u);
    try {
        std::rethrow_exception(reports[0]);
    } catch (const AppError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::file_not_writable);
    } catch (...) {
        ADD_FAILURE() << "not the write's error";
    }
    EXPECT_EQ(read_text(settings()), saved);
    clock.advance(1min);
    EXPECT_EQ(files.writes(), 2);  // no retry without a change

    count(3, 0);
    clock.advance(TallyWriter::kDelay);
    EXPECT_EQ(files.writes(), 3);
    EXPECT_EQ(report_count(), 1u);  // still the same failure: not again

    files.set_fail(false);
    count(4, 0);
    clock.advance(TallyWriter::kDelay);
    EXPECT_EQ(counts_on_disk().first, 4);

    // A new failure after a success is reported again.
    files.set_fail(true);
    count(5, 0);
    clock.advance(TallyWriter::kDelay);
    EXPECT_EQ(report_count(), 2u);
}

// Another program holding the file for a moment (an antivirus scanning the
// file just written; on Windows, anything that has it open) delays the write
// and is no failure; held throughout, it is one, reported once.
TEST_F(TallyWriterTest, AFileHeldForAMomentIsWrittenOnceLetGo) {
    files.set_held_writes(TallyWriter::kAttempts - 1);
    count(1, 0);
    clock.advance(TallyWriter::kDelay);
    for (int attempt = 1; attempt < TallyWriter::kAttempts; ++attempt) {
        EXPECT_EQ(files.writes(), attempt);
        clock.advance(TallyWriter::kRetryStep * attempt);
    }
    EXPECT_EQ(files.writes(), TallyWriter::kAttempts);
    EXPECT_EQ(counts_on_disk(), Counts(1, 0));
    EXPECT_EQ(report_count(), 0u);

    files.set_held_writes(TallyWriter::kAttempts);
    count(2, 0);
    clock.advance(TallyWriter::kDelay);
    for (int attempt = 1; attempt < TallyWriter::kAttempts; ++attempt) clock.advance(TallyWriter::kRetryStep * attempt);
    EXPECT_EQ(files.writes(), 2 * TallyWriter::kAttempts);
    EXPECT_EQ(counts_on_disk(), Counts(1, 0));
    ASSERT_EQ(report_count(), 1u);
    clock.advance(1min);
    EXPECT_EQ(files.writes(), 2 * TallyWriter::kAttempts);  // then, as any failure, at the next change
}

TEST_F(TallyWriterTest, AFileThatIsNoObjectIsNeverOverwritten) {
    write_text(settings(), "[\"a list the user keeps\"]");
    for (int i = 1; i <= 3; ++i) {
        count(i, 0);
        clock.advance(TallyWriter::kDelay);
    }
    EXPECT_EQ(files.writes(), 0);
    EXPECT_EQ(read_text(settings()), "[\"a list the user keeps\"]");
    ASSERT_EQ(report_count(), 1u);
    EXPECT_THROW(std::rethrow_exception(reports[0]), UnreadableSettingsFile);
    EXPECT_EQ(model.snapshot().win_count, 3);  // the count stays in memory

    // Mended by hand: the next change is written, with the file's members.
    write_text(settings(), "{\"obs_port\": \"4455\"}");
    count(4, 0);
    clock.advance(TallyWriter::kDelay);
    EXPECT_EQ(on_disk().obs_port, "4455");
    EXPECT_EQ(on_disk().win_count, 4);
}

TEST_F(TallyWriterTest, FlushWritesWhatIsUnsavedAtOnce) {
    writer->flush();
    EXPECT_EQ(files.writes(), 0);  // nothing unsaved: no file made

    count(1, 2);
    writer->flush();
    EXPECT_EQ(counts_on_disk(), Counts(1, 2));
    clock.advance(TallyWriter::kDelay);
    EXPECT_EQ(files.writes(), 1);  // the change was written once

    // A write that failed is tried again.
    files.set_fail(true);
    count(2, 2);
    clock.advance(TallyWriter::kDelay);
    files.set_fail(false);
    writer->flush();
    EXPECT_EQ(files.writes(), 3);
    EXPECT_EQ(counts_on_disk().first, 2);
}

TEST_F(TallyWriterTest, TheEndWritesWhatIsUnsaved) {
    count(8, 9);
    writer.reset();
    EXPECT_EQ(counts_on_disk(), Counts(8, 9));
}

#ifndef _WIN32
// The program is killed (kill -9) one second after its last change: the next
// start loads that change. A child process counts with the real clock and
// the real files; the test kills it and reads the file as a start does.
TEST(TallyWriterProcess, CountsSurviveAKillOneSecondAfterTheLastChange) {
    TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(ready[0]);
        ConfigModel model;
        TallyWriter writer(dir.path(), model, {});
        for (int i = 1; i <= 5; ++i) {
            model.with_lock([i](ConfigFields& f) {
                f.win_count = i;
                f.lose_count = 2 * i;
            });
            writer.changed();
        }
        const char done = 'x';
        if (::write(ready[1], &done, 1) != 1) std::_Exit(2);
        for (;;) ::pause();  // until killed
    }
    ::close(ready[1]);
    char done = 0;
    ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const ConfigFields loaded = ConfigModel::fields_from_dict(load_settings_object(dir.path()));
    EXPECT_EQ(loaded.win_count, 5);
    EXPECT_EQ(loaded.lose_count, 10);
}
#endif

}  // namespace
}  // namespace wendrel
