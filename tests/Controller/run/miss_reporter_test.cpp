#include "Controller/run/miss_reporter.h"

#include "infrastructure/image_recognizer.h"
#include "support/frames.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace wendrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

struct Fixture {
    std::shared_ptr<MissReporter::Clock::time_point> now =
        std::make_shared<MissReporter::Clock::time_point>(MissReporter::Clock::time_point(1000h));
    std::shared_ptr<std::vector<std::string>> printed = std::make_shared<std::vector<std::string>>();
    MissReporter reporter{[n = now] { return *n; },
                          [p = printed](std::string_view line) { p->emplace_back(line); }};
};

TEST(MissReporter, SameMissPrintedAtMostOnceAMinute) {
    Fixture f;
    // Four passes a second for two minutes and a bit, each missing the same template.
    for (int pass = 0; pass < 4 * 121; ++pass) {
        f.reporter.report("/base/image/win.jpgが見つかりません", "「win.jpg」が見つかりません");
        EXPECT_EQ(f.reporter.end_pass(), "「win.jpg」が見つかりません");
        *f.now += 250ms;
    }
    EXPECT_THAT(*f.printed, ElementsAre("/base/image/win.jpgが見つかりません", "/base/image/win.jpgが見つかりません",
                                        "/base/image/win.jpgが見つかりません"));
}

TEST(MissReporter, OtherMissesAreTheirOwnAndAPassWithoutMissesShowsNone) {
    Fixture f;
    f.reporter.report("battleの座標が見つかりません", "「battle」の座標が見つかりません");
    f.reporter.report("/i/win.jpgが見つかりません", "「win.jpg」が見つかりません");
    f.reporter.report("battleの座標が見つかりません", "「battle」の座標が見つかりません");
    // The first of the pass is shown.
    EXPECT_EQ(f.reporter.end_pass(), "「battle」の座標が見つかりません");
    EXPECT_EQ(f.reporter.end_pass(), "");
    *f.now += 30s;
    f.reporter.report("/i/win.jpgが見つかりません", "「win.jpg」が見つかりません");
    EXPECT_EQ(f.reporter.end_pass(), "「win.jpg」が見つかりません");
    EXPECT_THAT(*f.printed, ElementsAre("battleの座標が見つかりません", "/i/win.jpgが見つかりません"));
}

// A new run begins afresh: a miss printed a moment ago is printed again, and
// the miss of an interrupted pass is not shown.
TEST(MissReporter, StartingAfreshPrintsAMissAgain) {
    Fixture f;
    f.reporter.report("/i/win.jpgが見つかりません", "「win.jpg」が見つかりません");
    EXPECT_EQ(f.reporter.end_pass(), "「win.jpg」が見つかりません");
    f.reporter.report("/i/win.jpgが見つかりません", "「win.jpg」が見つかりません");
    f.reporter.start_afresh();
    EXPECT_EQ(f.reporter.end_pass(), "");
    *f.now += 1s;
    f.reporter.report("/i/win.jpgが見つかりません", "「win.jpg」が見つかりません");
    EXPECT_EQ(f.reporter.end_pass(), "「win.jpg」が見つかりません");
    f.reporter.report("/i/win.jpgが見つかりません", "「win.jpg」が見つかりません");
    EXPECT_THAT(*f.printed, ElementsAre("/i/win.jpgが見つかりません", "/i/win.jpgが見つかりません"));
}

// The recogniser hands its misses to the hook, with the template's or the
// region's name as the short form; without a hook it prints every one.
TEST(MissReporter, RecognizerMissesGoThroughTheHook) {
    testing::TempDir dir;
    testing::install_game_files(dir.path());
    std::filesystem::remove(dir.path() / "image" / "win.jpg");
    ImageRecognizer rec(dir.path());
    rec.setImg(testing::render_screen({}));
    std::vector<std::string> shown;
    rec.set_on_miss([&](const std::string&, const std::string& s) { shown.push_back(s); });
    EXPECT_FALSE(rec.isExistImage("win.jpg", 0.9, "winleft"));
    EXPECT_FALSE(rec.isExistImage("win.jpg", 0.9, "nowhere"));
    EXPECT_THAT(shown, ElementsAre("「win.jpg」が見つかりません", "「nowhere」の座標が見つかりません"));
}

}  // namespace
}  // namespace wendrel
