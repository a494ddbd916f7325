/*
 * Drives ImageRecognizer against a temporary game folder, using synthetic screens in place of a
 * real capture. Constructing the recogniser reads the region table, setImg then supplies a frame,
 * and the template tests, crops and screenshots all work on that current frame, so the order of
 * these calls matters throughout. A template test cuts the named region from the frame, matches
 * the template file in it and compares the best score with a threshold. Missing regions or
 * templates give "not found" and a console line, while sizes that cannot be matched, a missing
 * frame and failed writes are thrown as errors.
 */
#include "infrastructure/image_recognizer.h"

#include "support/console_capture.h"
#include "support/damaged_images.h"
#include "support/file_failure.h"
#include "support/frames.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"
#include "utils/base_path.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace wendrel {
namespace {

namespace fs = std::filesystem;
using testing::as_received;
using testing::FaultyFileOps;
using testing::FileFault;
using testing::FileOp;
using testing::GameScreen;
using testing::Mark;

// Gives each test a fresh folder with the game's files installed, and file operations that count
// calls and can be told to fail. A test that wants a fault or a special template sets it up here
// before the call that should meet it.
class RecognizerTest : public ::testing::Test {
protected:
    void SetUp() override { testing::install_game_files(dir.path()); }

    // A recogniser on the given regions instead of the game's.
    ImageRecognizer with_regions(const RegionTable& regions) {
        // The table has to be on disk before the recogniser is constructed, since construction is
        // what loads it. This replaces the installed region file, so every region a test needs
        // must be in the table passed in.
        testing::write_coordinate_json(dir.path(), regions);
        return ImageRecognizer(dir.path(), files);
    }

    testing::TempDir dir;
    FaultyFileOps files;
};

TEST_F(RecognizerTest, ConstructionLoadsTheRegionFile) {
    ImageRecognizer rec(dir.path(), files);
    // A newly built recogniser holds no frame; the optional stays empty until the first setImg.
    EXPECT_FALSE(rec.img.has_value());
    EXPECT_EQ(rec.coordinate_path(), dir / "config/coordinate.json");
    EXPECT_EQ(rec.coords(), testing::game_regions());
}

TEST_F(RecognizerTest, FindsEachScreenMarkOnlyWhereItIsShown) {
    ImageRecognizer rec(dir.path(), files);
    struct Case {
        const char* templ;
        double accuracy;
        const char* region;
    };
    // win.jpg is tried in two regions, so a hit depends on the region cut out and not just on the
    // template appearing somewhere in the frame.
    const Case tests[] = {
        {"recogSensyutu.jpg", 0.95, "sensyutu"}, {"recogSensyutu.jpg", 0.9, "sensyutu"},
        {"recogBattle.jpg", 0.9, "battle"},      {"win.jpg", 0.9, "winleft"},
        {"win.jpg", 0.9, "winright"},
    };
    GameScreen shown;
    shown.selection = Mark::full;
    shown.battle = true;
    shown.win_left = true;
    shown.win_right = true;
    rec.setImg(as_received(testing::render_screen(shown)));
    for (const auto& t : tests) EXPECT_TRUE(rec.isExistImage(t.templ, t.accuracy, t.region)) << t.templ << t.region;

    // The same recogniser is reused for the empty screen, so a score carried over from the
    // previous frame would show up here as a false hit.
    rec.setImg(as_received(testing::render_screen(GameScreen{})));
    for (const auto& t : tests) EXPECT_FALSE(rec.isExistImage(t.templ, t.accuracy, t.region)) << t.templ << t.region;
}

TEST_F(RecognizerTest, WeakSelectionMarkPassesTheLowerThresholdOnly) {
    ImageRecognizer rec(dir.path(), files);
    // The weak mark is drawn to score at least 0.9 but below 0.95, the one band in which the two
    // thresholds disagree.
    GameScreen weak;
    weak.selection = Mark::weak;
    rec.setImg(as_received(testing::render_screen(weak)));
    EXPECT_FALSE(rec.isExistImage("recogSensyutu.jpg", 0.95, "sensyutu"));
    EXPECT_TRUE(rec.isExistImage("recogSensyutu.jpg", 0.9, "sensyutu"));
}

TEST_F(RecognizerTest, AScoreEqualToTheThresholdCountsAsFound) {
    // A region of exactly the template's size gives one score.
    const cv::Mat templ = testing::read_image(dir / "image/win.jpg");
    GameScreen screen;
    screen.win_left = true;
    const cv::Mat frame = as_received(testing::render_screen(screen));
    const cv::Rect r = testing::to_rect(testing::game_regions().at("winleft"));
    // Centres a cut of the template's size in the winleft region, which is where the screen draws
    // the mark. Being off by even one pixel would lower the score.
    const cv::Rect exact(r.x + (r.width - templ.cols) / 2, r.y + (r.height - templ.rows) / 2, templ.cols, templ.rows);
    ImageRecognizer rec = with_regions({{"exact", {exact.y, exact.y + exact.height, exact.x, exact.x + exact.width}}});
    rec.setImg(frame);

    const double score = rec.score(TemplateTest{"", "win.jpg", "exact", 0.9}).best;
    cv::Mat scores;
    cv::matchTemplate(frame(exact), templ, scores, cv::TM_CCOEFF_NORMED);
    // Matching yields (W - w + 1) x (H - h + 1) scores, so equal sizes leave 1 x 1: a single
    // placement, with no maximum to search for.
    ASSERT_EQ(scores.total(), 1u);
    EXPECT_NEAR(score, scores.at<float>(0, 0), 1e-5);
    EXPECT_TRUE(rec.isExistImage("win.jpg", score, "exact"));
    // nextafter gives the smallest double above the score, so this pair of checks pins the
    // comparison as "at least" and not "greater than". It uses the recogniser's own score, because
    // the direct OpenCV result above is only required to agree within 1e-5.
    EXPECT_FALSE(rec.isExistImage("win.jpg", std::nextafter(score, 2.0), "exact"));
}

TEST_F(RecognizerTest, ScoreTellsWhereTheBestPlacementLiesInTheFrame) {
    ImageRecognizer rec(dir.path(), files);
    // Picks count from zero on both sides: a 3 in the first place puts num1.jpg into the slot
    // banme4, and the matching test is picks[0][3].
    rec.setImg(as_received(testing::render_screen(GameScreen{.picks = {3, -1, -1, -1}, .battle = true, .win_right = true})));
    // Each mark stands centred in its region; the numbers 4 px from the slot's
    // left edge.
    const auto centred = [](const char* region, const char* templ) {
        const cv::Rect r = testing::to_rect(testing::game_regions().at(region));
        const cv::Mat t = testing::template_picture(templ);
        return cv::Rect(r.x + (r.width - t.cols) / 2, r.y + (r.height - t.rows) / 2, t.cols, t.rows);
    };
    cv::Rect number = centred("banme4", "num1.jpg");
    // Only x is moved to the left edge plus 4; y keeps the centred value computed above.
    number.x = testing::to_rect(testing::game_regions().at("banme4")).x + 4;
    struct Case {
        const TemplateTest& test;
        cv::Rect where;
    };
    const TickTests& t = tick_tests();
    const Case shown[] = {
        {t.battle, centred("battle", "recogBattle.jpg")},
        {t.win_right, centred("winright", "win.jpg")},
        {t.picks[0][3], number},
    };
    for (const auto& c : shown) {
        const TestScore score = rec.score(c.test);
        EXPECT_EQ(score.status, TestScore::Status::scored) << c.test.label;
        EXPECT_TRUE(score.found) << c.test.label;
        EXPECT_GT(score.best, 0.99) << c.test.label;
        EXPECT_EQ(score.where, c.where) << c.test.label;
    }
    // A test that is not found still reports its best placement in frame coordinates, so its
    // corner must lie within the region searched. The two picks differ from the shown one in a
    // single index each: picks[0][2] in the slot, picks[1][3] in the number.
    for (const TemplateTest* absent : {&t.selection_enter, &t.win_left, &t.picks[0][2], &t.picks[1][3]}) {
        const TestScore score = rec.score(*absent);
        EXPECT_FALSE(score.found) << absent->label;
        EXPECT_LT(score.best, absent->threshold) << absent->label;
        EXPECT_TRUE(testing::to_rect(testing::game_regions().at(absent->region)).contains(score.where.tl()))
            << absent->label;
    }
}

TEST_F(RecognizerTest, ScoreOfAMissingRegionOrTemplateSaysWhichIsMissing) {
    ImageRecognizer rec(dir.path(), files);
    rec.setImg(testing::blank_screen());
    const TestScore no_region = rec.score({"", "win.jpg", "nowhere", 0.9});
    const TestScore no_template = rec.score({"", "gone.jpg", "winleft", 0.9});
    EXPECT_EQ(no_region.status, TestScore::Status::no_region);
    EXPECT_EQ(no_template.status, TestScore::Status::no_template);
    for (const TestScore& s : {no_region, no_template}) {
        EXPECT_FALSE(s.found);
        // Minus infinity lies below every finite threshold, so code that looks at the score alone
        // cannot mistake a missing region or template for a hit.
        EXPECT_EQ(s.best, -std::numeric_limits<double>::infinity());
    }
}

TEST_F(RecognizerTest, RegionsAreNormalisedAndClippedToTheFrame) {
    // The win mark stands in the frame's last 96 rows, from column 100 on.
    cv::Mat frame = testing::blank_screen();
    const cv::Mat mark = testing::template_picture("win.jpg");
    mark.copyTo(frame(cv::Rect(100, 1080 - mark.rows, mark.cols, mark.rows)));

    struct Case {
        Coordinate c;
        bool found;
    };
    // Fields are top, bottom, left, right, with the end values exclusive. A negative value first
    // has the frame's size added, and the result is then clipped: -100 becomes 980, while -5000
    // becomes -3920 and then 0. In the second case -1 becomes 1079, so the cut ends with row 1078
    // and loses the mark's last row. The mark covers columns 100 to 379, so starting at 101 is
    // enough to miss it.
    const Case cases[] = {
        {{-100, 1080, 0, 1920}, true},         // the last 100 rows
        {{-100, -1, 0, 1920}, false},          // ends one row above the last
        {{0, 980, 0, 1920}, false},            // above the mark
        {{900, 5000, -2000, 500}, true},       // clipped to 1080 and 0
        {{900, 5000, 101, 500}, false},        // misses the mark's first column
        {{-5000, 5000, -5000, 5000}, true},    // the whole frame
        {{-180, 5000, -1920, -1420}, true},    // left counted from the far edge: 0..500
    };
    for (const auto& c : cases) {
        ImageRecognizer rec = with_regions({{"r", c.c}});
        rec.setImg(frame);
        EXPECT_EQ(rec.isExistImage("win.jpg", 0.9, "r"), c.found)
            << c.c.top << " " << c.c.bottom << " " << c.c.left << " " << c.c.right;
    }
}

// Runs the call and requires an AppError of kind region_too_small whose detail is the region's
// name. AppError is caught before std::exception because it is itself a std::runtime_error; in the
// other order its kind and detail would never be checked.
void expect_region_too_small(const std::function<void()>& test, const std::string& region, const char* what) {
    try {
        test();
        ADD_FAILURE() << what << ": no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::region_too_small) << what;
        EXPECT_EQ(e.detail(), region) << what;
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": not an AppError: " << e.what();
    }
}

TEST_F(RecognizerTest, SizesThatMatchingRejectsAreErrors) {
    // win.jpg is 280 x 96.
    struct Case {
        const char* what;
        Coordinate c;
    };
    // In the first case 50 rows are fewer than the template's 96 although 600 columns exceed 280;
    // in the second it is the other way round. Neither picture then fits inside the other, so
    // there is no placement to score. The last two leave no pixels at all.
    const Case cases[] = {
        {"lower but wider", {0, 50, 0, 600}},
        {"narrower but higher", {0, 300, 0, 100}},
        {"empty after normalisation", {500, 500, 0, 600}},
        {"bottom above top", {600, 500, 0, 600}},
    };
    for (const auto& c : cases) {
        ImageRecognizer rec = with_regions({{"r", c.c}});
        rec.setImg(testing::blank_screen());
        expect_region_too_small([&] { rec.isExistImage("win.jpg", 0.9, "r"); }, "r", c.what);
    }
    // A frame far smaller than the screenshots asked for: every test of a
    // tick meets a region that clipping has left empty.
    ImageRecognizer rec = with_regions(testing::game_regions());
    rec.setImg(cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)));
    for (const TemplateTest* test : tick_tests().all())
        expect_region_too_small([&] { rec.score(*test); }, test->region, "1x1 frame");
}

TEST_F(RecognizerTest, BlankPatternsNeverCountAsFound) {
    // The correlation of a pattern without variation is undefined; matching
    // reports 1 for it, which must not make a blank template "found".
    testing::write_template(dir.path(), "blank.jpg", cv::Mat(40, 40, CV_8UC3, cv::Scalar(90, 90, 90)));
    // With "big" the template is the flat pattern. With "tiny" the 10 x 10 cut is smaller than the
    // template both ways, and OpenCV then swaps the two, so the flat cut becomes the pattern. Both
    // routes to an undefined correlation have to end as "not found".
    ImageRecognizer rec =
        with_regions({{"big", {0, 200, 0, 200}}, {"tiny", {0, 10, 0, 10}}, {"tiny_mark", {60, 70, 850, 860}}});
    rec.setImg(cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(90, 90, 90)));
    EXPECT_FALSE(rec.isExistImage("blank.jpg", 0.9, "big"));
    // A flat cut smaller than its template in both directions.
    EXPECT_FALSE(rec.isExistImage("win.jpg", 0.9, "tiny"));
    // ...which is matched, not rejected, when the cut does vary.
    rec.setImg(testing::render_screen(GameScreen{.selection = Mark::full}));
    // Only the absence of an error is pinned here, not the result: a cut smaller in both
    // directions is legal, unlike one smaller in a single direction.
    EXPECT_NO_THROW(rec.isExistImage("win.jpg", 0.9, "tiny_mark"));
}

TEST_F(RecognizerTest, MissingRegionIsReportedAtEveryCallWithoutReadingTheTemplate) {
    ImageRecognizer rec(dir.path(), files);
    // Counted after construction, which does its own reading of the region file. An unchanged
    // count at the end shows that the region is looked up before the template is opened.
    const int reads = files.calls(FileOp::read);
    bool first = true, second = true;
    const std::string out = testing::captured_stdout([&] {
        // No frame is needed for a region that is not there.
        first = rec.isExistImage("win.jpg", 0.9, "nowhere");
        second = rec.isExistImage("win.jpg", 0.9, "nowhere");
    });
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(out, "nowhereの座標が見つかりません\nnowhereの座標が見つかりません\n");
    EXPECT_EQ(files.calls(FileOp::read), reads);
}

TEST_F(RecognizerTest, UnusableTemplateIsReportedWithItsFullPath) {
    testing::write_bytes(dir / "image/empty.jpg", {});
    testing::write_text(dir / "image/text.jpg", "not a picture");
    // This file holds a proper JPEG, so the read fault added next is the only thing that can make
    // it unusable. The other names cover a file that is absent, one with no bytes and one that
    // does not decode.
    testing::write_bytes(dir / "image/locked.jpg", testing::encode_jpeg(testing::template_picture("win.jpg")));
    files.add(FileFault(FileOp::read).on("locked.jpg"));

    ImageRecognizer rec(dir.path(), files);
    rec.setImg(testing::blank_screen());
    for (const char* name : {"missing.jpg", "empty.jpg", "text.jpg", "locked.jpg"}) {
        bool found = true;
        const std::string out = testing::captured_stdout([&] { found = rec.isExistImage(name, 0.9, "winleft"); });
        EXPECT_FALSE(found) << name;
        EXPECT_EQ(out, path_to_utf8(dir.path() / "image" / name) + "が見つかりません\n") << name;
    }
}

TEST_F(RecognizerTest, ReplacedTemplateIsUsedFromTheNextTestOn) {
    ImageRecognizer rec(dir.path(), files);
    GameScreen screen;
    screen.battle = true;
    rec.setImg(as_received(testing::render_screen(screen)));
    ASSERT_TRUE(rec.isExistImage("recogBattle.jpg", 0.9, "battle"));
    // The frame is deliberately not set again: neither a template kept in memory nor a score kept
    // for this frame may answer the next test once the file has changed.
    testing::write_template(dir.path(), "recogBattle.jpg", testing::template_picture("recogSensyutu.jpg"));
    EXPECT_FALSE(rec.isExistImage("recogBattle.jpg", 0.9, "battle"));
}

TEST_F(RecognizerTest, ACheckedTestSaysAndThrowsWhatTheTestWouldWithoutDecoding) {
    // A frame whose markers are whole but whose scan is cut short: any test
    // that decodes pixels from its lower rows fails.
    const auto jpeg = testing::scan_cut_to_a_quarter(testing::encode_jpeg(testing::render_screen(GameScreen{})));
    testing::write_bytes(dir / "image/text.jpg", {'n', 'o'});
    struct Case {
        const char* what;
        TemplateTest test;
        const char* line;     // console line, after the base folder
        bool too_small;
    };
    const Case cases[] = {
        {"missing region", {"", "win.jpg", "nowhere", 0.9}, "nowhereの座標が見つかりません\n", false},
        {"missing template", {"", "missing.jpg", "battle", 0.9}, "/image/missing.jpgが見つかりません\n", false},
        {"unusable template", {"", "text.jpg", "battle", 0.9}, "/image/text.jpgが見つかりません\n", false},
        {"region lower than its template", {"", "win.jpg", "thin", 0.9}, "", true},
        {"a test that could be made", {"", "recogBattle.jpg", "battle", 0.9}, "", false},
    };
    RegionTable regions = testing::game_regions();
    // 50 rows against the 96 of win.jpg. Finding this out takes only the frame's size, which the
    // cut-short picture still gives, so check can throw without touching pixels.
    regions["thin"] = {0, 50, 0, 600};
    ImageRecognizer rec = with_regions(regions);
    for (const auto& c : cases) {
        rec.setImg(LazyFrame(EncodedFrame::from_bytes(jpeg)));
        std::string out;
        if (c.too_small) {
            expect_region_too_small([&] { rec.check(c.test); }, c.test.region, c.what);
            continue;
        }
        EXPECT_NO_THROW(out = testing::captured_stdout([&] { rec.check(c.test); })) << c.what;
        std::string expected = c.line;
        // Lines that begin with a slash need the temporary folder put in front. For
        // "/image/missing.jpg…" the first "が" is at byte 18, so substr(1, 17) yields
        // "image/missing.jpg", and the rest of the message from byte 18 on is appended unchanged.
        // The missing-region line has no leading slash and is compared as written.
        if (expected.starts_with("/")) {
            // "/image/x.jpg…": below the base folder, in the platform's own separators.
            const std::size_t end = expected.find("が");
            std::filesystem::path below(expected.substr(1, end - 1));
            expected = path_to_utf8(dir.path() / below.make_preferred()) + expected.substr(end);
        }
        EXPECT_EQ(out, expected) << c.what;
    }
    // ...where the test itself decodes the region, and meets the cut.
    rec.setImg(LazyFrame(EncodedFrame::from_bytes(jpeg)));
    // The counterpart to the last case above: check passed on this very frame, and score fails
    // once it needs the pixels. This proves the frame really is unreadable there, so the earlier
    // silence means that nothing was decoded.
    EXPECT_THROW(rec.score(cases[4].test), AppError);
    // Without a frame a check fails as the test does, unless its region is missing.
    ImageRecognizer fresh = with_regions(testing::game_regions());
    EXPECT_THROW(fresh.check(cases[4].test), std::runtime_error);
    // A missing region is settled before the frame is asked for, so it is reported on the console
    // even when no frame has been set.
    EXPECT_NO_THROW(testing::captured_stdout([&] { fresh.check(cases[0].test); }));
}

TEST_F(RecognizerTest, TheSameTestTwiceOnAFrameGivesTheSameScore) {
    // The selection mark is tested at both thresholds on one frame: at 0.95
    // not found, at 0.9 found, from one score.
    ImageRecognizer rec(dir.path(), files);
    rec.setImg(as_received(testing::render_screen(GameScreen{.selection = Mark::weak})));
    const TestScore enter = rec.score(tick_tests().selection_enter);
    const TestScore stay = rec.score(tick_tests().selection_stay);
    // Exact equality of doubles is intended: the threshold decides only whether the mark counts as
    // found and must not influence the score or its place.
    EXPECT_EQ(enter.best, stay.best);
    EXPECT_EQ(enter.where, stay.where);
    EXPECT_FALSE(enter.found);
    EXPECT_TRUE(stay.found);
    // A later frame is scored anew.
    rec.setImg(testing::blank_screen());
    EXPECT_FALSE(rec.score(tick_tests().selection_stay).found);
}

TEST_F(RecognizerTest, EverythingThatNeedsAFrameFailsBeforeTheFirst) {
    ImageRecognizer rec(dir.path(), files);
    EXPECT_THROW(rec.isExistImage("win.jpg", 0.9, "winleft"), std::runtime_error);
    EXPECT_THROW(rec.cropAndSaveByCoordName("myPokemon", "myParty.jpg"), std::runtime_error);
    EXPECT_THROW(rec.saveScreenshot(dir / "screenshot" / "a.jpg"), std::runtime_error);
    // The frame is checked before any folder is created, so a call made too early leaves no trace
    // on disk.
    EXPECT_FALSE(fs::exists(dir / "output"));
    EXPECT_FALSE(fs::exists(dir / "screenshot"));
}

TEST_F(RecognizerTest, PartyCropCreatesOutputAndReplacesTheFile) {
    ImageRecognizer rec(dir.path(), files);
    rec.setImg(testing::render_screen(GameScreen{}));
    rec.cropAndSaveByCoordName("myPokemon", "myParty.jpg");
    const cv::Mat first = testing::read_image(dir / "output/myParty.jpg");
    // cv::Size takes width first: the crop is 720 wide and 830 high. The size is asserted fatally
    // because the cut below would throw on a smaller picture.
    ASSERT_EQ(first.size(), cv::Size(720, 830));
    // The picture of slot 1 stands at (20, 10) in the crop.
    EXPECT_TRUE(testing::is_colour(first(cv::Rect(24, 14, 450, 90)), testing::slot_colour(0)));

    // A frame of one plain colour makes leftovers of the first crop visible if the second did not
    // fully replace the file.
    rec.setImg(cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(0, 255, 0)));
    rec.cropAndSaveByCoordName("myPokemon", "myParty.jpg");
    EXPECT_TRUE(testing::is_colour(testing::read_image(dir / "output/myParty.jpg"), cv::Scalar(0, 255, 0)));
}

TEST_F(RecognizerTest, PartyCropErrorsWriteNothing) {
    struct Case {
        const char* what;
        const char* region;
        const char* save_name;
    };
    // Each of these must be detected before the output folder is made, which the check after the
    // loop relies on. The flat region has its bottom at 400, above its top at 500, and so cuts
    // nothing.
    const Case cases[] = {
        {"region not in the table", "nowhere", "a.jpg"},
        {"empty cut", "flat", "a.jpg"},
        {"no image extension", "myPokemon", "a.xyz"},
        {"no extension", "myPokemon", "a"},
    };
    RegionTable regions = testing::game_regions();
    regions["flat"] = {500, 400, 0, 100};
    ImageRecognizer rec = with_regions(regions);
    rec.setImg(testing::blank_screen());
    for (const auto& c : cases) {
        // Unlike a template test, a crop reports a missing region only by throwing; nothing is
        // printed as well.
        const std::string out = testing::captured_stdout(
            [&] { EXPECT_THROW(rec.cropAndSaveByCoordName(c.region, c.save_name), std::runtime_error) << c.what; });
        EXPECT_EQ(out, "") << c.what;
    }
    EXPECT_FALSE(fs::exists(dir / "output"));
    // A region not in the table is named, so that the window can say which.
    try {
        rec.cropAndSaveByCoordName("opoPokemon2", "a.jpg");
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::region_missing);
        EXPECT_EQ(e.detail(), "opoPokemon2");
    }
}

TEST_F(RecognizerTest, FileErrorsOfCropsAndSnapshotsReachTheCaller) {
    // The fault names no file, so it hits both the crop's write and the screenshot's. Each error
    // must carry the full target path and the original system error code.
    files.add(FileFault(FileOp::write, std::errc::no_space_on_device));
    ImageRecognizer rec(dir.path(), files);
    rec.setImg(testing::blank_screen());
    const auto crop = testing::file_failure_of([&] { rec.cropAndSaveByCoordName("myPokemon", "myParty.jpg"); });
    const auto snapshot = testing::file_failure_of([&] { rec.saveScreenshot(dir / "screenshot" / "a.jpg"); });
    EXPECT_EQ(crop.kind, ErrorKind::file_not_writable);
    EXPECT_EQ(crop.detail, path_to_utf8(dir / "output" / "myParty.jpg"));
    EXPECT_EQ(crop.code, std::errc::no_space_on_device);
    EXPECT_EQ(snapshot.kind, ErrorKind::file_not_writable);
    EXPECT_EQ(snapshot.detail, path_to_utf8(dir / "screenshot" / "a.jpg"));
    EXPECT_EQ(snapshot.code, std::errc::no_space_on_device);
}

TEST_F(RecognizerTest, SnapshotPathsAreResolvedWithoutTheDisk) {
    struct Case {
        const char* filename;
        const char* lands_at;
        bool creates_output;
        bool absolute;  // the filename joined to the base directory, as the controller passes it
    };
    // Relative names start from the output folder and are resolved as text: "../screenshot/b.jpg"
    // becomes output/../screenshot/b.jpg and so screenshot/b.jpg. Output does not exist at that
    // point and must not be created just to step out of it, whereas "sub/../d.jpg" stays inside
    // and does create it.
    const Case cases[] = {
        {"screenshot/20240101_120000_123456.jpg", "screenshot/20240101_120000_123456.jpg", false, true},
        {"../screenshot/b.jpg", "screenshot/b.jpg", false, false},
        {"../shots/./c.png", "shots/c.png", false, false},
        {"sub/../d.jpg", "output/d.jpg", true, false},
        {"e/f.jpg", "output/e/f.jpg", true, false},
    };
    for (const auto& c : cases) {
        // A new folder per case keeps an output folder made by one case from being seen by the
        // next. It gets no game files, so this also relies on construction and screenshots working
        // without a region file.
        testing::TempDir base;
        ImageRecognizer rec(base.path(), files);
        const cv::Mat frame = testing::render_screen(GameScreen{.selection = Mark::full});
        rec.setImg(frame);
        rec.saveScreenshot(c.absolute ? base / c.filename : fs::path(c.filename));
        const cv::Mat saved = testing::read_image(base / c.lands_at);
        ASSERT_EQ(saved.size(), frame.size()) << c.filename;
        EXPECT_EQ(fs::exists(base / "output"), c.creates_output) << c.filename;
    }
}

TEST_F(RecognizerTest, KeptFramesAreNotChangedByLaterOnes) {
    ImageRecognizer rec(dir.path(), files);
    rec.setImg(cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(1, 2, 3)));
    // Copying a cv::Mat shares its pixels instead of duplicating them. The kept picture stays
    // intact only if setImg takes up a new buffer and does not write the next frame into the old
    // one.
    const cv::Mat kept = rec.img->full();
    rec.setImg(cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(9, 9, 9)));
    rec.cropAndSaveByCoordName("myPokemon", "myParty.jpg");
    EXPECT_TRUE(testing::is_colour(kept, cv::Scalar(1, 2, 3), 0));
}

}  // namespace
}  // namespace wendrel
