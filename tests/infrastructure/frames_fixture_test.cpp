// The synthetic screens are only useful if their scores land where the tests
// that use them assume: checked here once, after the JPEG round trips that the
// real path makes (templates stored as JPEG, frames sent by OBS as JPEG).

#include "support/frames.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <thread>

namespace wendrel::testing {
namespace {


class FramesFixture : public ::testing::Test {
protected:
    void SetUp() override { install_game_files(dir.path()); }
    // Reads the template back from its file, so it carries the JPEG losses of a real one.
    cv::Mat stored_template(const std::string& name) { return read_image(dir / ("image/" + name)); }
    double score(const cv::Mat& frame, const std::string& templ, const std::string& region) {
        return best_score(frame(to_rect(game_regions().at(region))), stored_template(templ));
    }
    TempDir dir;
};

TEST_F(FramesFixture, SelectionMarkStrengthsLandInTheirBands) {
    struct Case {
        Mark mark;
        // The band includes low and excludes high. An upper limit of 1.0001 still admits a perfect
        // score of 1 with a little rounding, and -1.0, the least a normalised correlation gives,
        // sets no lower limit.
        double low, high;
    };
    // The weak band lies between the thresholds 0.9 and 0.95 that the recogniser's tests use, so a
    // weak mark passes the one and fails the other whatever the JPEG losses do within it.
    const Case cases[] = {
        {Mark::full, 0.95, 1.0001},
        {Mark::weak, 0.905, 0.945},
        {Mark::faint, -1.0, 0.8},
        {Mark::none, -1.0, 0.5},
    };
    for (const auto& c : cases) {
        GameScreen screen;
        screen.selection = c.mark;
        const double s = score(as_received(render_screen(screen)), "recogSensyutu.jpg", "sensyutu");
        EXPECT_GE(s, c.low) << static_cast<int>(c.mark);
        EXPECT_LT(s, c.high) << static_cast<int>(c.mark);
    }
}

TEST_F(FramesFixture, EachMarkScoresHighOnlyWhereItIsDrawn) {
    GameScreen all;
    all.selection = Mark::full;
    // The index stands for the number and the value for the slot, both from 0: here number 1 goes
    // to banme1, number 2 to banme2 and so on, as the pairs below expect.
    all.picks = {0, 1, 2, 3};
    all.battle = true;
    // The right win mark stays off, so win.jpg has to score low in winright while it scores high
    // in winleft.
    all.win_left = true;
    const cv::Mat with_marks = as_received(render_screen(all));
    const cv::Mat blank = as_received(render_screen(GameScreen{}));

    const std::pair<std::string, std::string> drawn[] = {
        {"recogSensyutu.jpg", "sensyutu"}, {"recogBattle.jpg", "battle"}, {"win.jpg", "winleft"},
        {"num1.jpg", "banme1"},            {"num2.jpg", "banme2"},        {"num3.jpg", "banme3"},
        {"num4.jpg", "banme4"},
    };
    const char* matched[] = {"recogSensyutu.jpg", "recogBattle.jpg", "win.jpg",
                             "num1.jpg",          "num2.jpg",        "num3.jpg", "num4.jpg"};
    for (const auto& [name, coord] : game_regions()) {
        for (const char* templ : matched) {
            const cv::Mat t = stored_template(templ);
            const cv::Rect r = to_rect(coord);
            // A template has to fit into the region to be placed there; win.jpg, at 280 x 96, is
            // skipped for any region narrower or lower than that.
            if (r.width < t.cols || r.height < t.rows) continue;
            const bool is_drawn = std::find(std::begin(drawn), std::end(drawn), std::pair<std::string, std::string>(
                                                                                     templ, name)) != std::end(drawn);
            const double s = best_score(with_marks(r), t);
            if (name == "myPokemon") {
                // holds the pick numbers of banme1..4
            } else if (is_drawn) {
                EXPECT_GE(s, 0.98) << templ << " in " << name;
            } else {
                EXPECT_LT(s, 0.6) << templ << " in " << name;
            }
            // This holds for myPokemon too, since without picks no number stands in it.
            EXPECT_LT(best_score(blank(r), t), 0.6) << templ << " in blank " << name;
        }
    }
}

TEST_F(FramesFixture, PartySlotsShowTheirColours) {
    const cv::Mat frame = as_received(render_screen(GameScreen{}));
    for (int s = 0; s < 6; ++s) {
        const cv::Rect r = to_rect(game_regions().at("pokecrop" + std::to_string(s + 1)));
        // Subtracting the point (-4, -4) moves the rectangle 4 px right and down, and taking 8 off
        // its size then leaves a margin of 4 px on each side, away from edges that JPEG blurs.
        EXPECT_TRUE(is_colour(frame(r - cv::Point(-4, -4) - cv::Size(8, 8)), slot_colour(s))) << s;
    }
}

TEST(Base64, EncodesWithPadding) {
    // The last input has its length given because it contains a zero byte. Its four bytes make one
    // full group and one byte over, hence two padding signs.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(base64_encode(std::vector<unsigned char>(in.begin(), in.end())), out);
    // rfind with position 0 matches only at the start. The characters /9j/ encode FF D8 FF, the
    // bytes a JPEG begins with.
    EXPECT_EQ(jpeg_data_url(null_picture()).rfind("data:image/jpg;base64,/9j/", 0), 0u);
}

class FaultyFiles : public ::testing::Test {
protected:
    TempDir dir;
    FaultyFileOps files;
    std::vector<unsigned char> bytes{1, 2, 3, 4, 5, 6};
};

TEST_F(FaultyFiles, FailsChosenCallsWithTheChosenError) {
    // Of the writes to a.bin the first passes, the next two fail and later ones pass again. The
    // write to b.bin between the two failures uses up neither count.
    files.add(FileFault(FileOp::write, std::errc::no_space_on_device).on("a.bin").after(1).times(2));
    auto write = [&](const char* name) {
        try {
            files.write_file(dir / name, bytes);
            // An empty error code converts to false, so EXPECT_FALSE below means that the write
            // succeeded.
            return std::error_code{};
        } catch (const std::filesystem::filesystem_error& e) {
            return e.code();
        }
    };
    EXPECT_FALSE(write("a.bin"));
    EXPECT_EQ(write("a.bin"), std::errc::no_space_on_device);
    EXPECT_FALSE(write("b.bin"));
    EXPECT_EQ(write("a.bin"), std::errc::no_space_on_device);
    EXPECT_FALSE(write("a.bin"));
    // Failed writes and the one to b.bin count as calls too: four for a.bin and one for b.bin.
    EXPECT_EQ(files.calls(FileOp::write), 5);
    EXPECT_EQ(files.failures(FileOp::write), 2);
}

TEST_F(FaultyFiles, CutsAWriteShort) {
    // The first two bytes reach the disk before the error is thrown, as when a real write breaks
    // off halfway.
    files.add(FileFault(FileOp::write, std::errc::io_error).cut_after(2));
    EXPECT_THROW(files.write_file(dir / "c.bin", bytes), std::filesystem::filesystem_error);
    EXPECT_EQ(read_bytes(dir / "c.bin"), (std::vector<unsigned char>{1, 2}));
}

TEST_F(FaultyFiles, FailsOnlyWithinItsTimeWindowFromTheFirstCall) {
    write_bytes(dir / "d.bin", bytes);
    files.add(FileFault(FileOp::read).during(std::chrono::milliseconds(50)));
    // Sleeping past the 50 ms before the first read shows that the window opens with that read and
    // not with add(). The second sleep then outlasts it.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_THROW(files.read_file(dir / "d.bin"), std::filesystem::filesystem_error);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(files.read_file(dir / "d.bin"), bytes);
}

}  // namespace
}  // namespace wendrel::testing
