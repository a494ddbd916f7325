/*
 * Tests the sentences that tell a streamer what is wrong with templates and regions, and the
 * cutting of templates out of a frame. The table-driven tests put a good set of files and regions
 * into a fresh folder, spoil it in one way and compare the whole list of lines, so an extra line
 * fails as a lacking one does. The cut tests write a template into a folder and look at the file
 * itself or at what inspect_template reads back from it. The last tests hand such inspection
 * results, with the edited and the saved region table, to the check of all that a run reads.
 */
#include "studio/model/calibration_check.h"

#include "infrastructure/recognition/run_inputs.h"
#include "infrastructure/recognition/template_files.h"
#include "support/frames.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"
#include "utils/jpeg_decoder.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace wendrel {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Pointers into the table that tick_tests() returns by reference. win_left and win_right share
// win.jpg, so a fault of that file concerns two of these tests.
const std::vector<const TemplateTest*> kSites{&tick_tests().selection_enter, &tick_tests().battle,
                                              &tick_tests().win_left, &tick_tests().win_right};
const cv::Size kFullHd(1920, 1080);
// What each fault of a region or its size tells the streamer to do.
#define OUTSIDE_FIX "。フレームの内側に描き直すか、上端・下端・左端・右端の数値を直してください"
// Macros, because the compiler joins string literals that stand side by side; a std::string
// constant could not be placed so.
#define EMPTY_FIX "。フレーム上でドラッグして描き直してください"
#define LARGER_FIX "。領域を目印より広く描き直すか、テンプレートを領域より小さく切り出し直してください"

// A negative end has the frame's size added: on 1920×1080 the region {-120, 1080, -440, -40} is
// rows 960 to 1080 and columns 1480 to 1880, which is in order. A left of -5 is column 1915, right
// of the end at 521, so the width is below zero; a left of -2000 is column -80, still outside. The
// last case cuts 360×50, wide enough for the 280×96 template but not high enough.
TEST(CalibrationCheck, OneLinePerFault) {
    const struct {
        const char* what;
        std::function<void(const fs::path& base, RegionTable& regions)> spoil;
        std::vector<std::string> lines;
    } cases[] = {
        {"all in order", [](const fs::path&, RegionTable&) {}, {}},
        {"missing template, named once for two tests",
         [](const fs::path& base, RegionTable&) { fs::remove(base / "image/win.jpg"); },
         {"テンプレート「win.jpg」が見つかりません (image/win.jpg)"}},
        {"empty template file",
         [](const fs::path& base, RegionTable&) { testing::write_text(base / "image/recogBattle.jpg", ""); },
         {"テンプレート「recogBattle.jpg」を画像として読めません (image/recogBattle.jpg)"}},
        {"flat template",
         [](const fs::path& base, RegionTable&) {
             // As large as the usual template, 240 wide and 64 high, so that only its single
             // colour is at fault.
             testing::write_template(base, "recogBattle.jpg", cv::Mat(64, 240, CV_8UC3, cv::Scalar(90, 90, 90)));
         },
         {"テンプレート「recogBattle.jpg」は一色だけの画像なので、見つかることがありません"}},
        {"region a test needs is missing", [](const fs::path&, RegionTable& r) { r.erase("winright"); },
         {"領域「winright」が coordinate.json にありません (「win.jpg」の判定に必要です)"}},
        {"region past the bottom edge", [](const fs::path&, RegionTable& r) { r["battle"].bottom = 1100; },
         {"領域「battle」(top 960, bottom 1100, left 1480, right 1880)が 1920×1080 のフレームからはみ出しています" OUTSIDE_FIX}},
        // A negative end counts from the far edge, as the recogniser cuts it.
        {"bottom rows counted from the bottom edge",
         [](const fs::path&, RegionTable& r) { r["battle"] = {-120, 1080, -440, -40}; },
         {}},
        {"negative left past the right end", [](const fs::path&, RegionTable& r) { r["pokecrop1"].left = -5; },
         {"領域「pokecrop1」(top 170, bottom 271, left -5, right 521)は幅か高さが 0 以下です "
          "(負の値は下端・右端から数えます)" EMPTY_FIX}},
        {"negative left beyond the frame", [](const fs::path&, RegionTable& r) { r["pokecrop1"].left = -2000; },
         {"領域「pokecrop1」(top 170, bottom 271, left -2000, right 521)が 1920×1080 のフレームからはみ出しています "
          "(負の値は下端・右端から数えます)" OUTSIDE_FIX}},
        {"empty region", [](const fs::path&, RegionTable& r) { r["banme2"].bottom = r["banme2"].top; },
         {"領域「banme2」(top 317, bottom 317, left 540, right 740)は幅か高さが 0 以下です" EMPTY_FIX}},
        {"template larger than its region", [](const fs::path&, RegionTable& r) { r["winleft"] = {300, 350, 780, 1140}; },
         {"テンプレート「win.jpg」(280×96) が領域「winleft」(360×50) より大きいです" LARGER_FIX}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir base;
        testing::install_game_files(base.path());
        RegionTable regions = testing::game_regions();
        c.spoil(base.path(), regions);
        EXPECT_EQ(check_calibration(base.path(), regions, kFullHd, kSites), c.lines);
    }
}

TEST(CalibrationCheck, RegionsAreJudgedAgainstTheLoadedFrameSize) {
    TempDir base;
    testing::install_game_files(base.path());
    // No tests are handed over, so a region is held against the frame whether or not a test reads
    // it. This one fits 1920×1080 but passes both the right and the bottom edge of 1280×720, and
    // still gets a single line.
    const std::vector<std::string> lines =
        check_calibration(base.path(), {{"battle", {960, 1060, 1480, 1880}}}, cv::Size(1280, 720), {});
    EXPECT_EQ(lines, std::vector<std::string>{
                         "領域「battle」(top 960, bottom 1060, left 1480, right 1880)が 1280×720 "
                         "のフレームからはみ出しています" OUTSIDE_FIX});
}

// base_ starts as an empty folder, so a cut has to make the image folder itself unless a test
// installs the game's files first. names_ holds the file names that a cut may write.
class TemplateCut : public ::testing::Test {
protected:
    TempDir base_;
    cv::Mat frame_ = testing::render_screen({.battle = true});
    const std::vector<std::string> names_ = testing::game_template_names();
};

TEST_F(TemplateCut, CutTemplateIsFoundWhereItWasCut) {
    const Coordinate region = testing::game_regions().at("battle");
    cut_template(base_.path(), "recogBattle.jpg", frame_, region, names_);
    const TemplateInfo info = inspect_template(base_.path(), "recogBattle.jpg");
    ASSERT_EQ(info.state, TemplateState::ok);
    // The battle region spans 400 columns and 100 rows; cv::Size takes the width first.
    EXPECT_EQ(info.picture.size(), cv::Size(400, 100));
    EXPECT_GT(testing::best_score(frame_(testing::to_rect(region)), info.picture), 0.99);
    // The cut goes through a .tmp file beside the template, which must not stay behind once the
    // template is in place.
    EXPECT_FALSE(fs::exists(base_ / "image/recogBattle.jpg.tmp"));
}

// The quantisation steps of every table in a JPEG file (DQT segments).
std::vector<int> quantisation_steps(const std::vector<unsigned char>& jpeg) {
    std::vector<int> steps;
    // Starts behind the two-byte start marker and goes from segment to segment. Each has 0xFF, a
    // marker byte and a big-endian length that counts its own two bytes but not the marker's,
    // hence the step of 2 + length: a segment with one 8-bit table has length 67 (2 + 1 + 64), and
    // the next begins 69 bytes on.
    for (std::size_t i = 2; i + 4 <= jpeg.size();) {
        if (jpeg[i] != 0xFF) break;
        const int marker = jpeg[i + 1];
        const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
        if (marker == 0xDB) {
            // One segment may hold several tables back to back, so this reads on to the segment's
            // end.
            for (std::size_t at = i + 4; at < i + 2 + length;) {
                // The upper half of the byte gives the precision: 0 for steps of one byte,
                // otherwise two bytes each, high byte first. The lower half, the table's number,
                // does not matter here.
                const bool wide = (jpeg[at] >> 4) != 0;
                ++at;
                for (int k = 0; k < 64; ++k, at += wide ? 2 : 1)
                    steps.push_back(wide ? (jpeg[at] << 8) | jpeg[at + 1] : jpeg[at]);
            }
        }
        if (marker == 0xDA) break;  // the picture's data follows
        i += 2 + length;
    }
    return steps;
}

TEST_F(TemplateCut, TemplatesAreCutAtTheQualityOfTheFramesTheyMeet) {
    cut_template(base_.path(), "recogBattle.jpg", frame_, testing::game_regions().at("battle"), names_);
    const std::vector<int> steps = quantisation_steps(testing::read_bytes(base_ / "image/recogBattle.jpg"));
    // max_element of an empty list gives end(), which must not be dereferenced below.
    ASSERT_FALSE(steps.empty());
    // Quality 100: no coefficient is rounded more coarsely than by 1.
    EXPECT_EQ(*std::max_element(steps.begin(), steps.end()), 1);
}

// Small marks with sharp colour edges: the colour at full resolution, so
// that a cut scores on its own place as the frame itself does.
TEST_F(TemplateCut, TemplatesAreCutWithTheColourAtFullResolution) {
    // Stripes of red and blue one pixel wide, of one brightness: only the
    // colour tells them apart.
    cv::Mat frame(200, 300, CV_8UC3, cv::Scalar(40, 40, 40));
    // cv::Scalar is in the order blue, green, red. Colour stored at half width would blend each
    // blue column with the red one beside it.
    for (int x = 100; x < 200; ++x)
        frame(cv::Rect(x, 50, 1, 100)).setTo(x % 2 == 0 ? cv::Scalar(255, 0, 60) : cv::Scalar(0, 60, 255));
    // Leaves 10 pixels of plain grey on each side of the stripes, which fill rows 50 to 149 and
    // columns 100 to 199.
    const Coordinate region{40, 160, 90, 210};
    cut_template(base_.path(), "recogBattle.jpg", frame, region, names_);
    const std::vector<unsigned char> bytes = testing::read_bytes(base_ / "image/recogBattle.jpg");
    const JpegInfo info = read_jpeg_info(bytes);
    // 1×1 for all three components means that none is stored at a lower resolution than another;
    // halved colour would give the first one a larger factor.
    EXPECT_EQ(info.sampling, (std::vector<cv::Size>{{1, 1}, {1, 1}, {1, 1}}));
    const TemplateInfo cut = inspect_template(base_.path(), "recogBattle.jpg");
    ASSERT_EQ(cut.state, TemplateState::ok);
    EXPECT_GT(testing::best_score(frame(testing::to_rect(region)), cut.picture), 0.999);
}

TEST_F(TemplateCut, ARegionOverTheEdgeIsCutAsTheTestSeesIt) {
    // The bottom of 5000 is cut back to 1080, leaving 80 rows. The left of -2000 becomes -80 and
    // is cut back to 0, leaving 100 columns.
    cut_template(base_.path(), "win.jpg", frame_, {1000, 5000, -2000, 100}, names_);
    EXPECT_EQ(inspect_template(base_.path(), "win.jpg").picture.size(), cv::Size(100, 80));
}

TEST_F(TemplateCut, RefusesWhatNoTestUsesAndEmptyRegions) {
    // The region is good here, so only the name can be refused. The second name would lead out of
    // the image folder and onto the region table.
    for (const std::string& name : {std::string("other.jpg"), std::string("../config/coordinate.json")}) {
        EXPECT_THROW(cut_template(base_.path(), name, frame_, {0, 10, 0, 10}, names_), AppError) << name;
    }
    EXPECT_THROW(cut_template(base_.path(), "win.jpg", frame_, {10, 10, 0, 10}, names_), AppError);
    // Both refusals come before anything is written: not even the folder has been made.
    EXPECT_FALSE(fs::exists(base_ / "image"));
}

TEST_F(TemplateCut, AFailedCutKeepsTheOldTemplate) {
    testing::install_game_files(base_.path());
    const std::vector<unsigned char> old = testing::read_bytes(base_ / "image/win.jpg");
    // The disk is full once while the new file is written and once when it is renamed over the old
    // one. Either way the old bytes must stay and the .tmp file must go.
    for (const testing::FileOp op : {testing::FileOp::write, testing::FileOp::rename}) {
        testing::FaultyFileOps files;
        files.add(testing::FileFault(op, std::errc::no_space_on_device).cut_after(10));
        try {
            cut_template(base_.path(), "win.jpg", frame_, {0, 100, 0, 300}, names_, files);
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::file_not_writable);
        }
        EXPECT_EQ(testing::read_bytes(base_ / "image/win.jpg"), old);
        EXPECT_FALSE(fs::exists(base_ / "image/win.jpg.tmp"));
    }
}

TEST_F(TemplateCut, InspectTellsMissingUnreadableFlatAndGood) {
    testing::install_game_files(base_.path());
    testing::write_text(base_ / "image/num1.jpg", "not a picture");
    testing::write_template(base_.path(), "num2.jpg", cv::Mat(44, 44, CV_8UC3, cv::Scalar(0, 0, 0)));
    EXPECT_EQ(inspect_template(base_.path(), "none.jpg").state, TemplateState::missing);
    EXPECT_EQ(inspect_template(base_.path(), "num1.jpg").state, TemplateState::unreadable);
    EXPECT_EQ(inspect_template(base_.path(), "num2.jpg").state, TemplateState::flat);
    EXPECT_EQ(inspect_template(base_.path(), "num3.jpg").state, TemplateState::ok);
    // num3.jpg was good a moment ago, so the failing read alone decides: a file that is there but
    // cannot be read is unreadable, not missing.
    testing::FaultyFileOps files;
    files.add(testing::FileFault(testing::FileOp::read));
    EXPECT_EQ(inspect_template(base_.path(), "num3.jpg", files).state, TemplateState::unreadable);
}

}  // namespace
}  // namespace wendrel

namespace wendrel {
namespace {

// Every template of the table as a base folder holds it.
std::map<std::string, TemplateInfo> inspect_all(const fs::path& base) {
    // A file that is not there still gets an entry, with the state missing.
    std::map<std::string, TemplateInfo> out;
    for (const RunInput* input : run_templates()) out.emplace(input->name, inspect_template(base, input->name));
    return out;
}

// edited is the table as the studio holds it, saved the one in coordinate.json. A region in
// neither is reported as lacking, one only in saved as deleted but not saved, and those only in
// edited share one line saying that they are not saved yet.
TEST(RunInputsCheck, NamesWhatARunWouldMissAndWhatIsNotSaved) {
    const std::string unsaved = "はまだ保存されていません (「保存」で coordinate.json に書き込みます)";
    const struct {
        const char* what;
        std::function<void(const fs::path& base, RegionTable& edited, RegionTable& saved)> spoil;
        std::vector<std::string> lines;
    } cases[] = {
        {"a whole match's files, saved", [](const fs::path&, RegionTable&, RegionTable&) {}, {}},
        {"a party region in neither", [](const fs::path&, RegionTable& e, RegionTable& s) {
             e.erase("myPokemon");
             s.erase("myPokemon");
         },
         {"領域「myPokemon」が coordinate.json にありません (選出画面の自分のパーティ全体。output/myParty.jpg "
          "に切り出されます。ないと認識が止まります。フレーム上でドラッグして描いてください)"}},
        {"a picture region deleted, not saved", [](const fs::path&, RegionTable& e, RegionTable&) { e.erase("pokecrop3"); },
         {"領域「pokecrop3」は削除されています (まだ保存していないので coordinate.json にはあります) "
          "(自分のパーティの3番目のポケモンの絵。選んだときに選出画像（output/outputSensyutu.jpg）の461×101"
          "の枠に描かれます。ないと認識が止まります。フレーム上でドラッグして描いてください)"}},
        {"a test's region deleted, not saved", [](const fs::path&, RegionTable& e, RegionTable&) { e.erase("winright"); },
         {"領域「winright」は削除されています (まだ保存していないので coordinate.json にはあります) "
          "(「win.jpg」の判定に必要です)"}},
        // Drawn in the studio, not yet in the file: not "not in coordinate.json".
        {"regions drawn, not saved",
         [](const fs::path&, RegionTable&, RegionTable& s) {
             s.erase("battle");
             s.erase("pokecrop6");
         },
         {"領域「battle」「pokecrop6」" + unsaved}},
        {"no null.jpg", [](const fs::path& b, RegionTable&, RegionTable&) { fs::remove(b / "image/null.jpg"); },
         {"テンプレート「null.jpg」が見つかりません (image/null.jpg) (まだ何も選んでいないときに選出画像の代わりに"
          "出す画像（無地でかまいません）。「無地で作る」か、領域の切り出しで作れます)"}},
        {"null.jpg not a picture",
         [](const fs::path& b, RegionTable&, RegionTable&) { testing::write_text(b / "image/null.jpg", "text"); },
         {"テンプレート「null.jpg」を画像として読めません (image/null.jpg) (まだ何も選んでいないときに選出画像の代わりに"
          "出す画像（無地でかまいません）。「無地で作る」か、領域の切り出しで作れます)"}},
        // A plain null.jpg is what it is meant to be.
        {"null.jpg of one colour",
         [](const fs::path& b, RegionTable&, RegionTable&) {
             testing::write_template(b, "null.jpg", cv::Mat(101, 461, CV_8UC3, cv::Scalar(30, 30, 30)));
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir base;
        testing::install_game_files(base.path());
        RegionTable edited = testing::game_regions();
        // Both tables start out the same, so a case that touches neither, or changes only files,
        // gets no line about saving.
        RegionTable saved = edited;
        c.spoil(base.path(), edited, saved);
        EXPECT_EQ(check_run_inputs(edited, saved, kFullHd, inspect_all(base.path())), c.lines);
    }
}

// Each entry of the table of what a run reads, taken away alone, is named.
TEST(RunInputsCheck, EveryEntryOfTheTableIsChecked) {
    TempDir base;
    testing::install_game_files(base.path());
    const RegionTable full = testing::game_regions();
    for (const RunInput& input : run_inputs()) {
        SCOPED_TRACE(input.name);
        RegionTable regions = full;
        // Built anew for each entry, so that what the last turn took away is back.
        std::map<std::string, TemplateInfo> templates = inspect_all(base.path());
        if (input.kind == RunInputKind::region) {
            ASSERT_EQ(regions.erase(input.name), 1u) << "the test support lacks it";
        } else {
            ASSERT_EQ(templates.at(input.name).state, TemplateState::ok);
            // Takes the entry out of the map altogether instead of marking it missing; the check
            // must name a template it was told nothing about.
            templates.erase(input.name);
        }
        // The same table twice, so the line cannot be one about unsaved changes.
        const std::vector<std::string> lines = check_run_inputs(regions, regions, kFullHd, templates);
        ASSERT_FALSE(lines.empty());
        const std::string quoted = "「" + input.name + "」";
        EXPECT_NE(lines.front().find(quoted), std::string::npos) << lines.front();
    }
    // The counterpart: with nothing taken away there is no line, so the lines above came from the
    // removal.
    EXPECT_EQ(check_run_inputs(full, full, kFullHd, inspect_all(base.path())), std::vector<std::string>{});
}

// An empty folder: every region and every template has its line, one each.
TEST(RunInputsCheck, AnEmptyFolderNamesEverything) {
    TempDir base;
    const std::vector<std::string> lines = check_run_inputs({}, {}, kFullHd, inspect_all(base.path()));
    for (const RunInput& input : run_inputs()) {
        const std::string quoted =
            (input.kind == RunInputKind::region ? "領域「" : "テンプレート「") + input.name + "」";
        // Counts by how a line starts, not by what it contains: the line of a region may name a
        // template as well, as that of winright names win.jpg, and would be counted for both.
        const auto n = std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& l) { return l.starts_with(quoted); });
        EXPECT_EQ(n, 1) << input.name;
    }
}

}  // namespace
}  // namespace wendrel
