#include "Controller/results/chapter_log.h"

#include "support/faulty_file_ops.h"
#include "support/file_failure.h"
#include "support/frames.h"
#include "support/japan_log_test.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace wendrel {
namespace {

using namespace std::chrono;
using testing::FaultyFileOps;
using testing::FileFault;
using testing::FileOp;

constexpr system_clock::time_point kWhen = testing::kJapanAfternoon;

class ChapterLogFile : public testing::JapanLogTest {
protected:
    // A result at `result_at` in a recording begun at `began`, the match
    // having begun at `start`.
    static ChapterEntry entry(system_clock::time_point began, seconds start, seconds result_at, bool won,
                              int wins, int losses) {
        ChapterEntry e;
        e.when = began + result_at + milliseconds(400);  // the answer's fraction of a second
        e.start = start;
        e.result_at = result_at;
        e.won = won;
        e.win_count = wins;
        e.lose_count = losses;
        return e;
    }
    std::string text() const { return testing::read_text(dir_ / "history/chapters.txt"); }
};

TEST_F(ChapterLogFile, OneSectionPerRecordingWithItsFirstChapterAtZero) {
    ChapterLog log(dir_.path());
    const auto first = kWhen;
    log.append(entry(first, seconds(70), seconds(500), true, 1, 0));
    log.append(entry(first, seconds(560), seconds(1100), false, 1, 1));
    // OBS told it stopped recording; the next recording is a section of its own.
    log.recording_ended();
    const auto second = kWhen + hours(1);
    log.append(entry(second, seconds(5), seconds(400), true, 2, 1));
    // Recordings begun anew between two results, unseen: the place went
    // back, or the recording began after the latest result.
    const auto third = kWhen + hours(1) + minutes(30);
    log.append(entry(third, seconds(100), seconds(200), true, 3, 1));
    const auto fourth = kWhen + hours(2) + minutes(30);
    log.append(entry(fourth, seconds(3725), seconds(4000), true, 4, 1));
    EXPECT_EQ(text(),
              "録画 2025-12-06 14:46:40\r\n"
              "00:00:00 開始\r\n"
              "00:01:10 第1戦 勝ち（1勝0敗）\r\n"
              "00:09:20 第2戦 負け（1勝1敗）\r\n"
              "\r\n"
              "録画 2025-12-06 15:46:40\r\n"
              "00:00:00 開始\r\n"
              "00:00:05 第3戦 勝ち（2勝1敗）\r\n"
              "\r\n"
              "録画 2025-12-06 16:16:40\r\n"
              "00:00:00 開始\r\n"
              "00:01:40 第4戦 勝ち（3勝1敗）\r\n"
              "\r\n"
              "録画 2025-12-06 17:16:40\r\n"
              "00:00:00 開始\r\n"
              "01:02:05 第5戦 勝ち（4勝1敗）\r\n");
}

// The program started again within one recording: its matches go on in the
// file's last section when its estimate of the start is within a few
// seconds of the heading's; otherwise, a section of its own.
TEST_F(ChapterLogFile, RestartWithinARecordingGoesOnInItsSection) {
    ChapterLog(dir_.path()).append(entry(kWhen, seconds(70), seconds(500), true, 1, 0));
    const std::string one = text();
    ChapterLog(dir_.path()).append(entry(kWhen + seconds(2), seconds(600), seconds(900), false, 1, 1));
    EXPECT_EQ(text(), one + "00:10:00 第2戦 負け（1勝1敗）\r\n");
    ChapterLog(dir_.path()).append(entry(kWhen + seconds(10), seconds(1000), seconds(1200), true, 2, 1));
    EXPECT_EQ(text(), one + "00:10:00 第2戦 負け（1勝1敗）\r\n" +
                          "\r\n録画 2025-12-06 14:46:50\r\n00:00:00 開始\r\n00:16:40 第3戦 勝ち（2勝1敗）\r\n");
}

TEST_F(ChapterLogFile, TextThatCannotBeWrittenWaitsForTheNext) {
    FaultyFileOps files;
    files.add(FileFault(FileOp::append, std::errc::permission_denied).times(1));
    ChapterLog log(dir_.path(), files);
    const testing::FileFailure failure =
        testing::file_failure_of([&] { log.append(entry(kWhen, seconds(70), seconds(500), true, 1, 0)); });
    EXPECT_EQ(failure.kind, ErrorKind::file_not_writable);
    EXPECT_EQ(failure.detail, "history/chapters.txt");
    files.clear();
    log.append(entry(kWhen, seconds(560), seconds(1100), false, 1, 1));
    EXPECT_EQ(text(),
              "録画 2025-12-06 14:46:40\r\n"
              "00:00:00 開始\r\n"
              "00:01:10 第1戦 勝ち（1勝0敗）\r\n"
              "00:09:20 第2戦 負け（1勝1敗）\r\n");
}

}  // namespace
}  // namespace wendrel
