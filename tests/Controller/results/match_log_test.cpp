/*
 * Checks the match history at two levels: the text made from one record, compared with literal
 * lines, and the CSV file that appends build up in a temporary folder. The file tests take their
 * expected lines from MatchLog::line itself, so the field format rests on the literal cases.
 * Injected append faults make the log hold lines back, and clearing them lets the next append
 * write those lines out. The text holds local times, so both levels run under a fixed time zone.
 */
#include "Controller/results/match_log.h"

#include "support/file_failure.h"
#include "support/frames.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace wendrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::FaultyFileOps;
using testing::FileFault;
using testing::FileOp;

// 2025-12-06 14:46:40 in Japan.
const system_clock::time_point kWhen = system_clock::time_point(seconds(1'765'000'000));

struct LineCase {
    const char* name;
    MatchRecord record;
    // Without a line end: CR LF is added only in the file.
    const char* line;
};

class MatchLogLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(MatchLogLine, HoldsTheResultAsRecorded) {
    // POSIX counts the offset westwards, so "JST-9" is nine hours ahead of UTC and gives +09:00.
    testing::ScopedTimeZone zone("JST-9");
    EXPECT_EQ(MatchLog::line(GetParam().record), GetParam().line);
}

// In the first case 462 s becomes 07:42 (7 * 60 + 42), and picks 2 0 5 1 become 3 1 6 2: slots
// count from 0 in the record, from 1 in the text. Parts of a second are cut off, not rounded, so
// 59.99 s gives 00:59. Minutes run on past 59: 2 h 3 s is 120:03.
INSTANTIATE_TEST_SUITE_P(
    Records, MatchLogLine,
    ::testing::Values(
        LineCase{"win_with_four_picks", {kWhen, true, seconds(462), {2, 0, 5, 1}, 13, 4},
                 "2025-12-06T14:46:40+09:00,win,07:42,3 1 6 2,13,4"},
        LineCase{"loss_without_battle_start_or_picks", {kWhen, false, std::nullopt, {-1, -1, -1, -1}, 0, 1},
                 "2025-12-06T14:46:40+09:00,lose,,,0,1"},
        LineCase{"picks_end_at_the_first_unseen",
                 {kWhen + milliseconds(999), true, duration<double>(59.99), {4, -1, 3, 3}, 1, 0},
                 "2025-12-06T14:46:40+09:00,win,00:59,5,1,0"},
        LineCase{"same_slot_twice_and_a_long_battle", {kWhen, false, hours(2) + seconds(3), {0, 0, -1, -1}, 7, 8},
                 "2025-12-06T14:46:40+09:00,lose,120:03,1 1,7,8"}),
    [](const auto& info) { return std::string(info.param.name); });

class MatchLogFile : public ::testing::Test {
protected:
    MatchLogFile() : zone_("JST-9") {}

    // The time and the length both grow with n, so different n give different lines. n % 6 keeps
    // the first pick within slots 0 to 5 however large n gets.
    static MatchRecord record(int n) { return {kWhen + minutes(n), n % 2 == 0, seconds(60 + n), {n % 6, -1, -1, -1}, n, 0}; }
    static std::string line(int n) { return MatchLog::line(record(n)) + "\r\n"; }
    static std::string header() { return std::string(MatchLog::kHeader) + "\r\n"; }
    fs::path csv() const { return dir_ / "history/results.csv"; }

    testing::ScopedTimeZone zone_;
    testing::TempDir dir_;
};

TEST_F(MatchLogFile, HeaderOnlyWhenTheFileIsCreated) {
    MatchLog(dir_.path()).append(record(1));
    // A restart: a new log on the same folder.
    MatchLog again(dir_.path());
    again.append(record(2));
    again.append(record(3));
    EXPECT_EQ(testing::read_text(csv()), header() + line(1) + line(2) + line(3));
    EXPECT_EQ(header(), "date_time,result,battle_length,picks,win_count,lose_count\r\n");

    // A file removed while the program runs comes back with its header.
    fs::remove(csv());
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
        // Two failures, one for each append in the loop below.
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
    files.add(FileFault(FileOp::append));
    MatchLog log(dir_.path(), files);
    const int total = static_cast<int>(MatchLog::kMaxPending) + 2;
    for (int n = 1; n <= total; ++n) EXPECT_ANY_THROW(log.append(record(n)));
    EXPECT_EQ(log.pending(), MatchLog::kMaxPending);
    files.clear();
    log.append(record(total + 1));
    // The file holds the header and the newest kMaxPending lines.
    const std::string text = testing::read_text(csv());
    const int first = total + 2 - static_cast<int>(MatchLog::kMaxPending);
    EXPECT_EQ(text.substr(0, header().size() + line(first).size()), header() + line(first));
    EXPECT_EQ(text.size() - header().size(), [&] {
        std::size_t size = 0;
        for (int n = first; n <= total + 1; ++n) size += line(n).size();
        return size;
    }());
    EXPECT_TRUE(text.ends_with(line(total + 1)));
}

}  // namespace
}  // namespace wendrel
