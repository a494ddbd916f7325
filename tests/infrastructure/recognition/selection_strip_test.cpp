/*
 * Drives ImageRecognizer from rendered game screens to the strip file it leaves in the output
 * folder. recognizeSensyutu turns the screen into a list of slots, and cropSensyutu takes that
 * list and writes either the chosen pictures side by side or, without a first pick, a copy of
 * null.jpg. The fixtures install the game files in a temporary folder and pass in file operations
 * that count calls and fail on request. Rules about single pixels are checked on the composed
 * canvas before JPEG encoding; the save is checked through its faults, its recorded waits and the
 * files left behind.
 */
#include "infrastructure/image_recognizer.h"

#include "infrastructure/recognition/selection_strip.h"
#include "support/console_capture.h"
#include "support/file_failure.h"
#include "support/frames.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"
#include "utils/base_path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <tuple>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace wendrel {
namespace {

namespace fs = std::filesystem;
using testing::as_received;
using testing::FaultyFileOps;
using testing::FileFault;
using testing::FileOp;
using testing::GameScreen;

// Canvas pixels that no picture covers, and picture pixels that lie outside the frame, are
// expected in this colour.
const cv::Scalar kBlack(0, 0, 0);

// The strip as its own functions make it: the layout, then the composition
// from the frame's pixels.
cv::Mat strip_of(const RegionTable& regions, const LazyFrame& frame, const SelectionList& picks) {
    // The composition gets its pixels through the callback, one rectangle at a time, so the layout
    // can be worked out from the frame's size alone. The tests use this result as the reference
    // for what cropSensyutu writes.
    return compose_strip(strip_layout(regions, frame.size(), picks),
                         [&frame](const cv::Rect& r) { return frame.pixels(r); });
}

// Each test gets its own folder and its own file operations. The tests add faults to `files` and
// read its call counts while a recognizer built on it is at work, so a recognizer must not outlive
// the fixture's members.
class SelectionTest : public ::testing::Test {
protected:
    void SetUp() override { testing::install_game_files(dir.path()); }

    // Writes the region table to the game folder before the recognizer is built on that folder, so
    // the recognizer starts out with these regions. To change the regions of one that already
    // exists, the tests use replace_coords instead.
    ImageRecognizer with_regions(const RegionTable& regions) {
        testing::write_coordinate_json(dir.path(), regions);
        return ImageRecognizer(dir.path(), files);
    }
    fs::path strip_path() const { return dir / "output" / "outputSensyutu.jpg"; }
    // The save writes here first and then renames onto strip_path(). The name does not contain
    // "outputSensyutu.jpg", so a fault set on that text means the final file alone, and one set on
    // ".tmp.jpg" means this file alone.
    fs::path temp_path() const { return dir / "output" / "outputSensyutu.tmp.jpg"; }

    testing::TempDir dir;
    FaultyFileOps files;
};

// --- reading the picks -----------------------------------------------------

TEST_F(SelectionTest, ReadsPicksUntilTheFirstOneMissing) {
    struct Case {
        std::array<int, 4> shown;
        SelectionList expected;
        int tests;
    };
    // shown[i] is the slot that carries number i + 1, or -1 for none. A number is tried on the
    // slots from 0 upwards until one matches, so a hit in slot s costs s + 1 tests and a miss
    // costs all six. For {1, 4, 0, 5} that is 2 + 5 + 1 + 6 = 14. A miss ends the reading, so the
    // second case stops after 1 + 2 + 6 = 9 tests although number 4 is on screen.
    const Case cases[] = {
        {{1, 4, 0, 5}, {1, 4, 0, 5}, 2 + 5 + 1 + 6},
        {{0, 1, -1, 3}, {0, 1, -1, -1}, 1 + 2 + 6},  // 4 on screen, 3 not
        {{-1, 2, 3, 4}, {-1, -1, -1, -1}, 6},        // later numbers do not count
        {{2, 2, -1, -1}, {2, 2, -1, -1}, 3 + 3 + 6}, // a doubled slot
        {{-1, -1, -1, -1}, {-1, -1, -1, -1}, 6},
    };
    for (const auto& c : cases) {
        ImageRecognizer rec(dir.path(), files);
        GameScreen screen;
        screen.picks = c.shown;
        rec.setImg(as_received(testing::render_screen(screen)));
        int tests = 0;
        // Counting the scores shows how far the search went, which the returned list alone cannot
        // tell: a search that went on after a miss could still return the right picks.
        rec.set_on_score([&](const TemplateTest&, const TestScore&) { ++tests; });
        EXPECT_EQ(rec.recognizeSensyutu(), c.expected) << c.shown[0] << c.shown[1] << c.shown[2] << c.shown[3];
        EXPECT_EQ(tests, c.tests) << c.shown[0] << c.shown[1] << c.shown[2] << c.shown[3];
    }
}

TEST_F(SelectionTest, MissingFirstNumberIsReportedForEachSlot) {
    fs::remove(dir / "image" / "num1.jpg");
    ImageRecognizer rec(dir.path(), files);
    GameScreen screen;
    screen.picks = {0, 1, 2, 3};
    rec.setImg(testing::render_screen(screen));
    SelectionList list{};
    const std::string out = testing::captured_stdout([&] { list = rec.recognizeSensyutu(); });
    EXPECT_EQ(list, (SelectionList{-1, -1, -1, -1}));
    std::string line = path_to_utf8(dir.path() / "image" / "num1.jpg") + "が見つかりません\n";
    std::string six;
    // The missing template is reported at each slot it would have been tested on, hence six equal
    // lines. Number 1 then counts as not found, which ends the reading, so numbers 2 to 4 add no
    // output.
    for (int i = 0; i < 6; ++i) six += line;
    EXPECT_EQ(out, six);
}

// --- the strip ---------------------------------------------------------------

TEST_F(SelectionTest, StripShowsThePicturesInPickOrder) {
    ImageRecognizer rec(dir.path(), files);
    GameScreen screen;
    screen.picks = {1, 4, 0, 5};
    const cv::Mat frame = as_received(testing::render_screen(screen));
    rec.setImg(frame);
    const SelectionList list = rec.recognizeSensyutu();
    ASSERT_EQ(list, (SelectionList{1, 4, 0, 5}));
    rec.cropSensyutu(frame, list);

    const cv::Mat strip = testing::read_image(strip_path());
    // Four cells of 461 columns and one extra column: 4 * 461 + 1 = 1845.
    ASSERT_EQ(strip.size(), cv::Size(1845, 101));
    for (int i = 0; i < 4; ++i) {
        // Leaves out a margin of 4 pixels on each side of the 461 by 101 cell (461 - 8 = 453, 101
        // - 8 = 93), because JPEG compression smears colours across the border between
        // neighbouring cells.
        const cv::Rect inner(461 * i + 4, 4, 453, 93);
        EXPECT_TRUE(testing::is_colour(strip(inner), testing::slot_colour(list[static_cast<std::size_t>(i)])))
            << "cell " << i;
    }
    // A finished save has renamed the temporary file, so nothing may remain under its name.
    EXPECT_FALSE(fs::exists(temp_path()));
}

TEST_F(SelectionTest, StripWidthFollowsTheNumberOfPicks) {
    ImageRecognizer rec(dir.path(), files);
    const cv::Mat frame = testing::render_screen(GameScreen{});
    // The width is 461 * n + 1 for n picks before the first -1, for example 2 * 461 + 1 = 923.
    const std::pair<SelectionList, int> cases[] = {
        {{3, -1, -1, -1}, 462}, {{3, 3, -1, -1}, 923}, {{0, 1, 2, -1}, 1384}, {{5, 4, 3, 2}, 1845}};
    for (const auto& [list, width] : cases) {
        rec.cropSensyutu(frame, list);
        EXPECT_EQ(testing::read_image(strip_path()).size(), cv::Size(width, 101));
    }
    // A doubled slot stands twice.
    const cv::Mat doubled = strip_of(testing::game_regions(), LazyFrame(frame), {2, 2, -1, -1});
    // Tolerance 0 works here because the canvas is taken from the composition itself and has not
    // been through JPEG.
    EXPECT_TRUE(testing::is_colour(doubled(cv::Rect(0, 0, 461, 101)), testing::slot_colour(2), 0));
    EXPECT_TRUE(testing::is_colour(doubled(cv::Rect(461, 0, 461, 101)), testing::slot_colour(2), 0));
}

// The strip is written at every call, and its bytes are always those of the
// frame, picks and regions given: never those of the strip before.
TEST_F(SelectionTest, StripFollowsItsFramePicksAndRegions) {
    GameScreen screen;
    screen.picks = {1, 4, 0, 5};
    const cv::Mat pixels = testing::render_screen(screen);
    cv::Mat repainted = pixels.clone();
    repainted(cv::Rect(60, 170, 461, 101)).setTo(cv::Scalar(90, 20, 160));  // slot 1's picture
    const LazyFrame first(pixels), second(repainted);
    RegionTable moved = testing::game_regions();
    // A region is given as top, bottom, left, right, with bottom and right exclusive: rows 20 to
    // 120 and columns 60 to 520, which keeps the cell's size of 101 by 461.
    moved["pokecrop3"] = {20, 121, 60, 521};  // slot 2, of the picks below
    struct Case {
        const char* what;
        LazyFrame frame;
        SelectionList picks;
        const RegionTable* regions;  // replaces the table when set
    };
    const Case cases[] = {
        {"a copy of the same frame, the same picks", first, {1, 4, 0, 5}, nullptr},
        {"the same picks again", first, {1, 4, 0, 5}, nullptr},
        {"other picks", first, {0, 2, -1, -1}, nullptr},
        {"other pixels, the same picks", second, {0, 2, -1, -1}, nullptr},
        {"the same frame, a picture region moved", second, {0, 2, -1, -1}, &moved},
        {"back to the first frame", first, {0, 2, -1, -1}, &moved},
    };
    ImageRecognizer rec(dir.path(), files);
    // Writes a strip before the first case, so that even that case is a repeat and would show up a
    // save that is skipped when nothing has changed.
    rec.cropSensyutu(first, {1, 4, 0, 5});
    for (const auto& c : cases) {
        // A replaced table stays in the recognizer for the cases after it, so the order of the
        // cases matters. The expected strip below is therefore composed from rec.coords() and not
        // from the case.
        if (c.regions) rec.replace_coords(*c.regions);
        // With the old file gone, the bytes read below can only come from this call.
        fs::remove(strip_path());
        const int writes = files.calls(FileOp::write);
        rec.cropSensyutu(c.frame, c.picks);
        EXPECT_EQ(files.calls(FileOp::write), writes + 1) << c.what;
        // The expected bytes go through the same encoder as the saved ones, so JPEG loss is equal
        // on both sides and the files can be compared byte for byte.
        EXPECT_EQ(testing::read_bytes(strip_path()),
                  FrameOutputs::encode(strip_of(rec.coords(), c.frame, c.picks), strip_path()))
            << c.what;
    }
}

// Pixel-exact checks of the composition, before JPEG encoding. The frame is
// colour A in columns 0..999 and colour B from 1000 on.
class StripRuleTest : public SelectionTest {
protected:
    const cv::Scalar A{10, 200, 30};
    const cv::Scalar B{200, 40, 120};
    cv::Mat frame() const {
        cv::Mat f(1080, 1920, CV_8UC3, B);
        f(cv::Rect(0, 0, 1000, 1080)).setTo(A);
        return f;
    }
    // The strip of `picks` from frame() with the picture regions given.
    cv::Mat strip(const RegionTable& regions, const SelectionList& picks) const {
        return strip_of(regions, LazyFrame(frame()), picks);
    }
    // Colour of each column span [from, to) of the whole canvas height.
    void expect_columns(const cv::Mat& strip, int from, int to, const cv::Scalar& colour, const char* what) {
        // The tolerance is 0 and the span runs over the full height, so a single wrong pixel in it
        // fails the check.
        EXPECT_TRUE(testing::is_colour(strip(cv::Range::all(), cv::Range(from, to)), colour, 0))
            << what << ": columns " << from << ".." << to;
    }
};

TEST_F(StripRuleTest, ExactCellLeavesOnlyTheLastColumnBlack) {
    // The region has exactly the cell's 461 columns and fills columns 0 to 460. The canvas is 461
    // + 1 = 462 wide, so column 461 is left without a picture.
    const cv::Mat exact = strip({{"pokecrop1", {0, 101, 0, 461}}}, {0, -1, -1, -1});
    ASSERT_EQ(exact.size(), cv::Size(462, 101));
    expect_columns(exact, 0, 461, A, "picture");
    expect_columns(exact, 461, 462, kBlack, "extra column");
}

TEST_F(StripRuleTest, OutsideTheFrameIsBlackAndOversizeIsClipped) {
    struct Case {
        const char* what;
        Coordinate c;
        std::vector<std::tuple<int, int, cv::Scalar>> columns;
        int rows = 101;  // the rows that the column spans cover, from the top
    };
    // Parts outside the 1920 by 1080 frame turn black but keep their place. Columns 1800 to 2260
    // have 1920 - 1800 = 120 real columns, then black; a left edge of -100 gives 100 black columns
    // before the picture. The tall region starts 50 rows above the frame, so its first 50 rows are
    // black. Equal left and right make an empty picture and no error. The last region's edges do
    // not fit in 32 bits, and the part of it that falls on the canvas is all outside the frame.
    const Case cases[] = {
        {"past the right edge", {0, 101, 1800, 2261}, {{0, 120, B}, {120, 462, kBlack}}},
        {"negative left", {0, 101, -100, 361}, {{0, 100, kBlack}, {100, 461, A}, {461, 462, kBlack}}},
        {"small picture", {0, 50, 0, 200}, {{0, 200, A}, {200, 462, kBlack}}, 50},
        {"taller than the cell", {-50, 1000, 0, 461}, {{0, 461, kBlack}}, 50},
        {"empty picture", {0, 101, 300, 300}, {{0, 462, kBlack}}},
        {"far outside", {-4000000000000, 4000000000000, -4000000000000, 4000000000000}, {{0, 462, kBlack}}},
    };
    for (const auto& c : cases) {
        const cv::Mat one = strip({{"pokecrop1", c.c}}, {0, -1, -1, -1});
        ASSERT_EQ(one.size(), cv::Size(462, 101)) << c.what;
        for (const auto& [from, to, colour] : c.columns) {
            EXPECT_TRUE(testing::is_colour(one(cv::Range(0, c.rows), cv::Range(from, to)), colour, 0))
                << c.what << ": columns " << from << ".." << to;
        }
    }
    // The rows of the small picture and of the tall one below their first 50.
    const cv::Mat s = strip({{"pokecrop1", {0, 50, 0, 200}}}, {0, -1, -1, -1});
    // The small picture is neither stretched nor centred: below its 50 rows the cell stays black.
    EXPECT_TRUE(testing::is_colour(s(cv::Rect(0, 50, 462, 51)), kBlack, 0));
    const cv::Mat t = strip({{"pokecrop1", {-50, 1000, 0, 461}}}, {0, -1, -1, -1});
    // From row 50 on the tall region has reached the frame, so the rest of the cell shows A; its
    // rows past the cell's 101 are cut off.
    EXPECT_TRUE(testing::is_colour(t(cv::Rect(0, 50, 461, 51)), A, 0));
}

TEST_F(StripRuleTest, WidePictureOverhangsIntoTheNextCell) {
    // pokecrop1: 500 columns of A; pokecrop2: 20 columns of B.
    const RegionTable regions{{"pokecrop1", {0, 101, 0, 500}}, {"pokecrop2", {0, 101, 1000, 1020}}};

    // Pictures are laid down in pick order and not cut at their cell's edge. Pick 1 covers columns
    // 0 to 499, which is 39 into the second cell; pick 2 starts at 461 and paints over the first
    // 20 of those, so columns 481 to 499 still show pick 1.
    const cv::Mat first_wide = strip(regions, {0, 1, -1, -1});
    ASSERT_EQ(first_wide.size(), cv::Size(923, 101));
    expect_columns(first_wide, 0, 461, A, "pick 1");
    expect_columns(first_wide, 461, 481, B, "pick 2 over the overhang");
    expect_columns(first_wide, 481, 500, A, "overhang beyond pick 2");
    expect_columns(first_wide, 500, 923, kBlack, "rest");

    // The wide picture now starts at 461 and would end at 961. The canvas cuts it at 923, so it
    // also covers the extra column that is black behind a picture of the exact width.
    const cv::Mat last_wide = strip(regions, {1, 0, -1, -1});
    ASSERT_EQ(last_wide.size(), cv::Size(923, 101));
    expect_columns(last_wide, 0, 20, B, "pick 1");
    expect_columns(last_wide, 20, 461, kBlack, "rest of cell 1");
    expect_columns(last_wide, 461, 923, A, "pick 2 and the extra column");
}

TEST_F(StripRuleTest, BadPictureRegionsAreErrorsAndWriteNothing) {
    struct Case {
        const char* what;
        RegionTable regions;
    };
    // In each case the first pick's region is good and the second one's is bad, so an error
    // noticed only after output had begun would leave a file behind.
    const Case cases[] = {
        {"missing region", {{"pokecrop1", {0, 101, 0, 461}}}},
        {"right before left", {{"pokecrop1", {0, 101, 0, 461}}, {"pokecrop2", {0, 101, 461, 460}}}},
        {"bottom above top", {{"pokecrop1", {0, 101, 0, 461}}, {"pokecrop2", {101, 100, 0, 461}}}},
    };
    for (const auto& c : cases) {
        // The layout step alone must already refuse the regions, before any pixel is read; the
        // recognizer below has to pass that error on.
        EXPECT_THROW(strip_layout(c.regions, frame().size(), {0, 1, -1, -1}), std::runtime_error) << c.what;
        ImageRecognizer rec = with_regions(c.regions);
        EXPECT_THROW(rec.cropSensyutu(frame(), {0, 1, -1, -1}), std::runtime_error) << c.what;
        EXPECT_FALSE(fs::exists(strip_path())) << c.what;
        EXPECT_FALSE(fs::exists(temp_path())) << c.what;
    }
    // The missing region is named.
    ImageRecognizer rec = with_regions(cases[0].regions);
    // EXPECT_THROW cannot look into the exception, so the call is repeated here to check its kind
    // and the region it names. Reaching ADD_FAILURE means that nothing was thrown.
    try {
        rec.cropSensyutu(frame(), {0, 1, -1, -1});
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::region_missing);
        EXPECT_EQ(e.detail(), "pokecrop2");
    }
}

// --- no first pick: the copy of null.jpg ------------------------------------------

TEST_F(SelectionTest, NoFirstPickWritesACopyOfNullInPlace) {
    ImageRecognizer rec(dir.path(), files);
    GameScreen screen;
    screen.picks = {-1, 1, 2, 3};
    const cv::Mat frame = testing::render_screen(screen);
    rec.setImg(frame);
    const SelectionList list = rec.recognizeSensyutu();
    rec.cropSensyutu(frame, list);

    const cv::Mat copy = testing::read_image(strip_path());
    // The copy keeps the size of null.jpg, 64 by 32, and is not fitted to a strip cell.
    ASSERT_EQ(copy.size(), cv::Size(64, 32));
    // Colours are in BGR order, so the left part is red and the right part blue. The rectangles
    // stay clear of the border in the middle, and the tolerance of 20 allows for JPEG loss.
    EXPECT_TRUE(testing::is_colour(copy(cv::Rect(2, 2, 26, 28)), cv::Scalar(0, 0, 255), 20));
    EXPECT_TRUE(testing::is_colour(copy(cv::Rect(36, 2, 26, 28)), cv::Scalar(255, 0, 0), 20));
    // The copy is written straight to the final name; only the composed strip goes through a
    // temporary file and a rename.
    EXPECT_EQ(files.calls(FileOp::rename), 0);
}

TEST_F(SelectionTest, UnusableNullPictureKeepsTheEarlierStrip) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool reported;
    };
    // The first three fail while the file's bytes are being fetched and are reported on standard
    // output. The last one can be read but does not decode as an image, and it is passed over in
    // silence. None of them raises an error.
    const Case cases[] = {
        {"missing", [&] { fs::remove(dir / "image" / "null.jpg"); }, true},
        {"empty", [&] { testing::write_bytes(dir / "image" / "null.jpg", {}); }, true},
        {"unreadable", [&] { files.add(FileFault(FileOp::read, std::errc::io_error).on("null.jpg")); }, true},
        {"not an image", [&] { testing::write_text(dir / "image" / "null.jpg", "plain text"); }, false},
    };
    for (const auto& c : cases) {
        // The case before has removed or overwritten null.jpg or left a fault in place, so the
        // files are installed afresh and the faults cleared.
        testing::install_game_files(dir.path());
        files.clear();
        testing::write_text(strip_path(), "earlier strip");
        c.prepare();
        ImageRecognizer rec(dir.path(), files);
        const std::string out = testing::captured_stdout([&] { rec.cropSensyutu(testing::blank_screen(), {-1, -1, -1, -1}); });
        if (c.reported) {
            EXPECT_EQ(out.rfind("エラーが発生しました: ", 0), 0u) << c.what << ": " << out;
            // Longer than the bare prefix and its line end, so the message must also carry some
            // description of the error.
            EXPECT_GT(out.size(), std::string("エラーが発生しました: \n").size()) << c.what;
        } else {
            EXPECT_EQ(out, "") << c.what;
        }
        EXPECT_EQ(testing::read_text(strip_path()), "earlier strip") << c.what;
    }
}

TEST_F(SelectionTest, NullCopyWriteFailureIsAnError) {
    files.add(FileFault(FileOp::write, std::errc::read_only_file_system));
    ImageRecognizer rec(dir.path(), files);
    // A null.jpg that cannot be used is tolerated, but an output file that cannot be written is
    // raised to the caller, with the path in UTF-8 and the system's error code.
    const auto failure = testing::file_failure_of([&] { rec.cropSensyutu(testing::blank_screen(), {-1, -1, -1, -1}); });
    EXPECT_EQ(failure.kind, ErrorKind::file_not_writable);
    EXPECT_EQ(failure.detail, path_to_utf8(strip_path()));
    EXPECT_EQ(failure.code, std::errc::read_only_file_system);
}

// --- the save with retry --------------------------------------------------------

class RetryTest : public SelectionTest {
protected:
    void SetUp() override {
        SelectionTest::SetUp();
        // Gives the save a file to replace. Being plain text, it cannot be mistaken for a new
        // strip by strip_is_new().
        testing::write_text(strip_path(), "previous strip");
    }
    // Runs the strip's save with recorded instead of real waits.
    std::error_code save(ImageRecognizer& rec) {
        // The recorded waits take no time, so even a case that goes through all eight of them runs
        // at once.
        rec.outputs().set_sleep([this](std::chrono::duration<double> d) { waits.push_back(d.count()); });
        const auto failure =
            testing::file_failure_of([&] { rec.cropSensyutu(testing::render_screen(GameScreen{}), {0, -1, -1, -1}); });
        if (failure.kind) {
            EXPECT_EQ(failure.kind, ErrorKind::file_not_writable);
            EXPECT_EQ(failure.detail, path_to_utf8(strip_path()));
        }
        // Without a failure the kind is unset and the code is empty, which is what the cases below
        // write as {}.
        return failure.code;
    }
    // One pick gives a strip of 461 + 1 = 462 columns, so this size means the new strip has
    // replaced the old one.
    bool strip_is_new() const { return testing::read_image(strip_path()).size() == cv::Size(462, 101); }
    std::vector<double> waits;
};

TEST_F(RetryTest, PermissionFailuresAreRetriedWithGrowingWaits) {
    struct Case {
        const char* what;
        std::vector<FileFault> faults;
        std::error_code result;
        std::vector<double> waits;
    };
    const auto denied = std::make_error_code(std::errc::permission_denied);
    const auto not_permitted = std::make_error_code(std::errc::operation_not_permitted);
    // Each attempt writes the temporary file, removes the target and renames. A permission failure
    // in any of the three leads to another attempt, after a wait 0.05 s longer than the one
    // before. In the third case the failing clean-up of the temporary file is ignored and the next
    // attempt succeeds. In the last case seven writes fail with one code and later ones with the
    // other, so the result shows that the error raised is that of the final attempt.
    const Case cases[] = {
        {"temporary file locked twice", {FileFault(FileOp::write).on(".tmp.jpg").times(2)}, {}, {0.05, 0.10}},
        {"target locked three times", {FileFault(FileOp::remove).on("outputSensyutu.jpg").times(3)}, {}, {0.05, 0.10, 0.15}},
        {"rename refused once, clean-up fails",
         {FileFault(FileOp::rename, std::errc::operation_not_permitted).times(1),
          FileFault(FileOp::remove, std::errc::io_error).on(".tmp.jpg").times(1)},
         {},
         {0.05}},
        {"target locked throughout",
         {FileFault(FileOp::remove).on("outputSensyutu.jpg")},
         denied,
         {0.05, 0.10, 0.15, 0.20, 0.25, 0.30, 0.35, 0.40}},
        {"the last failure is raised",
         {FileFault(FileOp::write).on(".tmp.jpg").times(7), FileFault(FileOp::write, std::errc::operation_not_permitted)},
         not_permitted,
         {0.05, 0.10, 0.15, 0.20, 0.25, 0.30, 0.35, 0.40}},
    };
    for (const auto& c : cases) {
        // An earlier case may have saved a new strip, which would make strip_is_new() true even if
        // this case saved nothing.
        testing::write_text(strip_path(), "previous strip");
        files.clear();
        for (const auto& f : c.faults) files.add(f);
        waits.clear();
        ImageRecognizer rec(dir.path(), files);
        EXPECT_EQ(save(rec), c.result) << c.what;
        ASSERT_EQ(waits.size(), c.waits.size()) << c.what;
        for (std::size_t i = 0; i < waits.size(); ++i) EXPECT_NEAR(waits[i], c.waits[i], 1e-9) << c.what;
        EXPECT_EQ(strip_is_new(), !c.result) << c.what;
        // Holds for the failed cases too: once the retries are used up, no temporary file is left.
        EXPECT_FALSE(fs::exists(temp_path())) << c.what;
    }
    // The waits are those of the last case, which used all eight: 0.05 * (1 + 2 + ... + 8) = 0.05
    // * 36 = 1.8 seconds.
    EXPECT_NEAR(std::accumulate(waits.begin(), waits.end(), 0.0), 1.8, 1e-9);
}

TEST_F(RetryTest, OtherFailuresPassAtOnceAndLeaveTheTemporaryFile) {
    // The write stops after 100 bytes. A full disk is not a permission failure, so there is no
    // second attempt and the partial file stays. The target is removed only after the temporary
    // file is complete, which is why the previous strip survives.
    files.add(FileFault(FileOp::write, std::errc::no_space_on_device).on(".tmp.jpg").cut_after(100));
    ImageRecognizer rec(dir.path(), files);
    EXPECT_EQ(save(rec), std::errc::no_space_on_device);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(files.calls(FileOp::write), 1);
    EXPECT_EQ(fs::file_size(temp_path()), 100u);
    EXPECT_EQ(testing::read_text(strip_path()), "previous strip");
}

TEST_F(RetryTest, FolderCreationFailurePassesAtOnce) {
    fs::remove_all(dir / "output");
    // This fails with permission_denied, a code that is retried for the write, the removal and the
    // rename. Creating the folder lies outside the retry, so the error comes through without a
    // wait.
    files.add(FileFault(FileOp::create_directories));
    ImageRecognizer rec(dir.path(), files);
    EXPECT_EQ(save(rec), std::errc::permission_denied);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(files.calls(FileOp::write), 0);
}

TEST_F(RetryTest, TargetHeldForAWhileIsSavedByALaterAttempt) {
    // Real waits of the calling thread: 0.05 + 0.10 + 0.15 s outlast the lock,
    // which holds for 200 ms from the first attempt to replace the strip.
    files.add(FileFault(FileOp::remove).on("outputSensyutu.jpg").during(std::chrono::milliseconds(200)));
    ImageRecognizer rec(dir.path(), files);
    // Does not go through save(), whose sleep only records: the lock here ends by the clock, so
    // the waits have to really pass.
    rec.outputs().set_sleep([this](std::chrono::duration<double> d) {
        waits.push_back(d.count());
        std::this_thread::sleep_for(d);
    });
    const cv::Mat screen = testing::render_screen(GameScreen{});
    rec.cropSensyutu(screen, {0, -1, -1, -1});
    // The waits put the attempts at about 0, 0.05, 0.15 and 0.30 s. The third still falls within
    // the 200 ms lock and the fourth after it, so the waits add up to about 0.30 s.
    EXPECT_GE(std::accumulate(waits.begin(), waits.end(), 0.0), 0.2);
    EXPECT_LT(waits.size(), 8u) << "every attempt failed";
    EXPECT_GE(files.failures(FileOp::remove), 2);
    EXPECT_TRUE(strip_is_new());
    EXPECT_FALSE(fs::exists(temp_path()));
}

}  // namespace
}  // namespace wendrel
