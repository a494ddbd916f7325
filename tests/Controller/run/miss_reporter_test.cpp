#include "Controller/run/miss_reporter.h"

#include "Controller/state_controller.h"
#include "infrastructure/image_recognizer.h"
#include "support/console_capture.h"
#include "support/controller_access.h"
#include "support/frames.h"
#include "support/temp_dir.h"
#include "utils/base_path.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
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

// A selection screen without picks wants image/null.jpg at every tick. When
// that picture is missing, unreadable or empty, its line goes through the
// run's reporter like a missing template's: printed when it first comes and
// then once a minute (ticks five seconds apart for two minutes here), nothing
// printed straight to the console, and the window told at every pass.
TEST(MissReporter, UnusableNullPictureAtEveryTickIsPrintedOnceAMinute) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& null_jpg)> spoil;
        const char* shown;
    };
    const Case cases[] = {
        {"missing", [](const std::filesystem::path& p) { std::filesystem::remove(p); }, "「null.jpg」が見つかりません"},
        {"empty", [](const std::filesystem::path& p) { testing::write_bytes(p, {}); }, "「null.jpg」を読み込めません"},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        testing::install_game_files(dir.path());
        c.spoil(dir.path() / "image" / "null.jpg");
        StateController controller(dir.path());
        Fixture f;
        testing::ControllerAccess::misses(controller) =
            MissReporter([n = f.now] { return *n; }, [p = f.printed](std::string_view line) { p->emplace_back(line); });
        const cv::Mat screen = testing::render_screen({.selection = testing::Mark::full});
        testing::ControllerAccess::state(controller) = ScreenState::SELECT;
        testing::ControllerAccess::sensyutuImg(controller) = LazyFrame(screen);
        testing::ControllerAccess::recognizer(controller).setImg(LazyFrame(screen));

        std::vector<std::string> shown;
        const std::string console = testing::captured_stdout([&] {
            for (int tick = 0; tick <= 24; ++tick) {
                boost::asio::io_context io;
                std::exception_ptr error;
                boost::asio::co_spawn(io, controller.recognizeSource(), [&](std::exception_ptr e) { error = e; });
                io.run();
                if (error) std::rethrow_exception(error);
                shown.push_back(testing::ControllerAccess::misses(controller).end_pass());
                *f.now += 5s;
            }
        });

        EXPECT_EQ(testing::ControllerAccess::state(controller), ScreenState::SELECT) << c.what;
        EXPECT_EQ(console, "") << c.what;
        ASSERT_EQ(f.printed->size(), 3u) << c.what;
        for (const std::string& line : *f.printed) {
            EXPECT_EQ(line, f.printed->front()) << c.what;
        }
        EXPECT_EQ(f.printed->front().rfind("エラーが発生しました: ", 0), 0u) << c.what << ": " << f.printed->front();
        EXPECT_THAT(shown, ::testing::Each(std::string(c.shown))) << c.what;
    }
}

}  // namespace
}  // namespace wendrel
