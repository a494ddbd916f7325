#include "utils/log_file.h"

#include "support/temp_dir.h"
#include "support/time_zone.h"
#include "utils/console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace wendrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::ElementsAre;

// 2025-12-06 14:46:40.250 in Japan.
const system_clock::time_point kStart = system_clock::time_point(seconds(1'765'000'000) + milliseconds(250));

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class LogFileTest : public ::testing::Test {
protected:
    LogFileTest() : zone_("JST-9") {}

    std::unique_ptr<LogFile> make(std::uintmax_t max_bytes = LogFile::kMaxBytes) {
        return std::make_unique<LogFile>(
            path(), [this] { return wall_; }, [this] { return steady_; },
            [this](const std::string& text) { reports_.push_back(text); }, max_bytes);
    }
    fs::path path() const { return dir_ / "logs/wendrel.log"; }
    std::string text(int old = 0) const {
        return testing::read_text(old == 0 ? path() : LogFile::old_file(path(), old));
    }

    testing::ScopedTimeZone zone_;
    testing::TempDir dir_;
    system_clock::time_point wall_ = kStart;
    steady_clock::time_point steady_{};
    std::vector<std::string> reports_;
};

TEST_F(LogFileTest, EachLineCarriesTheLocalTimeToTheMillisecond) {
    auto log = make();
    log->write("選出を読みました");
    wall_ += milliseconds(1'001);
    log->write("Error: first\nsecond\r\n");
    EXPECT_THAT(lines_of(text()), ElementsAre("2025-12-06 14:46:40.250 選出を読みました",
                                              "2025-12-06 14:46:41.251 Error: first",
                                              "2025-12-06 14:46:41.251 second"));
    // A restart goes on at the end of the same file.
    log = make();
    log->write("");
    EXPECT_EQ(lines_of(text()).back(), "2025-12-06 14:46:41.251 ");
    EXPECT_TRUE(reports_.empty());
}

// At the limit the file moves to .1, .1 to .2, .2 to .3, and .3 is dropped:
// what is kept is the newest part of the lines, in order, none cut.
TEST_F(LogFileTest, RotatesAtTheLimitKeepingThreeOldFiles) {
    const std::uintmax_t limit = 200;
    const auto line = [](int n) { return "line " + std::to_string(n) + " " + std::string(40, 'x'); };
    auto log = make(limit);
    const int total = 30;  // 71 bytes each: two lines per file, fifteen rotations
    for (int n = 0; n < total; ++n) log->write(line(n));

    std::vector<std::string> kept;
    for (int old = LogFile::kOldFiles; old >= 0; --old) {
        ASSERT_TRUE(fs::exists(old == 0 ? path() : LogFile::old_file(path(), old))) << old;
        EXPECT_LE(fs::file_size(old == 0 ? path() : LogFile::old_file(path(), old)), limit) << old;
        for (const std::string& l : lines_of(text(old))) kept.push_back(l.substr(24));
    }
    EXPECT_FALSE(fs::exists(LogFile::old_file(path(), LogFile::kOldFiles + 1)));
    EXPECT_EQ(LogFile::old_file(path(), 2).filename(), "wendrel.2.log");
    ASSERT_EQ(kept.size(), 8u);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], line(total - 8 + static_cast<int>(i)));

    // A file near the limit from an earlier run rotates at the first line.
    log = make(limit);
    log->write(line(total));
    EXPECT_THAT(lines_of(text()), ElementsAre(::testing::EndsWith(line(total))));
    EXPECT_TRUE(reports_.empty());
}

// A log that cannot be written is skipped: reported once, tried again no
// sooner than ten seconds later, and the lines lost meanwhile are counted.
TEST_F(LogFileTest, UnwritableLogIsSkippedAndTriedAgainLater) {
    testing::write_text(dir_ / "logs", "a file where the folder should be");
    auto log = make();
    log->write("one");
    log->write("two");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_THAT(reports_[0], ::testing::HasSubstr("logs"));

    fs::remove(dir_ / "logs");
    steady_ += LogFile::kRetryAfter - milliseconds(1);
    log->write("three");
    EXPECT_FALSE(fs::exists(path()));
    steady_ += milliseconds(1);
    log->write("four");
    EXPECT_THAT(lines_of(text()), ElementsAre("2025-12-06 14:46:40.250 (3 lines could not be written to this log)",
                                              "2025-12-06 14:46:40.250 four"));
    EXPECT_EQ(reports_.size(), 1u);
}

// Old files that cannot be moved on: the log is skipped rather than grown
// past its limit, and is reported again after it had recovered.
TEST_F(LogFileTest, RotationThatFailsSkipsTheLog) {
    const std::uintmax_t limit = 100;
    auto log = make(limit);
    log->write(std::string(60, 'a'));
    const fs::path oldest = LogFile::old_file(path(), LogFile::kOldFiles);
    fs::create_directories(oldest / "held");  // cannot be removed
    log->write(std::string(60, 'b'));
    log->write(std::string(60, 'c'));
    EXPECT_EQ(reports_.size(), 1u);
    EXPECT_LE(fs::file_size(path()), limit);

    fs::remove_all(oldest);
    steady_ += LogFile::kRetryAfter;
    log->write("d");
    EXPECT_THAT(lines_of(text()), ElementsAre(::testing::EndsWith("(2 lines could not be written to this log)"),
                                              ::testing::EndsWith(" d")));
    EXPECT_THAT(lines_of(text(1)), ElementsAre(::testing::EndsWith(std::string(60, 'a'))));
    fs::create_directories(oldest / "held");
    log->write(std::string(99, 'e'));
    EXPECT_EQ(reports_.size(), 2u);
}

TEST(ConsoleSink, SeesEveryConsoleAndErrorLine) {
    std::vector<std::string> seen;
    set_console_sink([&](std::string_view line) { seen.emplace_back(line); });
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    console_line("image/win.jpgが見つかりません");
    error_line("認識が止まりました: timeout");
    set_console_sink({});
    console_line("after");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "image/win.jpgが見つかりません\nafter\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "認識が止まりました: timeout\n");
    EXPECT_THAT(seen, ElementsAre("image/win.jpgが見つかりません", "認識が止まりました: timeout"));
}

}  // namespace
}  // namespace wendrel
