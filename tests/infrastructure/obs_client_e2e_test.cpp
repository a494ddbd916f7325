/*
 * Drives the client against a running OBS and reads the effects back from it. For each test the
 * fixture prepares two scenes, a picture of four coloured quadrants and a text, and makes the
 * first scene the program scene. The tests then send requests through the client and compare OBS's
 * own state, or the pixels of a screenshot, with what was sent. A screenshot is compared with a
 * tolerance, and after waiting until the picture is shown, because OBS renders in its own time.
 */
#include "infrastructure/obs_client.h"
#include "support/build_machine.h"
#include "support/real_obs.h"
#include "support/temp_dir.h"
#include "utils/image_data.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wendrel {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Four flat quadrants (BGR); OBS returns them as a quality-100 JPEG.
const cv::Vec3b kColours[4] = {{200, 40, 30}, {30, 190, 60}, {40, 50, 210}, {240, 240, 240}};
// The largest accepted difference for each colour channel, as JPEG does not keep values exactly. A
// blue of 200 may come back as anything from 188 to 212.
constexpr int kJpegTolerance = 12;

cv::Mat quadrant_picture() {
    cv::Mat m(1080, 1920, CV_8UC3);
    // q % 2 gives the column and q / 2 the row: quadrant 1 starts at x 960, y 0 and quadrant 2 at
    // x 0, y 540. The checks below use the same numbering.
    for (int q = 0; q < 4; ++q)
        m(cv::Rect((q % 2) * 960, (q / 2) * 540, 960, 540))
            .setTo(cv::Scalar(kColours[q][0], kColours[q][1], kColours[q][2]));
    return m;
}

bool shows_quadrants(const cv::Mat& frame) {
    // An empty picture has another size and ends here as false, before any region is taken from
    // it. The loop in TakeScreenshotWritesTheFile starts with such a picture.
    if (frame.size() != cv::Size(1920, 1080)) return false;
    for (int q = 0; q < 4; ++q) {
        // The mean over most of each quadrant, away from the edges.
        const cv::Rect inner((q % 2) * 960 + 100, (q / 2) * 540 + 100, 760, 340);
        const cv::Scalar mean = cv::mean(frame(inner));
        for (int c = 0; c < 3; ++c)
            if (std::abs(mean[c] - kColours[q][c]) > kJpegTolerance) return false;
    }
    return true;
}

// The names of the scenes and inputs stay the same through a program run, while the directory is
// new for each test. Every SetUp therefore gives OBS the path of the newly written picture.
class ObsE2eTest : public testing::RealObsTest {
protected:
    void SetUp() override {
        RealObsTest::SetUp();
        // A skip or failure in the base SetUp returns from that function alone, so this one must
        // stop by itself before it uses the client.
        if (IsSkipped() || HasFailure()) return;
        testing::write_picture(dir / "画像.png", quadrant_picture());
        run(prepare());
    }

    asio::awaitable<void> prepare() {
        // A cut has no duration, so a scene change is complete when the tests ask for the program
        // scene.
        co_await testing::use_cut_transition(*obs);
        co_await testing::ensure_scene(*obs, scene);
        co_await testing::ensure_scene(*obs, other_scene);
        co_await testing::ensure_image_input(*obs, scene, picture, dir / "画像.png");
        co_await testing::ensure_text_input(*obs, scene, text, "start");
        // Comes last, as the scene must exist. It also undoes a scene change left by an earlier
        // test.
        co_await obs->setScene(scene);
    }

    testing::TempDir dir;
    // Shared by the tests of this program run; distinct from other runs.
    static inline const std::string run_name = testing::unique_name("wendrel-obs-e2e");
    const std::string scene = run_name + " scene";
    const std::string other_scene = run_name + " 別シーン";
    const std::string picture = run_name + " picture";
    const std::string text = run_name + " text";
};

TEST_F(ObsE2eTest, ConnectsWithThePassword) {
    EXPECT_TRUE(run(obs->setScene(scene)));
}

TEST_F(ObsE2eTest, WrongPasswordMakesTheFirstRequestNameTheAuthenticationFailure) {
    auto wrong = make_client(settings.password + "x");
    // Connecting does not report the wrong password; the error appears with the first request and
    // carries OBS's close code and reason.
    run(wrong->connect());
    try {
        run(wrong->setScene(scene));
        FAIL() << "no error";
    } catch (const ObsError& e) {
        EXPECT_THAT(e.what(), HasSubstr("4009"));
        EXPECT_THAT(e.what(), HasSubstr("Authentication failed"));
    }
}

TEST_F(ObsE2eTest, ScreenshotDecodesToThePicture) {
    run(testing::wait_for_screenshot(*obs, picture, shows_quadrants));
    const cv::Mat frame = decode_image_data(run(obs->get_screenshot(picture)));
    ASSERT_EQ(frame.size(), cv::Size(1920, 1080));
    ASSERT_EQ(frame.type(), CV_8UC3);
    for (int q = 0; q < 4; ++q) {
        // at takes the row before the column. The centre of quadrant 3 is row 810, column 1440.
        const cv::Vec3b centre = frame.at<cv::Vec3b>((q / 2) * 540 + 270, (q % 2) * 960 + 480);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre[c], kColours[q][c], kJpegTolerance) << "quadrant " << q;
    }
}

TEST_F(ObsE2eTest, SetTextChangesTheText) {
    const std::string value = "12:34 勝ち";
    EXPECT_TRUE(run(obs->setText(text, value)));
    // The true above says that OBS accepted the request; reading the settings back shows that the
    // text was really stored.
    EXPECT_EQ(run(testing::input_settings(*obs, text)).at("text"), value.c_str());
}

TEST_F(ObsE2eTest, SetSceneChangesTheProgramScene) {
    EXPECT_TRUE(run(obs->setScene(other_scene)));
    EXPECT_EQ(run(testing::program_scene(*obs)), other_scene);
    EXPECT_TRUE(run(obs->setScene(scene)));
    EXPECT_EQ(run(testing::program_scene(*obs)), scene);
}

TEST_F(ObsE2eTest, UnknownNamesGiveFalseOrNoValue) {
    const std::string unknown = run_name + " nowhere";
    EXPECT_FALSE(run(obs->setScene(unknown)));
    // The refused change must leave the program scene as SetUp set it.
    EXPECT_EQ(run(testing::program_scene(*obs)), scene);
    EXPECT_FALSE(run(obs->setText(unknown, "x")));
    // A screenshot of a source OBS does not know is refused with OBS's answer.
    try {
        run(obs->get_screenshot(unknown));
        ADD_FAILURE() << "no refusal";
    } catch (const AppError& e) {
        EXPECT_EQ(e.detail(), unknown);
        EXPECT_NE(std::string(e.what()).find("(600"), std::string::npos) << e.what();
    }
}

TEST_F(ObsE2eTest, ScreenshotAndTextOutstandingTogetherGetTheirOwnAnswers) {
    run(testing::wait_for_screenshot(*obs, picture, shows_quadrants));
    Obs& o = *obs;
    auto [shot, text_ok, scene_ok] = run(
        [&o, this]() -> asio::awaitable<std::tuple<std::optional<std::string>, bool, bool>> {
            // && starts all three requests before any is awaited to its end and joins their
            // results in this order. The last one names an unknown scene, so its false would show
            // up elsewhere if answers were mixed up.
            co_return co_await (o.get_screenshot(picture) && o.setText(text, "同時") &&
                                o.setScene(run_name + " nowhere"));
        }());
    ASSERT_TRUE(shot.has_value());
    EXPECT_TRUE(shows_quadrants(decode_image_data(shot)));
    EXPECT_TRUE(text_ok);
    EXPECT_FALSE(scene_ok);
    EXPECT_EQ(run(testing::input_settings(*obs, text)).at("text"), "同時");
}

// OBS renders the source afresh for each request, and on a loaded machine a
// render now and then comes out blank although the one before showed the
// picture: each request must succeed and write the file, and one of a few
// must show the picture.
TEST_F(ObsE2eTest, TakeScreenshotWritesTheFile) {
    run(testing::wait_for_screenshot(*obs, picture, shows_quadrants));
    const auto file = dir / "shot.jpg";
    cv::Mat saved;
    // saved is empty at first, so at least one screenshot is taken, and the loop ends at the first
    // good one or after ten.
    for (int attempt = 0; attempt < 10 && !shows_quadrants(saved); ++attempt) {
        // Without this, a request that wrote nothing could pass by reading the file of the attempt
        // before.
        std::filesystem::remove(file);
        ASSERT_TRUE(run(obs->takeScreenshot(testing::build_machine_path(file), picture))) << attempt;
        saved = cv::imdecode(testing::read_bytes(file), cv::IMREAD_COLOR);
        ASSERT_FALSE(saved.empty()) << attempt;
    }
    EXPECT_TRUE(shows_quadrants(saved));
}

}  // namespace
}  // namespace wendrel
