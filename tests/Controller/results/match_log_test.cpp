/*
 * Exercises MatchLog on two levels. The parameterised cases check the text of one CSV line, built
 * by the static MatchLog::line without a file; the fixture's tests append to history/results.csv
 * in a temporary folder and check what the file then holds, using the same function for the
 * expected lines. Failures come mostly from FaultyFileOps, which the log shares with the test, so
 * faults can be added or cleared between two appends. append returns the path of a file it has set
 * aside, or nullopt, and throws when the line has to wait.
 */
#include "Controller/results/match_log.h"

#include "support/file_failure.h"
#include "support/frames.h"
#include "support/japan_log_test.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace wendrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::FaultyFileOps;
using testing::FileFault;
using testing::FileOp;

constexpr system_clock::time_point kWhen = testing::kJapanAfternoon;

// The name becomes the test's suffix, so it must be unique in the suite and hold nothing but
// letters, digits and underscores.
struct LineCase {
    const char* name;
    MatchRecord record;
    const char* line;
};

class MatchLogLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(MatchLogLine, HoldsTheResultAsRecorded) {
    // The expected lines carry local time with its offset, so without a fixed zone they would
    // differ from machine to machine.
    testing::ScopedTimeZone zone("JST-9");
    EXPECT_EQ(MatchLog::line(GetParam().record), GetParam().line);
}

// Picks are slots from 0 written from 1, and the first -1 ends them: {4, -1, 3, 3} gives "5". A
// battle's length is minutes and seconds without hours: 7203 s is 120:03, and 59.99 s is cut to
// 00:59, not rounded. An output's place does have hours: 3'723'999 ms is 01:02:03. An absent value
// leaves its field empty, while a place of zero is written as 00:00:00, so the two stay distinct.
INSTANTIATE_TEST_SUITE_P(
    Records, MatchLogLine,
    ::testing::Values(
        LineCase{"win_with_four_picks", {kWhen, true, seconds(462), {2, 0, 5, 1}, 13, 4, std::nullopt, std::nullopt},
                 "2025-12-06T14:46:40+09:00,win,07:42,3 1 6 2,13,4,,"},
        LineCase{"loss_without_battle_start_or_picks",
                 {kWhen, false, std::nullopt, {-1, -1, -1, -1}, 0, 1, std::nullopt, std::nullopt},
                 "2025-12-06T14:46:40+09:00,lose,,,0,1,,"},
        LineCase{"picks_end_at_the_first_unseen",
                 {kWhen + milliseconds(999), true, duration<double>(59.99), {4, -1, 3, 3}, 1, 0, std::nullopt,
                  std::nullopt},
                 "2025-12-06T14:46:40+09:00,win,00:59,5,1,0,,"},
        LineCase{"same_slot_twice_and_a_long_battle",
                 {kWhen, false, hours(2) + seconds(3), {0, 0, -1, -1}, 7, 8, std::nullopt, std::nullopt},
                 "2025-12-06T14:46:40+09:00,lose,120:03,1 1,7,8,,"},
        // The outputs' places: to the second, fraction dropped, hours not capped.
        LineCase{"recording_and_stream",
                 {kWhen, true, seconds(300), {0, -1, -1, -1}, 2, 1, milliseconds(3'723'999), milliseconds(59'999)},
                 "2025-12-06T14:46:40+09:00,win,05:00,1,2,1,01:02:03,00:00:59"},
        LineCase{"stream_only_long", {kWhen, false, std::nullopt, {-1, -1, -1, -1}, 0, 1, std::nullopt, hours(101)},
                 "2025-12-06T14:46:40+09:00,lose,,,0,1,,101:00:00"},
        LineCase{"recording_just_begun", {kWhen, true, std::nullopt, {-1, -1, -1, -1}, 1, 0, milliseconds(0),
                                          std::nullopt},
                 "2025-12-06T14:46:40+09:00,win,,,1,0,00:00:00,"}),
    [](const auto& info) { return std::string(info.param.name); });

class MatchLogFile : public testing::JapanLogTest {
protected:
    // Each n gives a different line, so a lost, repeated or misplaced one shows. For n = 1 it is
    // "2025-12-06T14:47:40+09:00,lose,01:01,2,1,0,00:01:00,".
    static MatchRecord record(int n) {
        return {kWhen + minutes(n), n % 2 == 0, seconds(60 + n), {n % 6, -1, -1, -1}, n, 0, minutes(n), std::nullopt};
    }
    // MatchLog::line has no line end; in the file each line, like the header, ends in CRLF.
    static std::string line(int n) { return MatchLog::line(record(n)) + "\r\n"; }
    static std::string header() { return std::string(MatchLog::kHeader) + "\r\n"; }
    fs::path csv() const { return dir_ / "history/results.csv"; }
};

TEST_F(MatchLogFile, HeaderOnlyWhenTheFileIsCreated) {
    MatchLog(dir_.path()).append(record(1));
    // A restart: a new log on the same folder.
    MatchLog again(dir_.path());
    again.append(record(2));
    again.append(record(3));
    EXPECT_EQ(testing::read_text(csv()), header() + line(1) + line(2) + line(3));
    // Spelled out because the other checks use kHeader itself and would still pass if a column
    // changed.
    EXPECT_EQ(header(), "date_time,result,battle_length,picks,win_count,lose_count,record_time,stream_time\r\n");

    // A file removed while the program runs comes back with its header.
    fs::remove(csv());
    // The same log object goes on, so whether a header is needed must be found out at each append,
    // not remembered from the first.
    again.append(record(4));
    EXPECT_EQ(testing::read_text(csv()), header() + line(4));
}

// A file held open by a spreadsheet, or read-only: the append fails with a
// readable error, nothing already in the file changes, and the line is
// written with the next one.
TEST_F(MatchLogFile, LineThatCannotBeWrittenWaitsForTheNext) {
    FaultyFileOps files;
    MatchLog log(dir_.path(), files);
    log.append(record(1));
    for (const std::errc error : {std::errc::permission_denied, std::errc::read_only_file_system}) {
        // One failure for each of records 2 and 3. An append that tried the file twice would use
        // both up on record 2, and record 3 would not fail.
        files.add(FileFault(FileOp::append, error).times(2));
        for (const int n : {2, 3}) {
            const testing::FileFailure failure = testing::file_failure_of([&] { log.append(record(n)); });
            EXPECT_EQ(failure.kind, ErrorKind::file_not_writable);
            EXPECT_EQ(failure.detail, "history/results.csv");
            EXPECT_EQ(failure.code, std::make_error_code(error));
        }
        EXPECT_EQ(log.pending(), 2u);
        EXPECT_EQ(testing::read_text(csv()), header() + line(1));
        files.clear();
        // One successful append writes the waiting lines first, in the order they came, and then
        // its own.
        log.append(record(4));
        EXPECT_EQ(log.pending(), 0u);
        EXPECT_EQ(testing::read_text(csv()), header() + line(1) + line(2) + line(3) + line(4));
        fs::remove(csv());
        log.append(record(1));
    }
}

TEST_F(MatchLogFile, FolderThatCannotBeMadeFailsTheAppend) {
    testing::write_text(dir_ / "history", "a file where the folder should be");
    MatchLog log(dir_.path());
    EXPECT_EQ(testing::file_failure_of([&] { log.append(record(1)); }).kind, ErrorKind::file_not_writable);
    EXPECT_EQ(log.pending(), 1u);
}

TEST_F(MatchLogFile, KeepsTheNewestLinesWhileTheFileStaysUnwritable) {
    FaultyFileOps files;
    // Without times() the fault lasts until clear(), so every append of the loop below fails.
    files.add(FileFault(FileOp::append));
    MatchLog log(dir_.path(), files);
    const int total = static_cast<int>(MatchLog::kMaxPending) + 2;
    for (int n = 1; n <= total; ++n) EXPECT_ANY_THROW(log.append(record(n)));
    EXPECT_EQ(log.pending(), MatchLog::kMaxPending);
    files.clear();
    log.append(record(total + 1));
    // The file holds the header and the newest kMaxPending lines.
    const std::string text = testing::read_text(csv());
    // With K for kMaxPending, records 1 to K + 2 fail and the last K of them wait, from record 3
    // on. Record K + 3 counts towards the limit too and pushes out record 3, so the file begins
    // with record 4: (K + 2) + 2 - K.
    const int first = total + 2 - static_cast<int>(MatchLog::kMaxPending);
    EXPECT_EQ(text.substr(0, header().size() + line(first).size()), header() + line(first));
    // The right beginning, total size and last line together show that no line is missing or
    // extra. Sizes are summed line by line because they grow with the digits of n.
    EXPECT_EQ(text.size() - header().size(), [&] {
        std::size_t size = 0;
        for (int n = first; n <= total + 1; ++n) size += line(n).size();
        return size;
    }());
    EXPECT_TRUE(text.ends_with(line(total + 1)));
}

// A file of the earlier columns is never added to: it is kept whole under a
// dated name that is free, once, and a new file begins.
TEST_F(MatchLogFile, OlderFileIsKeptWholeUnderAFreeDatedName) {
    struct Case {
        const char* name;
        std::vector<std::string> taken;  // dated names already there
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"free", {}, "results-2025-12-06.csv"},
        {"taken", {"results-2025-12-06.csv"}, "results-2025-12-06-2.csv"},
        {"taken twice", {"results-2025-12-06.csv", "results-2025-12-06-2.csv"}, "results-2025-12-06-3.csv"},
    };
    // These six columns are also the first six of today's header, so the whole first line has to
    // be compared, not just its beginning. The rows are of 2025-12-05, yet the kept name has the
    // day of the appended record.
    const std::string older =
        "date_time,result,battle_length,picks,win_count,lose_count\r\n"
        "2025-12-05T20:00:00+09:00,win,07:42,3 1 6 2,1,0\r\n"
        "2025-12-05T20:10:00+09:00,lose,,,1,1\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one temporary folder; names kept by the case before would count as taken
        // in this one.
        fs::remove_all(dir_ / "history");
        testing::write_text(csv(), older);
        for (const std::string& name : c.taken) testing::write_text(dir_ / "history" / name, "other: " + name);

        MatchLog log(dir_.path());
        const auto kept = log.append(record(1));
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(*kept, dir_ / "history" / c.kept);
        EXPECT_EQ(testing::read_text(*kept), older);
        for (const std::string& name : c.taken) EXPECT_EQ(testing::read_text(dir_ / "history" / name), "other: " + name);
        EXPECT_EQ(testing::read_text(csv()), header() + line(1));
        // Told once; and a restart finds this program's own file.
        EXPECT_EQ(log.append(record(2)), std::nullopt);
        EXPECT_EQ(MatchLog(dir_.path()).append(record(3)), std::nullopt);
        EXPECT_EQ(testing::read_text(csv()), header() + line(1) + line(2) + line(3));
    }
}

// Any other first line counts as another file's (an empty file, one edited by
// hand); the file with this header, even without a line end, is this one's.
TEST_F(MatchLogFile, OnlyThisHeaderIsAddedTo) {
    struct Case {
        const char* name;
        std::string text;
        bool kept;
    };
    // The line end does not matter in recognising the header: LF or none is accepted, though the
    // log itself writes CRLF.
    const std::vector<Case> cases = {
        {"empty", "", true},
        {"other columns", "a,b\n1,2\n", true},
        {"this header with LF", std::string(MatchLog::kHeader) + "\n", false},
        {"this header alone", std::string(MatchLog::kHeader), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "history");
        testing::write_text(csv(), c.text);
        EXPECT_EQ(MatchLog(dir_.path()).append(record(1)).has_value(), c.kept);
        if (c.kept) {
            EXPECT_EQ(testing::read_text(dir_ / "history/results-2025-12-06.csv"), c.text);
        }
    }
}

// The older file held open (a spreadsheet on Windows locks it): nothing is
// mixed into it, the line waits, and the file is set aside with the next.
TEST_F(MatchLogFile, OlderFileThatCannotBeMovedWaitsWithTheLine) {
    const std::string older = "date_time,result\r\n2025-12-05T20:00:00+09:00,win\r\n";
    testing::write_text(csv(), older);
    FaultyFileOps files;
    // Only the rename fails; appending would work, so the unchanged file below shows that the log
    // does not fall back to adding to it.
    files.add(FileFault(FileOp::rename, std::errc::permission_denied).times(1));
    MatchLog log(dir_.path(), files);
    EXPECT_EQ(testing::file_failure_of([&] { log.append(record(1)); }).kind, ErrorKind::file_not_writable);
    EXPECT_EQ(testing::read_text(csv()), older);
    EXPECT_EQ(log.pending(), 1u);
    files.clear();
    // The path is reported by the append that moved the file, although an earlier one first met
    // it.
    EXPECT_EQ(log.append(record(2)), dir_ / "history/results-2025-12-06.csv");
    EXPECT_EQ(testing::read_text(dir_ / "history/results-2025-12-06.csv"), older);
    EXPECT_EQ(testing::read_text(csv()), header() + line(1) + line(2));
}

}  // namespace
}  // namespace wendrel
